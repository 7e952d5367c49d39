#include "startup/update_flow.h"

#include "config/app_config.h"
#include "services/update_service.h"
#include "utils/error_hooks.h"
#include "utils/navigator.h"

#include <QWidget>

#include <cstdio>

std::chrono::milliseconds UpdateFlowOptions::configuredInterval()
{
    const std::optional<QString> value = AppConfig::_readIniValue(QStringLiteral("updateCheckIntervalSeconds"));
    bool ok = false;
    const int seconds = value ? value->toInt(&ok) : 0;
    // A day at most: a mistyped value must not silence updates for ever.
    if (!ok || seconds <= 0 || seconds > 24 * 3600)
        return std::chrono::seconds(60);
    return std::chrono::seconds(seconds);
}

UpdateFlow::UpdateFlow(QWidget *root, Navigator *navigator, UpdateFlowOptions options, QObject *parent)
    : QObject(parent), m_root(root), m_navigator(navigator), m_options(std::move(options))
{
    m_timer.setInterval(m_options.interval);
    connect(&m_timer, &QTimer::timeout, this, [this] { startDetached(_runUpdateCheck()); });
    m_timer.start();
}

void UpdateFlow::_checkForUpdateAfterFirstFrame()
{
    QTimer::singleShot(0, this, [this] { startDetached(_runUpdateCheck()); });
}

UpdateService &UpdateFlow::service() const
{
    return m_options.service ? *m_options.service : UpdateService::instance();
}

void UpdateFlow::print(const QString &line) const
{
    if (m_options.print) {
        m_options.print(line);
        return;
    }
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QCoro::Task<void> UpdateFlow::_runUpdateCheck()
{
    // One run at a time: a slow download must not overlap the next tick's.
    if (m_dialogShowing || m_checkRunning)
        co_return;
    QPointer<UpdateFlow> self = this;
    m_checkRunning = true;
    struct Done {
        QPointer<UpdateFlow> flow;
        ~Done()
        {
            if (flow)
                flow->m_checkRunning = false;
        }
    } done{self};

    UpdateService &updates = service();
    auto checking = updates.checkForUpdate();
    const std::optional<UpdateInfoModel> manifest = co_await std::move(checking);
    if (!self || !manifest)
        co_return;
    print(QStringLiteral("[Update] 发现新版本: ") + manifest->version);

    if (!manifest->force) {
        auto preparing = updates.prepareBackgroundUpdate(*manifest);
        const BackgroundUpdate result = co_await std::move(preparing);
        if (!self)
            co_return;
        switch (result) {
        case BackgroundUpdate::ready:
            print(QStringLiteral("[Update] 普通更新已在后台下载完成，将在下次启动时自动安装"));
            break;
        case BackgroundUpdate::failed:
            print(QStringLiteral("[Update] 普通更新后台下载失败，本次先跳过"));
            break;
        case BackgroundUpdate::skipped:
            // Nothing failed: the release is left alone until a newer one. Said once a run.
            if (!m_skipPrinted.contains(manifest->normalizedVersion())) {
                m_skipPrinted.insert(manifest->normalizedVersion());
                print(QStringLiteral("[Update] 该版本多次安装未成功，已跳过，等待更新的版本: ") + manifest->version);
            }
            break;
        }
        co_return;
    }

    QWidget *screen = m_navigator ? m_navigator->top() : nullptr;
    if (!m_root || !m_root->isVisible() || !screen)
        co_return;
    m_dialogShowing = true;
    struct Shown {
        QPointer<UpdateFlow> flow;
        ~Shown()
        {
            if (flow)
                flow->m_dialogShowing = false;
        }
    } shown{self};
    UpdateDialogHooks hooks = m_options.dialog;
    if (!hooks.service)
        hooks.service = &updates;
    auto showing = UpdateDialog::show(screen, *manifest, hooks);
    co_await std::move(showing);
}
