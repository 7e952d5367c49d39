// The agent client sends its token only to a listener this app started: a squatter on the port
// that answers like an agent ("code" 0) gets no request at all, while a child of ours does.

#include "platform/process_tools.h"
#include "services/app_install_paths.h"
#include "services/workbench_agent_service.h"
#include "support/agent_fixture.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif


namespace {

// A node HTTP server that answers every request with {"code":0} and writes each request's
// Authorization header to `log`.
const char *kServer = R"(
const http = require('http'); const fs = require('fs');
const [port, log] = process.argv.slice(1);
http.createServer((req, res) => {
  fs.appendFileSync(log, (req.headers.authorization || '-') + ' ' + req.url + '\n');
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify({ code: 0, data: { status: 'ok', sessionId: 's1' } }));
}).listen(Number(port), '127.0.0.1', () => fs.appendFileSync(log, 'LISTENING\n'));
)";

bool waitForFile(const QString &path, const QByteArray &text)
{
    return waitUntil([&] { return readAll(path).contains(text); }, 10000);
}

class AgentListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(m_root.filePath("home"));
        QDir().mkpath(m_root.filePath("bin"));
        // No agent to launch: a refused listener must not be replaced by the source tree's agent.
        AppInstallPaths::setExecutableDirectoryOverride(m_root.filePath("bin"));
        m_options.port = agent_fixture::freePort();
        m_options.startWait = std::chrono::milliseconds(300);
        m_options.recoveryWait = std::chrono::milliseconds(300);
        m_options.pollInterval = std::chrono::milliseconds(50);
        m_options.afterSweep = std::chrono::milliseconds(10);
        m_options.afterShutdown = std::chrono::milliseconds(10);
    }
    void TearDown() override
    {
        AppInstallPaths::setExecutableDirectoryOverride(QString());
        if (m_squatterPid > 0)
            process_tools::forceKill(m_squatterPid, false);
    }

    QString log() const { return m_root.filePath("requests.log"); }

    QTemporaryDir m_root;
    ScopedEnv m_home{"HOME", m_root.filePath("home").toUtf8()};
    WorkbenchAgentOptions m_options;
    long m_squatterPid = 0;
};

} // namespace

TEST_F(AgentListenerTest, ASquatterOnThePortGetsNeitherTokenNorOptions)
{
    // setsid --fork: the server is nobody's child of ours.
    ASSERT_EQ(QProcess::execute(QStringLiteral("setsid"),
                                {QStringLiteral("--fork"), QStringLiteral("node"), QStringLiteral("-e"),
                                 QString::fromLatin1(kServer), QString::number(m_options.port), log()}),
              0);
    ASSERT_TRUE(waitForFile(log(), "LISTENING"));
    const std::vector<long> listeners = process_tools::pidsListeningOnPort(m_options.port);
    ASSERT_EQ(listeners.size(), 1u);
    m_squatterPid = listeners.front();
    EXPECT_FALSE(process_tools::isSelfOrDescendant(m_squatterPid));

    WorkbenchAgentService service(m_options);
    EXPECT_FALSE(runTask(service.isAgentAlive()));
    try {
        runTask(service.startSession(Json{{"merchantToken", "m-secret"}}, QStringLiteral("TikTok")));
        ADD_FAILURE() << "the session started on a squatter";
    } catch (const WorkbenchAgentServiceException &error) {
        EXPECT_TRUE(error.message().contains(QString::number(m_options.port))) << error.message().toStdString();
    }
    EXPECT_EQ(readAll(log()), "LISTENING\n") << "the squatter was sent a request";
}

TEST_F(AgentListenerTest, AListenerWeStartedGetsTheToken)
{
    QProcess child;
    child.start(QStringLiteral("node"), {QStringLiteral("-e"), QString::fromLatin1(kServer),
                                         QString::number(m_options.port), log()});
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(waitForFile(log(), "LISTENING"));
    EXPECT_TRUE(process_tools::isSelfOrDescendant(long(child.processId())));

    WorkbenchAgentService service(m_options);
    EXPECT_TRUE(runTask(service.isAgentAlive()));
    EXPECT_TRUE(readAll(log()).contains("Bearer ")) << readAll(log()).constData();
    child.kill();
    child.waitForFinished(5000);
}

TEST(ProcessTools, ParentsAndDescendants)
{
    const long self = process_tools::currentProcessId();
    EXPECT_TRUE(process_tools::isSelfOrDescendant(self));
    const auto parent = process_tools::parentProcessId(self);
    ASSERT_TRUE(parent.has_value());
    EXPECT_FALSE(process_tools::isSelfOrDescendant(*parent));
#ifndef Q_OS_WIN
    EXPECT_EQ(*parent, long(::getppid()));
#endif
    EXPECT_FALSE(process_tools::parentProcessId(-5).has_value());
    QProcess sleeper;
    sleeper.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 5 & wait")});
    ASSERT_TRUE(sleeper.waitForStarted(5000));
    EXPECT_TRUE(process_tools::isSelfOrDescendant(long(sleeper.processId())));
    EXPECT_EQ(process_tools::parentProcessId(long(sleeper.processId())), self);
    sleeper.kill();
    sleeper.waitForFinished(5000);
}
