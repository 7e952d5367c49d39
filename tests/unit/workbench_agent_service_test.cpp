#include "platform/process_tools.h"
#include "services/agent_local_secrets.h"
#include "services/agent_process_registry.h"
#include "services/app_install_paths.h"
#include "services/workbench_agent_service.h"
#include "support/agent_fixture.h"

#include <QDir>
#include <QPointer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>


using namespace std::chrono_literals;
using agent_fixture::waitFor;

namespace {

const QString kNoRoot = QStringLiteral("未在安装目录找到 agent（需含 package.json、run.cjs 或 src/index.js）。已检查：");
const QString kNoEntry = QStringLiteral("agent 目录缺少 src\\index.js。请使用包含完整 agent 源码的安装包，或在安装目录 agent 下补全 Node 工程后再试。");
const QString kNoModules = QStringLiteral("agent 目录缺少 node_modules。请在 agent 目录执行 npm ci（或 npm install）安装依赖后重试，或使用已带依赖的发行包。");
const QString kNoNode = QStringLiteral("未检测到 Node.js。请将官方 node.exe 复制到「{agentRoot}」下，或安装 Node 并保证可执行文件在 PATH 中。");
const QString kNoAnswer = QStringLiteral("已尝试启动 Agent，但 {host}:{port} 仍无响应。请检查杀毒/防火墙是否拦截 node.exe，或结束占用端口 {port} 的其它程序。");
const QString kTailHead = QStringLiteral("子进程输出（节选）：");
const QString kErrorHead = QStringLiteral("启动异常：");
#ifdef Q_OS_WIN
const QString kOwnRuntime = QStringLiteral("node.exe");
#else
const QString kOwnRuntime = QStringLiteral("node");
#endif
const QString kBundledFailed = QStringLiteral("使用 bundled node 启动失败：{path} -> {error}");

void makeExecutable(const QString &path, const QByteArray &script)
{
    writeFile(path, script);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QString newToken()
{
    QByteArray bytes(32, '\0');
    for (auto &b : bytes)
        b = static_cast<char>(QRandomGenerator::global()->generate());
    return QString::fromLatin1(bytes.toHex());
}

std::vector<long> listeners(int port)
{
    return process_tools::pidsListeningOnPort(port);
}

// Counts the port-table scans of a service, answering with the system's own.
struct ScanCounter {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    void install(WorkbenchAgentOptions &options) const
    {
        options.portSweep = [count = count](int port) {
            ++*count;
            return process_tools::pidsListeningOnPort(port);
        };
    }
    int take() const { return count->exchange(0); }
};

// A temporary user and install folder; the agent under test is found through the install.
class AgentLaunchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        QDir().mkpath(path("home"));
        QDir().mkpath(path("work"));
        QDir().mkpath(path("install/bin"));
        m_home = std::make_unique<ScopedEnv>("HOME", path("home").toUtf8());
        m_cwd = std::make_unique<ScopedCwd>(path("work"));
        AppInstallPaths::setExecutableDirectoryOverride(path("install/bin"));
        m_options.port = agent_fixture::freePort();
        m_options.pollInterval = 100ms;
        m_options.afterSweep = 50ms;
        m_options.afterShutdown = 50ms;
    }
    void TearDown() override
    {
        WorkbenchAgentService cleanup(m_options);
        runTask(cleanup.shutdownRemoteAgent(QStringLiteral("test_end")));
        runTask(AgentProcessRegistry::shutdown());
        cleanup._forceKillAgentPort();
        AppInstallPaths::setExecutableDirectoryOverride(QString());
    }

    QString path(const QString &rel) const { return QDir::cleanPath(QDir(m_base).filePath(rel)); }
    QString agentRoot() const { return path("install/bin/agent"); }

