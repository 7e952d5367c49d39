/*
 * Checks how agent processes are tracked and ended, using real child processes. The registry tests
 * attach children and follow them by pid as they are replaced or shut down. The parser tests feed
 * fixed text in the style of /proc/net/tcp and netstat to the functions that pick out a port's
 * listeners. The sweep tests then run the service's port cleanup against live sockets, where only
 * a foreign listener may die. The registry is shared by the whole process, so its fixture empties
 * it after each test.
 */
#include "platform/process_tools.h"
#include "services/agent_process_registry.h"
#include "services/workbench_agent_service.h"
#include "support/agent_fixture.h"

#include <QDir>
#include <QTcpServer>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using agent_fixture::isRunning;
using agent_fixture::waitFor;

namespace {

// Hands out a bare pointer because attach takes one; the caller gives up the unique_ptr's
// ownership with release(). If the helper cannot start, an unstarted QProcess stands in with pid
// 0, so the test fails on its checks and not on a null pointer.
QProcess *startSleeper()
{
    auto holder = agent_fixture::startHolder("idle");
    return holder ? holder.release() : new QProcess;
}

class AgentProcessRegistryTest : public ::testing::Test {
protected:
    // Also runs after a failed assertion, so a child still attached does not live on into the next
    // test.
    void TearDown() override { runTask(AgentProcessRegistry::shutdown()); }
};

} // namespace

TEST_F(AgentProcessRegistryTest, AttachingAnotherProcessKillsTheOldOneButReattachingKeepsIt)
{
    QProcess *first = startSleeper();
    // Pids are noted before the registry acts, so the later checks do not depend on the QProcess
    // object surviving its replacement.
    const qint64 firstPid = first->processId();
    AgentProcessRegistry::attach(first);
    // Attaching the same pointer again must not count as a replacement, or the registry would kill
    // the very process it is asked to keep.
    AgentProcessRegistry::attach(first);
    EXPECT_TRUE(isRunning(firstPid));

    QProcess *second = startSleeper();
    const qint64 secondPid = second->processId();
    AgentProcessRegistry::attach(second);
    EXPECT_EQ(AgentProcessRegistry::current(), second);
    // Polls because the process may take a moment to vanish after it is told to end.
    EXPECT_TRUE(waitFor([&] { return !isRunning(firstPid); }));
    EXPECT_TRUE(isRunning(secondPid));

    runTask(AgentProcessRegistry::shutdown());
    EXPECT_EQ(AgentProcessRegistry::current(), nullptr);
    EXPECT_TRUE(waitFor([&] { return !isRunning(secondPid); }));
    runTask(AgentProcessRegistry::shutdown()); // empty: nothing happens
}

TEST_F(AgentProcessRegistryTest, ShutdownTakesAShellAndItsChildTogether)
{
    // An agent started through a shell: killing only the shell would leave the agent running.
    auto *p = new QProcess;
#ifdef Q_OS_WIN
    // cmd.exe and the program it starts: a tree, which taskkill /T ends.
    p->start(QStringLiteral("cmd.exe"),
             {QStringLiteral("/c"), QDir::toNativeSeparators(test_processes::toolPath(QStringLiteral("port_holder"))),
              QStringLiteral("idle"), QStringLiteral("0")});
    ASSERT_TRUE(p->waitForReadyRead(10000));
    // The pid is the second word of the helper's output. With fewer words, value(1) is empty and
    // converts to 0, which the assertion below catches.
    const qint64 child = p->readAllStandardOutput().trimmed().split(' ').value(1).toLongLong();
#else
    // Runs in the child between fork and exec and makes the shell the leader of a new process
    // group. The sleep it starts joins that group, so one signal to the group reaches both without
    // touching the test process.
    p->setChildProcessModifier([] { ::setpgid(0, 0); });
    // $! is the pid of the background sleep, and wait keeps the shell alive beside it, so there
    // really are two processes to end.
    p->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $!; wait")});
    ASSERT_TRUE(p->waitForReadyRead(5000));
    const qint64 child = p->readAllStandardOutput().trimmed().toLongLong();
#endif
    ASSERT_GT(child, 0);
    // Makes sure the pid is not the shell's own; otherwise the last check would pass with the
    // child still running.
    ASSERT_NE(child, p->processId());
    AgentProcessRegistry::attach(p);
    runTask(AgentProcessRegistry::shutdown());
    EXPECT_TRUE(waitFor([&] { return !isRunning(child); }));
}

