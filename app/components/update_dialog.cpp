#include "components/update_dialog.h"

#include "components/ant_button.h"
#include "components/ant_spinner.h"
#include "services/update_service.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"
#include "utils/error_hooks.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kMaxWidth = 400;
constexpr int kLabelColumn = 56;
constexpr int kNotesMaxHeight = 112;

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(AntTheme::font(AntFontSize::body));
    return label;
}

QString colored(const QColor &color) { return QStringLiteral("color: ") + AntTheme::cssColor(color) + QLatin1Char(';'); }

} // namespace

UpdateDialog::UpdateDialog(QWidget *screen, UpdateInfoModel manifest, UpdateDialogHooks hooks)
    : AntDialog(screen, QStringLiteral("发现新版本")), m_manifest(std::move(manifest)), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("updateDialog"));
    setMaximumWidth(kMaxWidth);
    setMinimumWidth(kMaxWidth);

    // Prompt: the message, then the version and the notes beside a fixed label column.
    m_promptPane = new QWidget(this);
    auto *prompt = new QVBoxLayout(m_promptPane);
    prompt->setContentsMargins(0, 0, 0, 0);
    prompt->setSpacing(AntSpacing::sm);
    auto *message = plainLabel(m_manifest.force ? QStringLiteral("本次为重要更新，需完成更新后才能继续使用。")
                                                : QStringLiteral("当前有新版本可用，是否立即更新？"),
                               m_promptPane);
    if (m_manifest.force)
        message->setStyleSheet(colored(AntTheme::color(AntColor::error)));
    prompt->addWidget(message);

    auto *rows = new QGridLayout;
    rows->setHorizontalSpacing(AntSpacing::xs);
    rows->setVerticalSpacing(AntSpacing::xs);
    rows->setColumnMinimumWidth(0, kLabelColumn);
    rows->setColumnStretch(1, 1);
    auto *versionLabel = plainLabel(QStringLiteral("版本") + QStringLiteral("："), m_promptPane);
    versionLabel->setFixedWidth(kLabelColumn);
    auto *version = plainLabel(m_manifest.version, m_promptPane);
    version->setObjectName(QStringLiteral("updateVersion"));
    version->setFont(AntTheme::font(AntFontSize::body, QFont::DemiBold));
    version->setStyleSheet(colored(AntTheme::color(AntColor::primary)));
    auto *notesLabel = plainLabel(QStringLiteral("说明") + QStringLiteral("："), m_promptPane);
    notesLabel->setFixedWidth(kLabelColumn);
    auto *notes = plainLabel(displayedNotes(m_manifest.notes), nullptr);
    notes->setObjectName(QStringLiteral("updateNotes"));
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *notesScroll = new QScrollArea(m_promptPane);
    notesScroll->setWidget(notes);
    notesScroll->setWidgetResizable(true);
    notesScroll->setFrameShape(QFrame::NoFrame);
    notesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    notesScroll->setMaximumHeight(kNotesMaxHeight);
    notesScroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // The notes read as text on the dialog, not as a box of their own.
    notesScroll->viewport()->setAutoFillBackground(false);
    notes->setAutoFillBackground(false);
    notesScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    rows->addWidget(versionLabel, 0, 0, Qt::AlignTop);
    rows->addWidget(version, 0, 1, Qt::AlignTop);
    rows->addWidget(notesLabel, 1, 0, Qt::AlignTop);
    rows->addWidget(notesScroll, 1, 1);
    prompt->addLayout(rows);
    bodyLayout()->addWidget(m_promptPane);

    m_downloadPane = new QWidget(this);
    auto *download = new QVBoxLayout(m_downloadPane);
    download->setContentsMargins(0, 0, 0, 0);
    m_bar = new QProgressBar(m_downloadPane);
    m_bar->setOrientation(Qt::Horizontal);
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(QStringLiteral("下载进度"));
    m_percent = plainLabel(QStringLiteral("0%"), m_downloadPane);
    m_percent->setObjectName(QStringLiteral("updatePercent"));
    download->addWidget(m_bar);
    download->addWidget(m_percent);
    bodyLayout()->addWidget(m_downloadPane);

    m_installPane = new QWidget(this);
    auto *install = new QHBoxLayout(m_installPane);
    install->setContentsMargins(0, 0, 0, 0);
    install->setSpacing(AntSpacing::sm);
    install->addWidget(new AntSpinner(16, m_installPane), 0, Qt::AlignTop);
    install->addWidget(plainLabel(QStringLiteral("正在安装更新，应用将在安装完成后自动重启..."), m_installPane), 1);
    bodyLayout()->addWidget(m_installPane);

    m_doneText = plainLabel(QString(), this);
    m_doneText->setObjectName(QStringLiteral("updateDoneText"));
    bodyLayout()->addWidget(m_doneText);

    QPointer<UpdateDialog> guard = this;
    if (!m_manifest.force) {
        m_later = new AntButton(QStringLiteral("稍后再说"), [guard] {
            if (guard)
                guard->done(QDialog::Rejected);
        }, AntButtonType::default_);
        addButton(m_later);
    }
    m_update = new AntButton(QStringLiteral("立即更新"), [guard] {
        if (guard && guard->m_phase == _UpdatePhase::prompt)
            startDetached(guard->_startUpdate());
    });
    m_retry = new AntButton(QStringLiteral("重试"), [guard] {
        if (!guard)
            return;
        guard->m_error.reset();
        guard->setPhase(_UpdatePhase::prompt);
    });
    m_ok = new AntButton(QStringLiteral("确定"), [guard] {
        if (guard)
            guard->done(QDialog::Accepted);
    });
    addButton(m_update);
    addButton(m_retry);
    addButton(m_ok);
    setPhase(_UpdatePhase::prompt);
}