    QTemporaryDir m_root;
    QString m_base = m_root.path();
    std::unique_ptr<ScopedEnv> m_home;
    std::unique_ptr<ScopedCwd> m_cwd;
    WorkbenchAgentOptions m_options;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Launch failures: each ends with the text that says what is missing.

class AgentLaunchFailureTest : public AgentLaunchFixture {
protected:
    // "No agent folder" must mean none: the lookup may not walk up out of the temporary folder.
    AgentLaunchFailureTest() { m_base = beyondAgentWalk(m_root.path()); }
};

TEST_F(AgentLaunchFailureTest, EachMissingPieceHasItsOwnText)
{
    const QString nodeDir = QFileInfo(AppInstallPaths::resolveSystemNodeExecutable().value_or(QString())).path();
    ASSERT_FALSE(nodeDir.isEmpty()) << "Node.js must be on PATH for these tests";
    const QString root = agentRoot();
    struct Case {
        const char *name;
        std::function<void()> layout;
        QByteArray path;
        std::function<QString()> expected;
    };
    const Case cases[] = {
        {"no agent folder", [] {}, nodeDir.toUtf8(),
         [] { return kNoRoot + AppInstallPaths::agentDirectoryCandidatePaths().join(QStringLiteral(" ; ")); }},
        {"only package.json", [&] { writeFile(root + "/package.json", "{}"); }, nodeDir.toUtf8(),
         [] { return kNoEntry; }},
        {"entry without node_modules", [&] { writeFile(root + "/src/index.js", ""); }, nodeDir.toUtf8(),
         [] { return kNoModules; }},
        {"no Node.js anywhere",
         [&] {
             writeFile(root + "/src/index.js", "");
             QDir().mkpath(root + "/node_modules");
         },
         QByteArray(), [&] { return QString(kNoNode).replace(QStringLiteral("{agentRoot}"), QDir::toNativeSeparators(root)); }},
        {"agent that dies at once shows its output",
         [&] {
             writeFile(root + "/src/index.js", "process.stderr.write('boom: port in use\\n'); process.exit(1);\n");
             QDir().mkpath(root + "/node_modules");
         },
         nodeDir.toUtf8(),
         [&] {
             return QString(kNoAnswer).replace(QStringLiteral("{host}"), QStringLiteral("127.0.0.1")).replace(QStringLiteral("{port}"), QString::number(m_options.port))
                 + QStringLiteral("\n\n") + kTailHead + QStringLiteral("\nboom: port in use");
         }},
        {"own runtime that cannot start shows the start error",
         [&] {
             writeFile(root + "/run.cjs", "");
             QDir().mkpath(root + "/node_modules");
             writeFile(root + "/" + kOwnRuntime, "not a program");
         },
         QByteArray(),
         [&] {
             return QString(kNoAnswer).replace(QStringLiteral("{host}"), QStringLiteral("127.0.0.1")).replace(QStringLiteral("{port}"), QString::number(m_options.port))
                 + QStringLiteral("\n\n") + kErrorHead + QStringLiteral("\n")
                 + QString(kBundledFailed).replace(QStringLiteral("{path}"), QDir::toNativeSeparators(root + "/" + kOwnRuntime)).replace(QStringLiteral(" -> {error}"), QString());
         }},
    };
    m_options.startWait = 1500ms;
    for (const Case &tc : cases) {
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        if (QByteArray(tc.name) == "no agent folder")
            QDir(root).removeRecursively();
        tc.layout();
        ScopedEnv pathEnv("PATH", tc.path);
        WorkbenchAgentService service(m_options);
        EXPECT_FALSE(runTask(service.ensureAgentAlive())) << tc.name;
        const QString text = service.lastFailureDescription().value_or(QString());
        const QString expected = tc.expected();
        if (QByteArray(tc.name).startsWith("own runtime")) {
            // The system's own wording of the start error follows the arrow.
            EXPECT_TRUE(text.startsWith(expected + QStringLiteral(" -> "))) << tc.name << "\n" << text.toStdString();
        } else {
            EXPECT_EQ(text, expected) << tc.name;
        }
        runTask(service.shutdownAgentProcess());
    }
}

// /health is polled only while the agent we started runs: one that has exited, or a process
// from an earlier start, will not come up however long the wait.
TEST_F(AgentLaunchFailureTest, AStartWithNothingAliveToWaitForGivesUpAtOnce)
{
    const QByteArray nodeDir = QFileInfo(AppInstallPaths::resolveSystemNodeExecutable().value_or(QString())).path().toUtf8();
    ASSERT_FALSE(nodeDir.isEmpty()) << "Node.js must be on PATH for these tests";
    const QString root = agentRoot();
    writeFile(root + "/src/index.js", "process.stderr.write('cannot listen\\n'); process.exit(1);\n");
    QDir().mkpath(root + "/node_modules");
    ScanCounter scans;
    scans.install(m_options);
    m_options.startWait = 25s;
    WorkbenchAgentService service(m_options);
    {
        ScopedEnv pathEnv("PATH", nodeDir);
        EXPECT_FALSE(runTask(service.ensureAgentAlive()));
    }
    EXPECT_TRUE(service.lastFailureDescription().value_or(QString()).endsWith(QStringLiteral("cannot listen")))
        << service.lastFailureDescription().value_or(QString()).toStdString();
    // Looks before and after the start, and each poll while the process still ran: a handful,
    // not the fifty of a full wait.
    EXPECT_LT(scans.take(), 10);
    ASSERT_NE(AgentProcessRegistry::current(), nullptr) << "the dead agent is still held";

    // Now Node is gone too: this start launches nothing, and the dead process still held is no
    // reason to wait.
    {
        ScopedEnv pathEnv("PATH", QByteArray());
        EXPECT_FALSE(runTask(service.ensureAgentAlive()));
    }
    EXPECT_EQ(service.lastFailureDescription().value_or(QString()),
              QString(kNoNode).replace(QStringLiteral("{agentRoot}"), QDir::toNativeSeparators(root)));
    EXPECT_LT(scans.take(), 4);
    runTask(service.shutdownAgentProcess());
}

TEST_F(AgentLaunchFailureTest, OutputTailKeepsTheNewest3500Characters)
{
    WorkbenchAgentService service(m_options);
    // Node is what every platform here can run the loop with.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "Node.js must be on PATH for these tests";
    auto *chatty = new QProcess;
    chatty->start(node, {QStringLiteral("-e"),
                         QStringLiteral("for (let i = 0; i < 400; ++i) console.log(`line ${i} ........`); console.error('LAST');")});
    ASSERT_TRUE(chatty->waitForStarted(5000));
    service._setAgentProcessWithLogging(chatty);
    ASSERT_TRUE(waitFor([&] { return service.outputTail().contains(QStringLiteral("LAST")) && service.outputTail().contains(QStringLiteral("line 399")); }));
    EXPECT_EQ(service.outputTail().size(), 3500);
    EXPECT_FALSE(service.outputTail().contains(QStringLiteral("line 1 ")));
    runTask(service.shutdownAgentProcess());
    EXPECT_EQ(AgentProcessRegistry::current(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The real agent from the source tree, installed beside a pretend executable.

class RealAgentTest : public AgentLaunchFixture {
protected:
    void SetUp() override
    {
        AgentLaunchFixture::SetUp();
        const QString source = QStringLiteral(VELTARO_SOURCE_DIR "/agent");
        if (!QFileInfo(source + "/node_modules").isDir())
            GTEST_SKIP() << "agent/node_modules missing: run npm ci in agent/";
#ifdef Q_OS_WIN
        // QFile::link makes a shell shortcut here, which no lookup follows: the checkout's own
        // folder is the install folder instead.
        AppInstallPaths::setExecutableDirectoryOverride(QStringLiteral(VELTARO_SOURCE_DIR));
#else
        ASSERT_TRUE(QFile::link(source, agentRoot()));
#endif
        // A browser that never comes up keeps a session running until it is stopped. Windows
        // starts no shell script as a browser: the port holder plays it there.
#ifdef Q_OS_WIN
        const QString slowBrowser = QDir::toNativeSeparators(test_processes::toolPath(QStringLiteral("port_holder")));
#else
        const QString slowBrowser = path("slow-browser");
        makeExecutable(slowBrowser, "#!/bin/sh\nsleep 20\n");
#endif
        m_env.push_back(std::make_unique<ScopedEnv>("AGENT_HEADLESS", "1"));
        m_env.push_back(std::make_unique<ScopedEnv>("AGENT_BROWSER_PATH", slowBrowser.toUtf8()));
        m_env.push_back(std::make_unique<ScopedEnv>("AGENT_DATA_DIR", path("agent-data").toUtf8()));
        m_options.startWait = 15s;
    }

    void writeToken(const QString &token)
    {
        writeFile(AgentLocalSecrets::secretFolder() + "/" + AgentLocalSecrets::kTokenFileName, token.toLatin1());
    }

    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

TEST_F(RealAgentTest, ConcurrentEnsuresStartOneAgentThatAnswers)
{
    WorkbenchAgentService first(m_options);
    WorkbenchAgentService second(m_options);
    auto a = first.ensureAgentAlive();
    auto b = second.ensureAgentAlive();
    EXPECT_TRUE(runTask(std::move(a)));
    EXPECT_TRUE(runTask(std::move(b)));
    EXPECT_FALSE(first.lastFailureDescription().has_value());

    // One start: only the instance that began the shared run launched anything.
    ASSERT_NE(first.agentProcess(), nullptr);
    EXPECT_EQ(second.agentProcess(), nullptr);
    const auto pids = listeners(m_options.port);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(pids.front(), first.agentProcess()->processId());
    EXPECT_TRUE(runTask(second.isAgentReadyForClient()));

    // A later ordinary ensure finds it ready and leaves it alone.
    EXPECT_TRUE(runTask(second.ensureAgentAlive()));
    EXPECT_EQ(listeners(m_options.port), pids);
}

TEST_F(RealAgentTest, TokenChangeIsRecoveredByRestartingTheAgent)
{
    WorkbenchAgentService service(m_options);
    ASSERT_TRUE(runTask(service.ensureAgentAlive()));
    const auto before = listeners(m_options.port);

    writeToken(newToken());
    EXPECT_TRUE(runTask(service.isAgentAlive()));
    EXPECT_FALSE(runTask(service.isAgentReadyForClient()));
    EXPECT_THROW(runTask(service.getCurrentSession()), WorkbenchAgentServiceException);

    const WorkbenchSessionModel session =
        runTask(service.startSession(Json{{"flow", "shop_onboarding_test"}}, QStringLiteral("tiktok")));
    EXPECT_FALSE(session.sessionId.isEmpty());
    const auto after = listeners(m_options.port);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after, before);
    EXPECT_TRUE(runTask(service.isAgentReadyForClient()));
}

TEST_F(RealAgentTest, AnAgentThatRejectsOurTokenIsReplacedByAnOrdinaryEnsure)
{
    WorkbenchAgentService service(m_options);
    ASSERT_TRUE(runTask(service.ensureAgentAlive()));
    const auto before = listeners(m_options.port);
    writeToken(newToken());
    EXPECT_TRUE(runTask(service.ensureAgentAlive()));
    EXPECT_NE(listeners(m_options.port), before);
    EXPECT_TRUE(runTask(service.isAgentReadyForClient()));
}

TEST_F(RealAgentTest, KilledAgentComesBackOnTheNextEnsure)
{
    WorkbenchAgentService service(m_options);
    ASSERT_TRUE(runTask(service.ensureAgentAlive()));
    const auto session = runTask(service.startSession(Json{{"flow", "shop_onboarding_test"}}, QStringLiteral("tiktok")));
    const auto before = listeners(m_options.port);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(process_tools::forceKill(before.front(), false));
    ASSERT_TRUE(waitFor([&] { return listeners(m_options.port).empty(); }));
    EXPECT_FALSE(runTask(service.isAgentAlive()));
    EXPECT_THROW(runTask(service.fetchLogs(session.sessionId)), WorkbenchAgentServiceException);

    EXPECT_TRUE(runTask(service.ensureAgentAlive()));
    EXPECT_EQ(listeners(m_options.port).size(), 1u);
    EXPECT_NE(listeners(m_options.port), before);
    EXPECT_FALSE(runTask(service.getCurrentSession()).has_value()); // a fresh agent knows no session
}

TEST_F(RealAgentTest, ForcedRestartClearsAProgramHoldingThePort)
{
    auto holder = agent_fixture::startHolder("listen", m_options.port);
    ASSERT_TRUE(holder);
    const qint64 holderPid = holder->processId();
    // The holder takes the shutdown request and never answers; do not sit out the full wait.
    m_options.receiveTimeout = 1s;
    WorkbenchAgentService service(m_options);
    EXPECT_TRUE(runTask(service.ensureAgentAlive(true)));
    EXPECT_TRUE(waitFor([&] { return !agent_fixture::isRunning(holderPid); }));
    EXPECT_TRUE(runTask(service.isAgentReadyForClient()));
}

// Under wine the system names no listener's owner (0): the agent we start must still be reached,
// through its proof of the token, on HTTP and on the event socket.
TEST_F(RealAgentTest, WithoutNamedOwnersTheAgentWeStartProvesItselfAndIsUsed)
{
    m_options.portSweep = [](int) { return std::vector<long>{0}; };
    WorkbenchAgentService service(m_options);
    ASSERT_TRUE(runTask(service.ensureAgentAlive())) << service.lastFailureDescription().value_or(QString()).toStdString();
    EXPECT_TRUE(runTask(service.isAgentReadyForClient()));
    const auto session = runTask(service.startSession(Json::object(), QStringLiteral("tiktok")));
    EXPECT_FALSE(session.sessionId.isEmpty());
    service.connectWebSocket(session.sessionId);
    EXPECT_TRUE(waitFor([&] { return service.isEventSocketOpen(); }));
    runTask(service.stopSession(session.sessionId));

    // Left with an old token, the agent we hold still gets our requests (it proved itself once)
    // but refuses them; it is replaced.
    const auto before = listeners(m_options.port);
    writeToken(newToken());
    EXPECT_FALSE(runTask(service.isAgentReadyForClient()));
    EXPECT_TRUE(runTask(service.ensureAgentAlive())) << service.lastFailureDescription().value_or(QString()).toStdString();
    EXPECT_NE(listeners(m_options.port), before);
    EXPECT_TRUE(runTask(service.isAgentReadyForClient()));
}

TEST_F(RealAgentTest, SessionEventsAndStatusesArriveInOrder)
{
    WorkbenchAgentService service(m_options);
    ASSERT_TRUE(runTask(service.ensureAgentAlive()));
    QStringList events;
    QList<WorkbenchSessionStatus> statuses;
    QObject::connect(&service, &WorkbenchAgentService::eventReceived, [&](const WorkbenchLogItemModel &item) { events << item.event; });
    QObject::connect(&service, &WorkbenchAgentService::statusChanged, [&](WorkbenchSessionStatus s) { statuses << s; });

    const auto session = runTask(service.startSession(Json::object(), QStringLiteral("tiktok")));
    ASSERT_EQ(session.status, WorkbenchSessionStatus::running);
    service.connectWebSocket(session.sessionId);
    ASSERT_TRUE(waitFor([&] { return service.isEventSocketOpen(); }));

    // Starting the same platform again hands new options to the running session.
    const auto same = runTask(service.startSession(Json{{"note", "x"}}, QStringLiteral("tiktok")));
    EXPECT_EQ(same.sessionId, session.sessionId);
    runTask(service.stopSession(session.sessionId));
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("session.stopped")); }));

