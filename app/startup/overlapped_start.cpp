#include "startup/overlapped_start.h"

#include "utils/aes_gcm.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"
#include "utils/font_loader.h"

#include <QCoro/QCoroFuture>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>

namespace overlapped_start {

void startCipherWarmUp()
{
    QThreadPool::globalInstance()->start([] { aes_gcm::warmUp(); });
}

void startFontDatabaseWarmUp()
{
    // The database locks itself: the sign-in fonts' warm-up waits for the list rather than
    // reading it again.
    QThreadPool::globalInstance()->start([] { QFontDatabase::families(); });
}

namespace {

// Never throws: this version of waitFor would not return from a task that does.
QCoro::Task<void> capturing(std::function<QCoro::Task<void>()> work, std::shared_ptr<std::exception_ptr> failure)
{
    try {
        auto task = work();
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
}

} // namespace

QCoro::Task<void> runBeside(std::function<QCoro::Task<void>()> work, std::function<void()> meanwhile)
{
    auto failure = std::make_shared<std::exception_ptr>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, failure, work = std::move(work)]() mutable {
        // Runs an event loop on the pool thread only while `work` waits on one.
        QCoro::waitFor(capturing(std::move(work), failure));
        promise->finish();
    });
    if (meanwhile)
        meanwhile();
    co_await qCoro(done).waitForFinished();
    if (*failure)
        std::rethrow_exception(*failure);
}

void warmSignInFonts()
{
    FontLoader::ensureLoaded();
    // A Chinese and a Latin run in each weight the screen uses: the regular and the bold face
    // files, and the shaping tables of both.
    const QString sample = QStringLiteral("欢迎登录商家工作台 Veltaro v1.0");
    const std::pair<int, QFont::Weight> fonts[] = {
        {AntFontSize::body, QFont::Normal},      {AntFontSize::small, QFont::Normal},
        {AntFontSize::heading, QFont::DemiBold}, {AntFontSize::windowTitle, QFont::DemiBold},
        {AntFontSize::badge, QFont::Bold},
    };
    for (const auto &[size, weight] : fonts)
        QFontMetrics(AntTheme::font(size, weight)).boundingRect(sample);
}

} // namespace overlapped_start
