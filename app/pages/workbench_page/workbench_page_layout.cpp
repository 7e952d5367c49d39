// The workbench screen's widgets: built once, restyled on a theme change.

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
    // Empty until buildTopBar() sets it; resizes before that only reach the base class.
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
        // Painted after the background, over its last pixel row: y = 55 in a bar 56 high.
        p.fillRect(QRect(0, height() - 1, width(), 1), AntTheme::color(AntColor::divider));
    }
};

} // namespace

// Runs once, before stateChanged is connected, which is why it ends with its own first draw.
void WorkbenchPage::buildUi()
{
    // Makes Qt fill the page with the palette's Window colour, which restyle() sets from the
    // theme.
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
    m_log = new WorkbenchLogView(m_controller->logModel());
    // The order here is the order on screen. All cards stay in the layout for good; render() only
    // shows or hides them, and a hidden one takes no room.
    for (QWidget *card : std::initializer_list<QWidget *>{m_hint, m_warehouse, m_credentials, m_entrySelector,
                                                          m_waitingPrompt, m_stepCard, m_sites})
        bodyColumn->addWidget(card);
    // The only stretching row of the body, so the log takes up the height that hidden cards give
    // back.
    bodyColumn->addWidget(m_log, 1);
    bodyColumn->addWidget(buildActionBar());
    column->addWidget(body, 1);

    connect(m_entrySelector, &WorkbenchEntrySelectorCard::entryModeChosen, this,
            [this](const QString &mode) { startDetached(m_controller->_handleEntrySelection(mode)); });
    connect(m_warehouse, &WorkbenchWarehouseSelectorCard::warehouseModeChosen, this,
            [this](const QString &mode) { startDetached(m_controller->_selectLazadaWarehouseMode(mode)); });
    // Handles the page's own signal for the case where it sits in a navigator. Outside one, `of()`
    // yields null and nothing is popped; the check against top() keeps a page that is covered by
    // another from popping that one.
    connect(this, &WorkbenchPage::closeRequested, this, [this](bool result) {
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->top() == this)
            navigator->pop(result);
    });
    connect(AntTheme::notifier(), &AntTheme::changed, this, &WorkbenchPage::restyle);
    // Comes after both bars are built, since it sets colours and icons on their labels and
    // buttons.
    restyle();
    render();
    // The bar has not been laid out yet, so this result is provisional; its resize calls
    // renderTopBar() again with the real width.
    renderTopBar();
}

QWidget *WorkbenchPage::buildTopBar()
{
    auto *bar = new WorkbenchTopBar;
    m_topBar = bar;
    bar->setFixedHeight(kTopBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(AntSpacing::xs, 0, AntSpacing::sm, 0);
    row->setSpacing(AntSpacing::xs);

    // The status is read on the click, not when the button is built, so the page closes with true
    // only if the session has succeeded by then.
    m_back = new AntButton(
        QString(), [this] { startDetached(m_controller->closeWith(status() == WorkbenchSessionStatus::success)); },
        AntButtonType::text);
    m_back->setToolTip(QStringLiteral("返回"));
    row->addWidget(m_back);

    m_titleLabel = new QLabel;
    // Keeps a title that contains markup characters from being interpreted as rich text.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(AntTheme::font(AntFontSize::cardTitle, QFont::DemiBold));
    // Ignored policy and zero minimum width keep the title's length out of the layout. Otherwise a
    // long title would stop the bar from shrinking, and each elided text would change the width it
    // was computed from.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleLabel->setMinimumWidth(0);
    // The visible text may be elided, so assistive tools get the full title.
    m_titleLabel->setAccessibleName(m_title);
    row->addWidget(m_titleLabel, 1);

    // Shared by both refresh buttons, of which renderTopBar() shows one at a time.
    auto refresh = [this] { startDetached(m_controller->_onRefreshStatus()); };
    m_refreshLink = new AntButton(QStringLiteral("刷新状态"), refresh, AntButtonType::link, AntButtonSize::small);
    m_refreshIcon = new AntButton(QString(), refresh, AntButtonType::text);
    m_refreshIcon->setToolTip(QStringLiteral("刷新状态"));
    row->addWidget(m_refreshLink);
    row->addWidget(m_refreshIcon);
    // Installed after the title and both refresh buttons exist, because renderTopBar() uses all
    // three.
    bar->onResize = [this] { renderTopBar(); };
    return bar;
}

QWidget *WorkbenchPage::buildActionBar()
{
    m_actionBar = new QWidget;
    auto *row = new QHBoxLayout(m_actionBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(AntSpacing::xs);
    m_continue = new AntButton(QStringLiteral("继续执行"), [this] { startDetached(m_controller->_onResume()); });
    m_stop = new AntButton(QStringLiteral("停止任务"), [this] { startDetached(m_controller->_onStop()); },
                           AntButtonType::default_);
    // Only the initial label; renderActionBar() switches it between restarting and retrying the
    // current step.
    m_retry = new AntButton(QStringLiteral("重新开始"), [this] { startDetached(m_controller->_onRetry()); });
    m_home = new AntButton(QStringLiteral("返回主页"), [this] {
        startDetached(m_controller->closeWith(status() == WorkbenchSessionStatus::success));
    });
    // Equal stretch lets whichever buttons are visible share the row: two get half each, less the
    // spacing, and a single one fills it.
    for (AntButton *button : {m_continue, m_stop, m_retry, m_home}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(button, 1);
    }
    return m_actionBar;
}

// Palettes and icons hold fixed colours, so each theme change has to set them again. The top bar
// looks its colours up while painting and needs only a repaint.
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

void WorkbenchPage::renderTopBar()
{
    // At 300 pixels the labelled link is shown, at 299 the bare icon, which leaves more room for
    // the title.
    const bool wide = m_topBar->width() >= kRefreshLabelMinWidth;
    m_refreshLink->setVisible(wide);
    m_refreshIcon->setVisible(!wide);
    const QFontMetrics metrics(m_titleLabel->font());
    // Elides from the stored title, not from the label's current text, so a title that was cut
    // short comes back when the bar widens.
    m_titleLabel->setText(metrics.elidedText(m_title, Qt::ElideRight, qMax(0, m_titleLabel->width())));
    m_titleLabel->setToolTip(m_title);
}