    QStringList sessionEvents;
    for (const QString &e : events)
        if (e.startsWith(QStringLiteral("session.")))
            sessionEvents << e;
    // A socket that subscribes after the start still gets "session.started": the agent replays it.
    EXPECT_EQ(sessionEvents, (QStringList{QStringLiteral("session.started"), QStringLiteral("session.options_updated"),
                                          QStringLiteral("session.stopped")}));
    EXPECT_EQ(statuses, (QList<WorkbenchSessionStatus>{WorkbenchSessionStatus::running, WorkbenchSessionStatus::stopped}));

    const auto logs = runTask(service.fetchLogs(session.sessionId));
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_EQ(logs.first().event, QStringLiteral("session.started"));
    EXPECT_EQ(logs.last().event, QStringLiteral("session.stopped"));
    EXPECT_EQ(logs.last().level, WorkbenchLogLevel::warn);
    const auto current = runTask(service.getCurrentSession());
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->status, WorkbenchSessionStatus::stopped);

    service.dispose();
    EXPECT_FALSE(service.isEventSocketOpen());
}

// ---------------------------------------------------------------------------------------------
// Starts that have nothing to wait for, and programs on the port that are not ours.

namespace {

// An HTTP server that answers like an agent and logs each request's Authorization header; given
// a token, it also answers the owner challenge as an agent holding that token does.
const char *kOutsiderServer = R"(
const http = require('http'); const fs = require('fs'); const crypto = require('crypto');
const [port, log, token] = process.argv.slice(2);
http.createServer((req, res) => {
  fs.appendFileSync(log, (req.headers.authorization || '-') + ' ' + req.url + '\n');
  const challenge = req.headers['x-agent-challenge'];
  if (challenge && token)
    res.setHeader('X-Agent-Proof', crypto.createHmac('sha256', token).update('agent-proof:' + challenge).digest('hex'));
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify({ code: 0, data: { status: 'ok' } }));
}).listen(Number(port), '127.0.0.1', () => fs.appendFileSync(log, 'LISTENING\n'));
)";

