// The agent client sends its token only to a listener this app started: a squatter on the port
// that answers like an agent ("code" 0) gets no request at all, while a child of ours does.

#include "platform/process_tools.h"
#include "services/agent_local_secrets.h"
#include "services/app_install_paths.h"
#include "services/workbench_agent_service.h"
#include "support/agent_fixture.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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
const [port, log] = process.argv.slice(-2);
http.createServer((req, res) => {
  fs.appendFileSync(log, (req.headers.authorization || '-') + ' ' + req.url + '\n');
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify({ code: 0, data: { status: 'ok', sessionId: 's1' } }));
}).listen(Number(port), '127.0.0.1', () => fs.appendFileSync(log, 'LISTENING\n'));
)";

// The same, for a port whose owner the system cannot name: it answers the app's challenge as
// `mode` says, and logs each request as a JSON line.
const char *kProvingServer = R"(
const http = require('http'); const fs = require('fs'); const crypto = require('crypto');
const [port, log, mode, token] = process.argv.slice(1);
const mac = (key, c) => crypto.createHmac('sha256', key).update('agent-proof:' + c).digest('hex');
http.createServer((req, res) => {
  const challenge = req.headers['x-agent-challenge'] || null;
  fs.appendFileSync(log, JSON.stringify({ method: req.method, url: req.url,
    authorization: req.headers.authorization || null, challenge }) + '\n');
  const proofs = {
    right: () => mac(token, challenge),
    wrongToken: () => mac(token + '0', challenge),
    replayed: () => mac(token, 'ab'.repeat(32)),
    echo: () => challenge,
    garbage: () => 'f'.repeat(64),
  };
  if (challenge && proofs[mode]) res.setHeader('X-Agent-Proof', proofs[mode]());
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify({ code: 0, data: { status: 'ok', sessionId: 's1' } }));
}).listen(Number(port), '127.0.0.1', () => fs.appendFileSync(log, 'LISTENING\n'));
)";

// A listening socket that no process holds: it travels in a Unix socket's queue, as a socket
// handed between processes does. The kernel still queues connections for it. After a line on
// stdin it is taken back, and what every queued connection sent is printed.
const char *kHeldByNobody = R"(
import socket, sys
listener = socket.socket()
listener.bind(('127.0.0.1', int(sys.argv[1])))
listener.listen(32)
a, b = socket.socketpair()
socket.send_fds(a, [b'l'], [listener.fileno()])
listener.close()
print('READY', flush=True)
sys.stdin.readline()
_, fds, _, _ = socket.recv_fds(b, 1, 1)
listener = socket.socket(fileno=fds[0])
listener.setblocking(False)
while True:
    try:
        conn, _ = listener.accept()
    except BlockingIOError:
        break
    conn.settimeout(0.5)
    try:
        while data := conn.recv(65536):
            sys.stdout.write(data.decode('latin1'))
    except OSError:
        pass
sys.stdout.flush()
)";

QList<QJsonObject> loggedRequests(const QString &path)
{
    QList<QJsonObject> requests;
    for (const QByteArray &line : readAll(path).split('\n'))
        if (line.startsWith('{'))
            requests << QJsonDocument::fromJson(line).object();
    return requests;
}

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
    // Nor may the lookup walk up from the working folder into the checkout's agent.
    ScopedCwd m_cwd{beyondAgentWalk(m_root.path())};
    WorkbenchAgentOptions m_options;
    long m_squatterPid = 0;
};

} // namespace

