#include "startup/startup_sequence.h"
#include "support/test_helpers.h"
#include "utils/error_hooks.h"
#include "utils/startup_log.h"

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <stdexcept>

namespace {

QCoro::Task<void> succeed() { co_return; }
// The unreachable co_return makes this a coroutine. Without it the function would throw straight
// at the caller instead of handing the error over through the awaited task.
QCoro::Task<void> fail() { throw std::runtime_error("window host missing"); co_return; }
// Steps that really suspend, as the window and storage steps do.
QCoro::Task<void> succeedLater()
{
    // The timer is a local of the coroutine, so it lives in the coroutine frame and survives the
    // suspension at co_await.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    co_await timer;
}
QCoro::Task<void> failLater()
{
    // Suspends first, so the error comes out of a resumed coroutine and not out of the initial
    // call.
    co_await succeedLater();
    throw std::runtime_error("store locked");
}

class StartupSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { startup_log::overrideTargetsForTests({log()}); }
    void TearDown() override
    {
        // Done while the temporary folder still exists: gtest calls TearDown before the fixture's
        // members, dir among them, are destroyed.
        startup_log::overrideTargetsForTests({scratchStartupLog()});
        error_hooks::resetHooks();
    }
    QString log() const { return dir.filePath("startup.log"); }
    // The log once the entries made so far are written.
    QString text() const
    {
        startup_log::flush(std::chrono::seconds(5));
        return QString::fromUtf8(readAll(log()));
    }
    // Each entry's tag and message, without the timestamp.
    QStringList entries() const
    {
        // Only lines that begin with "[" start an entry; the lines that follow an error, which
        // begin with "#", are skipped. The cut falls after the first "] ", the one closing the
        // timestamp, so "[time] [Startup] main() begin" becomes "[Startup] main() begin".
        QStringList out;
        for (const QString &line : text().split('\n')) {
            if (line.startsWith('['))
                out << line.mid(line.indexOf("] ") + 2);
        }
        return out;
    }
    StartupSteps steps()
    {
        // Two of the lambdas write to the fixture through this, so the steps must not be run after
        // the test object is gone.
        StartupSteps s;
        s.applyPendingUpdateIfReady = []() -> QCoro::Task<bool> { co_return false; };
        s.exitProcess = [this](int code) { exitCode = code; };
        s.ensureWindowInitialized = succeed;
        s.prepareLoginWindow = succeed;
        s.initializeStorage = succeed;
        s.startRoot = [this] { rootStarted = true; };
        return s;
    }

    QTemporaryDir dir;
    // Starts at a value that the tests do not expect from exitProcess, so an exit code of 0 proves
    // that the step was called.
    int exitCode = -1;
    bool rootStarted = false;
};

} // namespace

TEST_F(StartupSequenceTest, StepsAreLoggedInOrder)
{
    runTask(runStartupSequence(steps()));
    EXPECT_TRUE(rootStarted);
    EXPECT_EQ(entries(), QStringList({"[Startup] main() begin", "[Startup] WindowService.ensureInitialized ok",
                                      "[Startup] WindowService.prepareLoginWindow ok",
                                      "[Startup] StorageService.initialize ok",
                                      "[Startup] root application started"}));
}

TEST_F(StartupSequenceTest, StepsThatSuspendAreAwaitedInOrder)
{
    auto s = steps();
    s.ensureWindowInitialized = succeedLater;
    s.prepareLoginWindow = succeedLater;
    s.initializeStorage = failLater;
    runTask(runStartupSequence(std::move(s)));
    EXPECT_TRUE(rootStarted);
    const QStringList e = entries();
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(e.size(), 5);
    EXPECT_EQ(e[2], "[Startup] WindowService.prepareLoginWindow ok");
    EXPECT_EQ(e[3], "[StorageService.initialize] std::runtime_error: store locked");
    EXPECT_EQ(e[4], "[Startup] root application started");
}

TEST_F(StartupSequenceTest, AFailedStepIsLoggedUnderItsNameAndStartupGoesOn)
{
    // The first step still succeeds, so the log must hold a mix: an "ok" entry for it, and for the
    // other two an error entry with the step's name as its tag.
    auto s = steps();
    s.prepareLoginWindow = fail;
    s.initializeStorage = fail;
    runTask(runStartupSequence(std::move(s)));
    EXPECT_TRUE(rootStarted); // even without storage
    const QString text = this->text();
    EXPECT_TRUE(text.contains("] [WindowService.prepareLoginWindow] std::runtime_error: window host missing\n#"));
    EXPECT_TRUE(text.contains("] [StorageService.initialize] std::runtime_error: window host missing"));
    const QStringList e = entries();
    EXPECT_EQ(e.last(), "[Startup] root application started");
    EXPECT_TRUE(e.contains("[Startup] WindowService.ensureInitialized ok"));
}

