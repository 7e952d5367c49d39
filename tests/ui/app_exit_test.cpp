// The exit sequence: both steps bounded, never refused, run once however many closes arrive.

#include "my_app.h"
#include "services/agent_process_registry.h"
#include "services/app_exit_agent_coordinator.h"
#include "support/fake_engine_host.h"
#include "support/free_port.h"
#include "support/test_helpers.h"
#include "utils/error_hooks.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The parameters are taken by value because a coroutine keeps copies of them in its frame. They
// stay valid across the sleep even if the step was given up on and the test case has moved on. The
// entry is added after the sleep, so an abandoned step leaves no trace in the log that the test
// compares.
QCoro::Task<void> sleepThen(std::chrono::milliseconds delay, std::shared_ptr<QStringList> log, QString entry)
{
    co_await QCoro::sleepFor(delay);
    log->append(entry);
}

// Throws after a suspension, so the error surfaces where the task is awaited. The "cannot even
// start" case below differs: its lambda contains no co_await, so it throws during the call itself,
// before there is a task to await. The coordinator has to survive both.
QCoro::Task<void> failAfter(std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    throw std::runtime_error("agent refused");
}

// Counts just the true answers, so a refused exit shows up as a count that is too low. The counter
// is shared because the detached coroutine may outlive the scope that started it.
QCoro::Task<void> collect(QCoro::Task<bool> task, std::shared_ptr<int> answers)
{
    const bool exit = co_await std::move(task);
    if (exit)
        ++*answers;
}

// A stand-in agent that counts shutdown requests and answers each after a short pause.
class ShutdownCounter {
public:
    ShutdownCounter()
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                // TCP may deliver a request in pieces. Each socket has its own buffer, kept alive
                // by this lambda, and the handler returns early until headers and body are
                // complete.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                    if (headerEnd < 0)
                        return;
                    // Wait for the whole body before counting.
                    const QByteArray head = buffer->left(headerEnd).toLower();
                    qsizetype length = 0;
                    // The headers were lower-cased, so the spelling used by the client does not
                    // matter. 15 is the length of "content-length:"; for "content-length: 21" the
                    // cut leaves " 21", which is trimmed to 21. Without the header the length
                    // stays 0 and the request ends at the blank line.
                    if (const qsizetype at = head.indexOf("content-length:"); at >= 0)
                        length = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                    if (buffer->size() < headerEnd + 4 + length)
                        return;
                    // The space after the path makes it an exact match. Other requests get the
                    // same reply but are not counted.
                    if (buffer->startsWith("POST /api/system/shutdown ")) {
                        ++shutdowns;
                        bodies << buffer->mid(headerEnd + 4);
                    }
                    // Emptied before the delayed reply, so more bytes on this socket cannot count
                    // the same request twice.
                    buffer->clear();
                    // The pause keeps the exit sequence busy long enough for a second close to
                    // arrive during it. The socket is the timer's context, so no reply is
                    // attempted if it has been deleted by then.
                    QTimer::singleShot(300, socket, [socket] {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                                      "Connection: close\r\n\r\n{\"ok\":true}");
                        socket->disconnectFromHost();
                    });
                });
            }
        });
    }
    int port() const { return m_server.serverPort(); }

    int shutdowns = 0;
    QByteArrayList bodies;

private:
    // Declared last and so destroyed first. The sockets are its children, and their handlers use
    // the counters above.
    QTcpServer m_server;
};

} // namespace

TEST(AppExitAgentCoordinatorTest, EachStepIsBoundedAndFailuresNeverStopTheExit)
{
    constexpr auto kLimit = 300ms;
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>(std::shared_ptr<QStringList>)> remote;
        QStringList expectedLog; // in order
        // Bounds for the whole sequence. A quick remote takes about 20 + 10 ms, and staying below
        // 250 shows that a finished step does not sit out its 300 ms limit. The hanging remote is
        // cut off at 300 ms and local adds 10, so about 310; the minimum of 280 allows for a timer
        // that fires slightly early.
        int minMs;
        int maxMs;
    } cases[] = {
        {"remote answers quickly",
         [](auto log) { return sleepThen(20ms, log, QStringLiteral("remote")); },
         {QStringLiteral("remote"), QStringLiteral("local")}, 0, 250},
        {"remote hangs past its limit: local still runs",
         [](auto log) { return sleepThen(5s, log, QStringLiteral("remote")); }, {QStringLiteral("local")}, 280, 1500},
        {"remote cannot even start",
         [](auto) -> QCoro::Task<void> { throw std::runtime_error("no agent service"); },
         {QStringLiteral("local")}, 0, 250},
        {"remote fails", [](auto) { return failAfter(20ms); }, {QStringLiteral("local")}, 0, 250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<QStringList>();
        auto remote = c.remote;
        AppExitAgentCoordinator coordinator([remote, log] { return remote(log); },
                                            [log] { return sleepThen(10ms, log, QStringLiteral("local")); }, kLimit);
        EXPECT_FALSE(coordinator.isStarted());
        QElapsedTimer timer;
        timer.start();
        // The answer must be true in each case, including those where remote throws or is cut off.
        EXPECT_TRUE(runTask(coordinator.onExitRequested()));
        const auto elapsed = timer.elapsed();
        EXPECT_EQ(*log, c.expectedLog);
        EXPECT_GE(elapsed, c.minMs);
        EXPECT_LT(elapsed, c.maxMs);
    }
}