QString portTaken(int port, long pid)
{
    return QStringLiteral("127.0.0.1:%1 已被其它程序（进程 %2）占用，Agent 无法启动。请关闭该程序或释放端口 %1 后重试。")
        .arg(port)
        .arg(pid);
}

} // namespace

class OutsiderOnPortTest : public RealAgentTest {
protected:
    void TearDown() override
    {
        if (m_outsider > 0)
            process_tools::forceKill(m_outsider, false);
        RealAgentTest::TearDown();
    }

    QString log() const { return path("outsider.log"); }

    // Starts the outsider server on the agent's port; its pid, or 0.
    long startOutsider(const QString &token = QString())
    {
        QFile::remove(log());
        const QString script = path("outsider.js");
        writeFile(script, kOutsiderServer);
        QStringList args{QString::number(m_options.port), QDir::toNativeSeparators(log())};
        if (!token.isEmpty())
            args << token;
        if (!agent_fixture::startOutsider(script, args)
            || !waitFor([&] { return readAll(log()).contains("LISTENING"); }, 10000))
            return 0;
        const auto pids = listeners(m_options.port);
        m_outsider = pids.size() == 1 ? pids.front() : 0;
        return m_outsider;
    }

    long m_outsider = 0;
};

TEST_F(OutsiderOnPortTest, AProgramWeDidNotStartIsNamedAtOnceAndLeftRunning)
{
    const long outsider = startOutsider();
    ASSERT_GT(outsider, 0);
    ASSERT_FALSE(process_tools::isSelfOrDescendant(outsider));
    // A start that waited for the agent would sit out all of this and then blame the agent.
    m_options.startWait = 25s;
    for (const bool force : {false, true}) {
        WorkbenchAgentService service(m_options);
        EXPECT_FALSE(runTask(service.ensureAgentAlive(force))) << force;
        EXPECT_EQ(service.lastFailureDescription().value_or(QString()), portTaken(m_options.port, outsider)) << force;
        EXPECT_EQ(service.agentProcess(), nullptr) << force << ": an agent was started onto a taken port";
        EXPECT_EQ(AgentProcessRegistry::current(), nullptr) << force;
        EXPECT_TRUE(agent_fixture::isRunning(outsider)) << force << ": the program was killed";
    }
    EXPECT_FALSE(readAll(log()).contains("Bearer")) << readAll(log()).constData();
}

