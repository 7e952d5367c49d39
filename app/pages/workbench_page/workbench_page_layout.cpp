// The workbench screen's widgets and how they follow the session's state.

#include "pages/workbench_page/workbench_page.h"

#include "components/ant_button.h"
#include "pages/info_form_page/form_icons.h"
#include "pages/workbench_page/workbench_cards.h"
#include "pages/workbench_page/workbench_log_view.h"
#include "pages/workbench_page/workbench_status_widgets.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"
#include "utils/error_hooks.h"
#include "utils/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kBodyMargin = AntSpacing::sm;

// The top bar: its own background and a line below; tells the page when its width changes.
class WorkbenchTopBar : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AntTheme::color(AntColor::surface));
        p.fillRect(QRect(0, height() - 1, width(), 1), AntTheme::color(AntColor::divider));
    }
};

} // namespace

void WorkbenchPage::buildUi()
{
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTopBar());

    auto *body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(kBodyMargin, kBodyMargin, kBodyMargin, kBodyMargin);
    bodyColumn->setSpacing(AntSpacing::sm);

    m_hint = new WorkbenchBrowserHintCard;
    m_warehouse = new WorkbenchWarehouseSelectorCard;
    m_credentials = new WorkbenchCredentialCard;
    m_entrySelector = new WorkbenchEntrySelectorCard;
    m_waitingPrompt = new WorkbenchWaitingPromptCard;
    m_stepCard = new WorkbenchStepCard;
    m_sites = new WorkbenchSitePanel;
    m_log = new WorkbenchLogView;
    for (QWidget *card : std::initializer_list<QWidget *>{m_hint, m_warehouse, m_credentials, m_entrySelector,
                                                          m_waitingPrompt, m_stepCard, m_sites})
        bodyColumn->addWidget(card);
    bodyColumn->addWidget(m_log, 1);
    bodyColumn->addWidget(buildActionBar());
    column->addWidget(body, 1);

    connect(m_entrySelector, &WorkbenchEntrySelectorCard::entryModeChosen, this,
            [this](const QString &mode) { startDetached(_handleEntrySelection(mode)); });
    connect(m_warehouse, &WorkbenchWarehouseSelectorCard::warehouseModeChosen, this,
            [this](const QString &mode) { startDetached(_selectLazadaWarehouseMode(mode)); });
    connect(this, &WorkbenchPage::closeRequested, this, [this](bool result) {
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->top() == this)
            navigator->pop(result);
    });
    connect(AntTheme::notifier(), &AntTheme::changed, this, &WorkbenchPage::restyle);
    restyle();
    refreshView();
}