TEST_F(AgentListenerTest, ASquatterOnThePortGetsNeitherTokenNorOptions)
{
    // Started through a process that ends at once, the server is nobody's child of ours.
#ifdef Q_OS_WIN
    // From a file: a script on cmd.exe's command line would meet its quoting rules.
    const QString script = m_root.filePath("squatter.js");
    writeFile(script, kServer);
    ASSERT_EQ(QProcess::execute(QStringLiteral("cmd.exe"),
                                {QStringLiteral("/c"), QStringLiteral("start"), QStringLiteral("/b"),
                                 QStringLiteral("node"), QDir::toNativeSeparators(script), QString::number(m_options.port),
                                 QDir::toNativeSeparators(log())}),
              0);
#else
    const QStringList server = {QStringLiteral("node"), QStringLiteral("-e"), QString::fromLatin1(kServer),
                                QString::number(m_options.port), log()};
    ASSERT_EQ(QProcess::execute(QStringLiteral("setsid"), QStringList{QStringLiteral("--fork")} + server), 0);
#endif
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

// Where the system names no owner (wine reports 0 for every listener), a listener gets the token
// only after answering a fresh challenge with the token's HMAC; the challenge itself carries no
// token. Known owners still decide alone.
TEST_F(AgentListenerTest, AListenerWithoutANamedOwnerMustProveItKnowsTheToken)
{
    const QString token = runTask(AgentLocalSecrets::authToken());
    ASSERT_FALSE(token.isEmpty());
    const long self = process_tools::currentProcessId();
    const long stranger = process_tools::parentProcessId(self).value_or(1);
    struct Case {
        const char *name;
        const char *mode;
        std::vector<long> owners;
        bool trusted;
        bool challenged;
    };
    const Case cases[] = {
        {"right proof", "right", {0}, true, true},
        {"right proof beside our own listener", "right", {0, self}, true, true},
        {"no proof", "none", {0}, false, true},
        {"garbage proof", "garbage", {0}, false, true},
        {"challenge echoed", "echo", {0}, false, true},
        {"proof under another token", "wrongToken", {0}, false, true},
        {"proof of an old challenge", "replayed", {0}, false, true},
        // A named owner that is not ours is refused before anything is asked.
        {"right proof beside a stranger", "right", {0, stranger}, false, false},
    };
    for (const Case &c : cases) {
        const std::string label = c.name;
        QFile::remove(log());
        QProcess server;
        server.start(QStringLiteral("node"), {QStringLiteral("-e"), QString::fromLatin1(kProvingServer),
                                              QString::number(m_options.port), log(), QString::fromLatin1(c.mode), token});
        ASSERT_TRUE(server.waitForStarted(5000)) << label;
        ASSERT_TRUE(waitForFile(log(), "LISTENING")) << label;

        WorkbenchAgentOptions options = m_options;
        options.portSweep = [owners = c.owners](int) { return owners; };
        WorkbenchAgentService service(options);
        EXPECT_EQ(runTask(service.isAgentAlive()), c.trusted) << label;
        if (c.trusted) {
            EXPECT_EQ(runTask(service.startSession(Json::object(), QStringLiteral("tiktok"))).sessionId, QStringLiteral("s1"));
        } else {
            try {
                runTask(service.startSession(Json{{"merchantToken", "m-secret"}}, QStringLiteral("tiktok")));
                ADD_FAILURE() << label << ": the session started on a stranger";
            } catch (const WorkbenchAgentServiceException &error) {
                EXPECT_TRUE(error.message().contains(QString::number(m_options.port))) << label;
            }
            // The ensure's port sweep then sees only owner 0: it must kill nothing, least of all
            // this process's group.
            if (c.owners == std::vector<long>{0})
                EXPECT_FALSE(runTask(service.ensureAgentAlive())) << label;
        }

        const QList<QJsonObject> requests = loggedRequests(log());
        QStringList challenges;
        bool tokenSent = false;
        for (const QJsonObject &r : requests) {
            if (!r.value("challenge").isNull()) {
                challenges << r.value("challenge").toString();
                // The question carries no credential and asks for nothing but health.
                EXPECT_TRUE(r.value("authorization").isNull()) << label;
                EXPECT_EQ(r.value("url").toString(), QStringLiteral("/health")) << label;
            }
            tokenSent = tokenSent || r.value("authorization").toString() == QStringLiteral("Bearer ") + token;
        }
        EXPECT_EQ(tokenSent, c.trusted) << label << "\n" << readAll(log()).constData();
        if (!c.trusted) {
            for (const QJsonObject &r : requests)
                EXPECT_FALSE(r.value("challenge").isNull()) << label << ": a stranger was sent " << r.value("url").toString().toStdString();
        }
        EXPECT_EQ(!challenges.isEmpty(), c.challenged) << label;
        const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
        for (const QString &challenge : challenges)
            EXPECT_TRUE(hex64.match(challenge).hasMatch()) << label << ": " << challenge.toStdString();
        EXPECT_EQ(QSet<QString>(challenges.begin(), challenges.end()).size(), challenges.size()) << label << ": a challenge repeated";

        server.kill();
        server.waitForFinished(5000);
    }
}

// A listener the sweep cannot pin on a process is somebody, not nobody: it must prove itself
// like any listener of unknown owner.
TEST_F(AgentListenerTest, AListenerNoProcessVisiblyHoldsIsNotTakenForNobody)
{
    QProcess holder;
    holder.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kHeldByNobody), QString::number(m_options.port)});
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("READY"));
    EXPECT_EQ(process_tools::pidsListeningOnPort(m_options.port), std::vector<long>{0});

    // Nobody answers: keep the wait short.
    m_options.receiveTimeout = std::chrono::milliseconds(400);
    WorkbenchAgentService service(m_options);
    EXPECT_FALSE(runTask(service.isAgentAlive()));
    EXPECT_FALSE(runTask(service.isAgentReadyForClient()));

    holder.write("done\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    const QByteArray received = holder.readAllStandardOutput();
    EXPECT_TRUE(received.contains("X-Agent-Challenge: ")) << received.constData();
    EXPECT_FALSE(received.toLower().contains("authorization")) << received.constData();
}

TEST(ProcessTools, ParentsAndDescendants)
{
    const long self = process_tools::currentProcessId();
    EXPECT_TRUE(process_tools::isSelfOrDescendant(self));
    const auto parent = process_tools::parentProcessId(self);
#ifdef Q_OS_WIN
    // Under wine the program's parent is the launcher on the Linux side, which Windows' process
    // list does not hold (or holds under a reused id): no parent is the right answer then.
    if (!test_processes::underWine())
        ASSERT_TRUE(parent.has_value());
    if (parent)
        EXPECT_FALSE(process_tools::isSelfOrDescendant(*parent));
#else
    ASSERT_TRUE(parent.has_value());
    EXPECT_FALSE(process_tools::isSelfOrDescendant(*parent));
    EXPECT_EQ(*parent, long(::getppid()));
#endif
    EXPECT_FALSE(process_tools::parentProcessId(-5).has_value());
    const auto sleeper = agent_fixture::startHolder("idle");
    ASSERT_TRUE(sleeper);
    EXPECT_TRUE(process_tools::isSelfOrDescendant(long(sleeper->processId())));
    EXPECT_EQ(process_tools::parentProcessId(long(sleeper->processId())), self);
    sleeper->kill();
    sleeper->waitForFinished(5000);
}