QString UpdateDialog::displayedNotes(const QString &notes)
{
    qsizetype end = std::min<qsizetype>(notes.size(), kMaxNotesCharacters);
    qsizetype lines = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (notes[i] == QLatin1Char('\n') && ++lines == kMaxNotesLines) {
            end = i;
            break;
        }
    }
    // Never between the two halves of a character outside the basic plane.
    if (end > 0 && end < notes.size() && notes[end - 1].isHighSurrogate())
        --end;
    if (end >= notes.size())
        return notes;
    return notes.left(end).trimmed() + QStringLiteral("…");
}

UpdateService &UpdateDialog::service() const
{
    return m_hooks.service ? *m_hooks.service : UpdateService::instance();
}

void UpdateDialog::reject()
{
    // Escape and the window's close button: only a release the user may skip, and only while
    // nothing is being downloaded or installed.
    if (m_manifest.force || m_exiting || m_phase == _UpdatePhase::downloading || m_phase == _UpdatePhase::installing)
        return;
    AntDialog::reject();
}

void UpdateDialog::setPhase(_UpdatePhase phase)
{
    m_phase = phase;
    static const QString titles[] = {QStringLiteral("发现新版本"), QStringLiteral("正在下载..."),
                                     QStringLiteral("正在安装..."), QStringLiteral("更新完成")};
    setTitle(titles[int(phase)]);
    m_promptPane->setVisible(phase == _UpdatePhase::prompt);
    m_downloadPane->setVisible(phase == _UpdatePhase::downloading);
    m_installPane->setVisible(phase == _UpdatePhase::installing);
    m_doneText->setVisible(phase == _UpdatePhase::done);
    m_doneText->setText(m_error.value_or(QStringLiteral("更新已安装，请重新启动应用。")));
    if (m_later)
        m_later->setVisible(phase == _UpdatePhase::prompt);
    m_update->setVisible(phase == _UpdatePhase::prompt);
    const bool retry = phase == _UpdatePhase::done && m_manifest.force && m_error.has_value();
    m_retry->setVisible(retry);
    // Once the installer runs, the app only waits to end: nothing is left to press.
    m_ok->setVisible(phase == _UpdatePhase::done && !retry && !m_exiting);
    if (phase == _UpdatePhase::downloading)
        setProgress(0);
    // Each stage is as tall as what it shows, not as the prompt was.
    if (layout())
        layout()->activate();
    resize(width(), sizeHint().height());
}

void UpdateDialog::setProgress(double progress)
{
    m_progress = std::clamp(progress, 0.0, 1.0);
    m_bar->setValue(int(std::lround(m_progress * 1000)));
    m_percent->setText(QString::number(int(std::lround(m_progress * 100))) + QLatin1Char('%'));
}

QCoro::Task<void> UpdateDialog::_startUpdate()
{
    QPointer<UpdateDialog> self = this;
    setPhase(_UpdatePhase::downloading);
    UpdateService &updates = service();
    auto downloading = updates.downloadInstaller(m_manifest, [self](double fraction) {
        if (self && self->isVisible())
            self->setProgress(fraction);
    });
    const std::optional<QString> installer = co_await std::move(downloading);
    if (!self || !self->isVisible())
        co_return;
    if (!installer) {
        m_error = QStringLiteral("下载失败，请检查网络后重试。");
        setPhase(_UpdatePhase::done);
        co_return;
    }
    setPhase(_UpdatePhase::installing);
    if (!updates.launchInstallerAndExit(*installer)) {
        // Nothing was started: the app must stay, and say so instead of claiming success.
        m_error = QStringLiteral("安装程序启动失败，请稍后重试。");
        setPhase(_UpdatePhase::done);
        co_return;
    }
    m_exiting = true;
    setPhase(_UpdatePhase::done);
    auto hooks = m_hooks;
    co_await QCoro::sleepFor(hooks.exitDelay);
    if (hooks.beforeExit) {
        auto stopping = hooks.beforeExit();
        co_await std::move(stopping);
    }
    if (hooks.exitProcess)
        hooks.exitProcess(0);
    else
        QCoreApplication::exit(0);
}

QCoro::Task<bool> UpdateDialog::show(QWidget *screen, UpdateInfoModel manifest, UpdateDialogHooks hooks)
{
    auto *dialog = new UpdateDialog(screen, std::move(manifest), std::move(hooks));
    const int result = co_await AntDialog::run(dialog);
    co_return result == QDialog::Accepted;
}