QWidget *WorkbenchPage::buildTopBar()
{
    auto *bar = new WorkbenchTopBar;
    m_topBar = bar;
    bar->setFixedHeight(kTopBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(AntSpacing::xs, 0, AntSpacing::sm, 0);
    row->setSpacing(AntSpacing::xs);

    m_back = new AntButton(
        QString(), [this] { startDetached(closeWith(m_status == WorkbenchSessionStatus::success)); },
        AntButtonType::text);
    m_back->setToolTip(QStringLiteral("返回"));
    row->addWidget(m_back);

    m_titleLabel = new QLabel;
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(AntTheme::font(AntFontSize::cardTitle, QFont::DemiBold));
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleLabel->setMinimumWidth(0);
    m_titleLabel->setAccessibleName(m_title);
    row->addWidget(m_titleLabel, 1);

    auto refresh = [this] { startDetached(_onRefreshStatus()); };
    m_refreshLink = new AntButton(QStringLiteral("刷新状态"), refresh, AntButtonType::link, AntButtonSize::small);
    m_refreshIcon = new AntButton(QString(), refresh, AntButtonType::text);
    m_refreshIcon->setToolTip(QStringLiteral("刷新状态"));
    row->addWidget(m_refreshLink);
    row->addWidget(m_refreshIcon);
    bar->onResize = [this] { refreshTopBar(); };
    return bar;
}

QWidget *WorkbenchPage::buildActionBar()
{
    m_actionBar = new QWidget;
    auto *row = new QHBoxLayout(m_actionBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(AntSpacing::xs);
    m_continue = new AntButton(QStringLiteral("继续执行"), [this] { startDetached(_onResume()); });
    m_stop = new AntButton(QStringLiteral("停止任务"), [this] { startDetached(_onStop()); }, AntButtonType::default_);
    m_retry = new AntButton(QStringLiteral("重新开始"), [this] { startDetached(_onRetry()); });
    m_home = new AntButton(QStringLiteral("返回主页"),
                           [this] { startDetached(closeWith(m_status == WorkbenchSessionStatus::success)); });
    for (AntButton *button : {m_continue, m_stop, m_retry, m_home}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(button, 1);
    }
    return m_actionBar;
}

void WorkbenchPage::restyle()
{
    QPalette p = palette();
    p.setColor(QPalette::Window, AntTheme::color(AntColor::pageBackground));
    setPalette(p);
    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, AntTheme::color(AntColor::cardTitle));
    m_titleLabel->setPalette(titlePalette);
    const QColor iconColor = AntTheme::color(AntColor::onSurface);
    m_back->setIcon(FormIcons::icon(FormIcons::Name::back, iconColor));
    m_refreshIcon->setIcon(FormIcons::icon(FormIcons::Name::refresh, iconColor));
    m_refreshLink->setIcon(FormIcons::icon(FormIcons::Name::refresh, AntTheme::color(AntColor::buttonLinkLabel)));
    m_topBar->update();
}

void WorkbenchPage::refreshTopBar()
{
    const bool wide = m_topBar->width() >= kRefreshLabelMinWidth;
    m_refreshLink->setVisible(wide);
    m_refreshIcon->setVisible(!wide);
    const QFontMetrics metrics(m_titleLabel->font());
    m_titleLabel->setText(metrics.elidedText(m_title, Qt::ElideRight, qMax(0, m_titleLabel->width())));
    m_titleLabel->setToolTip(m_title);
}

void WorkbenchPage::refreshActionBar()
{
    using S = WorkbenchSessionStatus;
    const bool ended = m_status == S::success || m_status == S::failed || m_status == S::stopped;
    // A start that never reached the agent ends like a failure: offer a fresh start, not a stop.
    const bool failed = m_status == S::failed || (m_startFailed && m_status == S::idle);

    m_continue->setVisible(m_status == S::waitingUser);
    m_continue->setEnabled(!m_busy);
    m_stop->setVisible(!ended && !failed);
    m_stop->setEnabled(!m_busy);
    m_retry->setVisible(failed);
    m_retry->setEnabled(!m_busy);
    const bool inPlace = m_retryable && m_retryMode == QLatin1String("current_step");
    m_retry->setText(inPlace && m_status == S::failed ? QStringLiteral("重试当前步骤") : QStringLiteral("重新开始"));
    m_home->setVisible(ended || failed);
    m_home->setType(failed ? AntButtonType::default_ : AntButtonType::primary);
}

void WorkbenchPage::refreshView()
{
    const WorkbenchScreenState state = screenState();
    const WorkbenchCardVisibility visible = WorkbenchPrompts::visibility(state);

    m_hint->setVisible(visible.browserHint);
    if (visible.browserHint)
        m_hint->setText(WorkbenchPrompts::_browserHintMessage(state));

    m_warehouse->setVisible(visible.warehouseSelector);
    if (visible.warehouseSelector)
        m_warehouse->setState(m_warehouseMode, m_busy);

    m_credentials->setVisible(visible.credentialCard);
    if (visible.credentialCard)
        m_credentials->setOptions(m_sessionOptions);

    // One of the selector, the waiting prompt or the step card.
    const bool stepCard = !visible.entrySelector && !visible.waitingPrompt && m_currentStep.has_value();
    m_entrySelector->setVisible(visible.entrySelector);
    if (visible.entrySelector)
        m_entrySelector->setState(WorkbenchEntrySelectorState::forFlow(m_flow, m_busy, m_lastError));
    m_waitingPrompt->setVisible(visible.waitingPrompt);
    if (visible.waitingPrompt)
        m_waitingPrompt->setText(WorkbenchPrompts::waitingPromptText(state));
    m_stepCard->setVisible(stepCard);
    if (stepCard)
        m_stepCard->setStep(*m_currentStep, m_status);

    m_sites->setVisible(!m_siteStatuses.isEmpty());
    if (!m_siteStatuses.isEmpty())
        m_sites->setSites(m_siteStatuses, m_flow.lazada);

    m_log->setLoading(m_loading);
    refreshActionBar();
    refreshTopBar();
    emit stateChanged();
}