TEST(ProcessToolsParseTest, ProcNetTcpListenersOnly)
{
    // Port 17321 = 0x43A9. Rows: a listener, a client connected to it, the accepted side, a
    // listener on another port, a listener with a port that only shares digits.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:43A9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
        "   1: 0100007F:9C40 0100007F:43A9 01 00000000:00000000 00:00000000 00000000  1000        0 222 1 0\n"
        "   2: 0100007F:43A9 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
        "   3: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 444 1 0\n"
        "   4: 0100007F:43A90 00000000:0000 0A 00000000:00000000 00:00000000 00000000    0        0 555 1 0\n"
        "   5: 00000000000000000000000000000000:43A9 00000000000000000000000000000000:0000 0A 0:0 0:0 0 0 0 666 1 0\n"
        "garbage line\n";
    // State 0A means listening and 01 an established connection, so inodes 222 and 333 drop out
    // although both rows name the port. 43A90 must not match as a prefix of 43A9. Row 5 has the
    // long IPv6 address form and still counts, and the garbage line is skipped.
    EXPECT_EQ(process_tools::parseProcNetTcpListeningInodes(table, 17321), (std::vector<unsigned long>{111, 666}));
    EXPECT_TRUE(process_tools::parseProcNetTcpListeningInodes("", 17321).empty());
}

TEST(ProcessToolsParseTest, NetstatListenersOnly)
{
    const std::string output =
        "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State           PID\r\n"
        "  TCP    127.0.0.1:17321        0.0.0.0:0              LISTENING       4100\r\n"
        "  TCP    127.0.0.1:50000        127.0.0.1:17321        ESTABLISHED     5200\r\n"
        "  TCP    127.0.0.1:17321        127.0.0.1:50000        ESTABLISHED     4100\r\n"
        "  TCP    0.0.0.0:173210         0.0.0.0:0              LISTENING       6300\r\n"
        "  TCP    [::1]:17321            [::]:0                 LISTENING       4100\r\n"
        "  TCP    [::1]:17321            [::]:0                 LISTENING       7400\r\n"
        "  TCP    127.0.0.1:17321        0.0.0.0:0              LISTENING       abc\r\n"
        "  UDP    0.0.0.0:17321          *:*                                    8500\r\n";
    // 4100 listens on both IPv4 and IPv6 but is reported once, in order of first appearance. Port
    // 173210 only begins with the same digits, "abc" is no pid, and the UDP row has no listening
    // state, so none of them counts.
    EXPECT_EQ(process_tools::parseNetstatListeningPids(output, 17321), (std::vector<long>{4100, 7400}));
}

class PortSweepTest : public ::testing::Test {};

TEST_F(PortSweepTest, KillsTheListenerButNotClientsNorUs)
{
    const int port = agent_fixture::freePort();
    auto listener = agent_fixture::startHolder("listen", port);
    ASSERT_TRUE(listener) << "tests/tools/port_holder must be built beside the tests";
    // The client's connection has the swept port as its remote end, so a sweep that matched the
    // port in either column would kill it too.
    auto client = agent_fixture::startHolder("connect", port);
    ASSERT_TRUE(client);
    const qint64 listenerPid = listener->processId();
    const qint64 clientPid = client->processId();

    WorkbenchAgentOptions options;
    options.port = port;
    WorkbenchAgentService service(options);
    service._forceKillAgentPort();

    // Waiting through QProcess also collects the exit status. Without that, a killed child on Unix
    // stays in the process table as a zombie and its pid still looks taken.
    EXPECT_TRUE(listener->waitForFinished(5000));
    EXPECT_FALSE(isRunning(listenerPid));
    EXPECT_TRUE(isRunning(clientPid));
    client->kill();
    client->waitForFinished(5000);
}

TEST_F(PortSweepTest, NeverKillsThisProcessAndIgnoresAFreePort)
{
    QTcpServer own;
    // Port 0 lets the system choose a free port; serverPort() then tells which. The listener
    // belongs to the test process itself, which is the case the sweep has to spare.
    ASSERT_TRUE(own.listen(QHostAddress::LocalHost, 0));
    const auto pids = process_tools::pidsListeningOnPort(own.serverPort());
    // Wine names no listener's owner: 0, which the sweep must leave alone just the same.
    EXPECT_EQ(pids, (std::vector<long>{test_processes::underWine() ? 0 : process_tools::currentProcessId()}));

    WorkbenchAgentOptions options;
    options.port = own.serverPort();
    WorkbenchAgentService(options)._forceKillAgentPort(); // we would not survive a wrong sweep
    EXPECT_TRUE(own.isListening());

    // Nothing listens on this port, so the sweep gets an empty list and has to return without
    // doing anything.
    options.port = agent_fixture::freePort();
    WorkbenchAgentService(options)._forceKillAgentPort();
    EXPECT_TRUE(process_tools::pidsListeningOnPort(options.port).empty());
}
