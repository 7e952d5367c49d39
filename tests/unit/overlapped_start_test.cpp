/*
 * Checks that runBeside runs a coroutine on another thread while the calling thread runs a plain
 * callable, and that an exception from the coroutine does not stop startup. The first test makes
 * the work wait for the caller's part through a Latch, so a sequential run shows up as a false
 * flag. The second plugs runBeside into the storage step of runStartupSequence and reads the
 * outcome from a redirected startup log.
 */
#include "startup/overlapped_start.h"
#include "startup/startup_sequence.h"
#include "support/test_helpers.h"
#include "utils/startup_log.h"

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// A one-shot signal between the two sides, with a time limit so a sequential run fails instead
// of hanging.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        // The predicate covers a release() made before the wait and spurious wake-ups; after five
        // seconds the result is whatever open holds, so false means no release came.
        return cv.wait_for(lock, std::chrono::seconds(5), [this] { return open; });
    }
};

// The unreachable co_return makes this a coroutine, so the exception is kept in the task and
// surfaces when it is awaited, not at the call.
QCoro::Task<void> throwAtOnce() { throw std::runtime_error("store locked"); co_return; }
// Waits on the pool thread's own event loop before failing.
QCoro::Task<void> throwAfterWaiting()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    co_await timer;
    throw std::runtime_error("store locked");
}

} // namespace

TEST(OverlappedStartTest, WorkRunsElsewhereWhileTheCallerRunsItsOwnPart)
{
    Latch meanwhileStarted;
    std::atomic<bool> sawMeanwhile = false;
    std::atomic<bool> workDone = false;
    QThread *workThread = nullptr;
    QThread *meanwhileThread = nullptr;
    auto work = [&]() -> QCoro::Task<void> {
        workThread = QThread::currentThread();
        // Only true when both sides run at the same time.
        sawMeanwhile = meanwhileStarted.wait();
        // Keeps the work going after the caller's part is over, so a runBeside that returned early
        // would leave workDone false.
        QThread::msleep(20);
        workDone = true;
        co_return;
    };
    runTask(overlapped_start::runBeside(work, [&] {
        meanwhileThread = QThread::currentThread();
        meanwhileStarted.release();
    }));
    EXPECT_TRUE(sawMeanwhile);
    EXPECT_TRUE(workDone) << "returned before the work ended";
    EXPECT_EQ(meanwhileThread, QThread::currentThread());
    EXPECT_NE(workThread, QThread::currentThread());
}

TEST(OverlappedStartTest, AFailingStepIsStillLoggedUnderItsNameAndStartupGoesOn)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("startup.log");
    startup_log::overrideTargetsForTests({log});
    const struct {
        const char *name;
        QCoro::Task<void> (*work)();
    } cases[] = {{"throws at once", throwAtOnce}, {"throws after waiting", throwAfterWaiting}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases log the same text to the same path; without the removal the second could pass
        // on the first one's entry.
        QFile::remove(log);
        bool meanwhileRan = false;
        bool rootStarted = false;
        StartupSteps steps;
        steps.ensureWindowInitialized = []() -> QCoro::Task<void> { co_return; };
        steps.prepareLoginWindow = []() -> QCoro::Task<void> { co_return; };
        steps.initializeStorage = [&]() {
            return overlapped_start::runBeside(c.work, [&] { meanwhileRan = true; });
        };
        steps.startRoot = [&] { rootStarted = true; };
        runTask(runStartupSequence(std::move(steps)));
        // Entries are written off this thread, so the file is read only after the flush.
        startup_log::flush(std::chrono::seconds(5));
        const QString text = QString::fromUtf8(readAll(log));
        EXPECT_TRUE(text.contains("] [StorageService.initialize] std::runtime_error: store locked")) << text.toStdString();
        EXPECT_TRUE(text.contains("] [Startup] root application started"));
        EXPECT_TRUE(meanwhileRan);
        EXPECT_TRUE(rootStarted);
    }
    // Points the log away from dir, which is deleted when the test returns.
    startup_log::overrideTargetsForTests({scratchStartupLog()});
}
