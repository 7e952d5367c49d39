#include "platform/process_tools.h"
#include "services/agent_local_secrets.h"
#include "services/agent_process_registry.h"
#include "services/app_install_paths.h"
#include "services/workbench_agent_service.h"
#include "support/agent_fixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>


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

    // An agent left with an old token can no longer prove itself; the one we hold is replaced.
    const auto before = listeners(m_options.port);
    writeToken(newToken());
    EXPECT_FALSE(runTask(service.isAgentAlive()));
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