TEST(AppExitAgentCoordinatorTest, ManyRequestsShareOneSequence)
{
    auto log = std::make_shared<QStringList>();
    AppExitAgentCoordinator coordinator([log] { return sleepThen(100ms, log, QStringLiteral("remote")); },
                                        [log] { return sleepThen(10ms, log, QStringLiteral("local")); }, 1s);
    auto answers = std::make_shared<int>(0);
    // Both requests are started before the sequence can finish, as remote alone takes 100 ms, so
    // the third one joins a run in progress.
    startDetached(collect(coordinator.onExitRequested(), answers));
    startDetached(collect(coordinator.onExitRequested(), answers));
    EXPECT_TRUE(runTask(coordinator.onExitRequested()));
    // A request after the sequence has ended is answered at once from the same run.
    EXPECT_TRUE(runTask(coordinator.onExitRequested()));
    // The detached coroutines may resume after the awaited one, so they get a turn before they are
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(*answers, 2);
    // Four requests were made, yet each step ran once and in order.
    EXPECT_EQ(*log, (QStringList{QStringLiteral("remote"), QStringLiteral("local")}));
}

class AppExitTest : public ::testing::Test {
protected:
    std::unique_ptr<MyApp> startRoot(int agentPort, std::function<void(WorkbenchAgentOptions &)> adjust = {})
    {
        MyAppOptions options;
        // Set before `adjust` runs, so a test can change further options or override the port.
        options.agent.port = agentPort;
        if (adjust)
            adjust(options.agent);
        return std::make_unique<MyApp>(&m_host, options);
    }

    // Member order matters: the directory must exist before HOME points to it, and reverse
    // destruction drops the environment object before the directory is removed. Each test's root
    // is a local, so it is gone before m_host, whose address it was given.
    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    FakeEngineHost m_host;
};

TEST_F(AppExitTest, CloseWithNoAgentEverLaunchedCompletesWithinTheStepLimit)
{
    // Suites that ran before (their order differs between toolchains) may have left an agent.
    runTask(AgentProcessRegistry::shutdown());
    ASSERT_EQ(AgentProcessRegistry::current(), nullptr);
    auto root = startRoot(freePort());
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(m_host.requestExit());
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(AppExitTest, TwoQuickClosesSendOneShutdownRequest)
{
    ShutdownCounter agent;
    auto root = startRoot(agent.port());
    auto answers = std::make_shared<int>(0);
    startDetached(collect(root->onExitRequested(), answers));
    // One close goes straight to the root and the other through the host. The agent's 300 ms reply
    // pause makes them overlap.
    EXPECT_TRUE(m_host.requestExit());
    QCoreApplication::processEvents();
    EXPECT_EQ(*answers, 1);
    EXPECT_EQ(agent.shutdowns, 1);
    // An assertion that stops the test, because first() on an empty list is not allowed.
    ASSERT_EQ(agent.bodies.size(), 1);
    EXPECT_NE(agent.bodies.first().indexOf("\"reason\":\"app_exit\""), -1) << agent.bodies.first().toStdString();
}

TEST_F(AppExitTest, ACloseAfterTheRootIsGoneGoesAheadAtOnce)
{
    auto root = startRoot(freePort());
    // The host outlives the root here, so it must be able to answer a close with no root to ask.
    root.reset();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(m_host.requestExit());
    EXPECT_LT(timer.elapsed(), 500);
}

TEST_F(AppExitTest, ASystemQueryThatNeverReturnsHoldsNeitherTheUiThreadNorTheExit)
{
    // The port lookup hangs as a stuck system command would (until the test ends).
    auto release = std::make_shared<std::atomic<bool>>(false);
    ShutdownCounter agent;
    auto root = startRoot(agent.port(), [release](WorkbenchAgentOptions &options) {
        options.systemCallLimit = std::chrono::milliseconds(400);
        // Blocks whichever thread calls it. The flag is shared and atomic because that thread may
        // still be polling it after the test body has returned.
        options.portSweep = [release](int) {
            while (!*release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return std::vector<long>{};
        };
    });
    int beats = 0;
    QTimer heartbeat;
    heartbeat.setInterval(20);
    QObject::connect(&heartbeat, &QTimer::timeout, [&beats] { ++beats; });
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(m_host.requestExit());
    const qint64 took = timer.elapsed();
    // The exit went on past the lookup, the UI thread kept running meanwhile, and a listener
    // nobody could vouch for got no token and no shutdown request.
    EXPECT_LT(took, 6000);
    // With a 20 ms interval, ten beats mean the event loop ran for roughly 200 ms, half of the 400
    // ms lookup limit. A lookup on the UI thread would have stopped the timer.
    EXPECT_GE(beats, 10) << "the UI thread stood still for " << took << " ms";
    // The counter really is listening on the configured port, so zero means the request was
    // withheld and not that it had nowhere to go.
    EXPECT_EQ(agent.shutdowns, 0);
    *release = true;
}