TEST_F(StartupSequenceTest, APendingUpdateEndsTheProcessWithoutLogging)
{
    auto s = steps();
    // exitProcess only records the code here, so control comes back to the sequence. It must then
    // return by itself, without starting the root or writing an entry.
    s.applyPendingUpdateIfReady = []() -> QCoro::Task<bool> { co_return true; };
    runTask(runStartupSequence(std::move(s)));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(rootStarted);
    // Without the flush, an entry still waiting to be written could be missed and the check would
    // pass wrongly.
    startup_log::flush(std::chrono::seconds(5));
    EXPECT_FALSE(QFile::exists(log()));
}

TEST_F(StartupSequenceTest, AnErrorEscapingTheSequenceIsTheGuardedRunsEntry)
{
    auto s = steps();
    s.startRoot = [] { throw std::logic_error("root exploded"); };
    EXPECT_NO_THROW(runTask(runStartupSequence(std::move(s))));
    const QStringList e = entries();
    // The first 41 characters are the 13 of "[GuardedRun] ", the 18 of "std::logic_error: " and 10
    // of the message.
    EXPECT_EQ(e.last().left(41), "[GuardedRun] std::logic_error: root explo");
    EXPECT_FALSE(e.contains("[Startup] root application started"));
}

TEST_F(StartupSequenceTest, HooksInstalledByTheSequenceWriteTheirEntries)
{
    // The hooks must outlast the sequence that installs them: both errors below are raised after
    // it has finished.
    runTask(runStartupSequence(steps()));
    error_hooks::reportUiError(std::make_exception_ptr(std::runtime_error("click handler")));
    startDetached([]() -> QCoro::Task<void> {
        throw std::runtime_error("background task");
        co_return;
    }());
    const QString text = this->text();
    EXPECT_TRUE(text.contains("] [UiError] std::runtime_error: click handler\n"));
    EXPECT_TRUE(text.contains("] [PlatformError] std::runtime_error: background task\n"));
}

// A task started from inside the sequence and left running fails after the sequence is over:
// its error belongs to the guarded run, not to the platform hook.
TEST_F(StartupSequenceTest, ErrorsOfTasksTheSequenceStartedAreTheGuardedRunsEntries)
{
    auto startsFailingTask = [] { startDetached(failLater()); };
    const struct {
        const char *name;
        std::function<void(StartupSteps &)> place;
    } cases[] = {
        {"from the root", [&](StartupSteps &s) { s.startRoot = startsFailingTask; }},
        {"from a step that suspends first",
         [&](StartupSteps &s) {
             // The captured copy lives in the lambda object and not in the coroutine frame, so the
             // step has to be kept until its task is done.
             s.initializeStorage = [startsFailingTask]() -> QCoro::Task<void> {
                 co_await succeedLater();
                 startsFailingTask();
             };
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts entries from an empty log, so the previous case's seven must go.
        QFile::remove(log());
        auto s = steps();
        c.place(s);
        runTask(runStartupSequence(std::move(s)));
        ASSERT_TRUE(entries().contains("[Startup] root application started"));
        // Six are the five entries of a normal start plus the one for the failed task. That task
        // may fail after the sequence has returned, hence the wait.
        ASSERT_TRUE(waitUntil([&] { return entries().size() == 6; }, 2000)) << entries().join('\n').toStdString();
        // The sequence may still be writing its own entries when the task fails: any place will do.
        const QStringList six = entries();
        EXPECT_TRUE(std::any_of(six.begin(), six.end(), [](const QString &entry) {
            return entry.startsWith("[GuardedRun] std::runtime_error: store locked");
        })) << six.join('\n').toStdString();

        // Outside the sequence the platform hook still takes them.
        startDetached(failLater());
        ASSERT_TRUE(waitUntil([&] { return entries().size() == 7; }, 2000));
        EXPECT_TRUE(entries().last().startsWith("[PlatformError] std::runtime_error: store locked"));
    }
}