// An agent of ours from an earlier run (its parent gone, so not our child) still holds our token:
// the start ends it and puts its own agent in its place.
TEST_F(OutsiderOnPortTest, AnAgentAnEarlierRunLeftBehindIsReplaced)
{
    const QString token = runTask(AgentLocalSecrets::authToken());
    const long leftover = startOutsider(token);
    ASSERT_GT(leftover, 0);
    WorkbenchAgentService service(m_options);
    EXPECT_TRUE(runTask(service.ensureAgentAlive())) << service.lastFailureDescription().value_or(QString()).toStdString();
    EXPECT_TRUE(waitFor([&] { return !agent_fixture::isRunning(leftover); }));
    ASSERT_NE(service.agentProcess(), nullptr);
    EXPECT_EQ(listeners(m_options.port), std::vector<long>{long(service.agentProcess()->processId())});
    EXPECT_FALSE(readAll(log()).contains("Bearer")) << "the leftover was sent the token";
}

// The token and options go only to a listener checked to be ours, but one check serves the agent
// process as long as it runs: a docking or a resume loop makes a dozen requests or more.
TEST_F(OutsiderOnPortTest, TheListenerIsCheckedOncePerAgentProcess)
{
    ScanCounter scans;
    scans.install(m_options);
    WorkbenchAgentService service(m_options);
    ASSERT_TRUE(runTask(service.ensureAgentAlive()));
    EXPECT_GE(scans.take(), 1);
    const auto session = runTask(service.startSession(Json::object(), QStringLiteral("tiktok")));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(runTask(service.isAgentReadyForClient()));
        runTask(service.fetchLogs(session.sessionId));
        runTask(service.getCurrentSession());
    }
    service.connectWebSocket(session.sessionId);
    ASSERT_TRUE(waitFor([&] { return service.isEventSocketOpen(); }));
    // The ensure's last look may have found the port still free, just before the agent took it.
    EXPECT_LE(scans.take(), 1);

    // The agent goes and a stranger takes its port before any request fails: the next request
    // looks again and the stranger gets nothing.
    QPointer<QProcess> agent = service.agentProcess();
    ASSERT_TRUE(agent);
    service.disconnectWebSocket();
    agent->kill();
    ASSERT_TRUE(waitFor([&] { return !agent || agent->state() == QProcess::NotRunning; }));
    ASSERT_GT(startOutsider(), 0);
    EXPECT_THROW(runTask(service.getCurrentSession()), WorkbenchAgentServiceException);
    EXPECT_THROW(runTask(service.resumeSession(session.sessionId, Json{{"merchantToken", "m-secret"}})),
                 WorkbenchAgentServiceException);
    EXPECT_GE(scans.take(), 2);
    EXPECT_EQ(readAll(log()), "LISTENING\n") << "the stranger was sent a request";

    // Once the stranger is gone, a new agent process is checked once again.
    ASSERT_TRUE(process_tools::forceKill(m_outsider, false));
    ASSERT_TRUE(waitFor([&] { return listeners(m_options.port).empty(); }));
    m_outsider = 0;
    ASSERT_TRUE(runTask(service.ensureAgentAlive()));
    scans.take();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(runTask(service.isAgentReadyForClient()));
    EXPECT_LE(scans.take(), 1);
}
