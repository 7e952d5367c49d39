#include "http_test_server.h"
#include "platform/process_tools.h"
#include "services/agent_local_secrets.h"
#include "services/agent_process_registry.h"
#include "services/app_install_paths.h"
#include "services/workbench_agent_service.h"
#include "support/agent_fixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using agent_fixture::waitFor;

namespace {

// Follows the prefix of an operation when the agent gave no message of its own, as in 停止会话失败 plus
// this text.
const QString kCheckAgent = QStringLiteral("，请检查 Agent 是否正在运行");

// Sends the body as it is, which allows the tests to answer with broken or empty content under a
// JSON content type.
ScriptedAnswer json(int status, const QByteArray &body)
{
    ScriptedAnswer a;
    a.status = status;
    a.headers = {{"Content-Type", "application/json"}};
    a.body = body;
    return a;
}

// The success envelope: the service takes an answer as good only if code is the number 0. The data
// is spliced in as raw text, so it must be valid JSON itself.
ScriptedAnswer ok(const QByteArray &data = "{}")
{
    return json(200, "{\"code\":0,\"data\":" + data + ",\"message\":\"ok\"}");
}

// A fake agent on one port: WebSocket upgrades go to the event socket server, every other
// request gets a scripted HTTP answer.
class FakeEventSocket {
public:
    // The socket server never listens on its own; it gets its connections from route, which is
    // what lets both protocols share one port.
    FakeEventSocket() : m_server(QStringLiteral("fake-agent"), QWebSocketServer::NonSecureMode)
    {
        // Port 0 lets the system pick a free port, which port() then reports to the tests.
        m_front.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_front, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_front.nextPendingConnection())
                route(socket);
        });
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied
            // completely.
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                // Path, authorization and client are appended together, so equal indexes in the
                // three lists belong to the same connection.
                m_paths << socket->requestUrl().path();
                m_authorizations << socket->request().rawHeader("Authorization");
                m_clients << socket;
                if (m_closeAtOnce)
                    socket->close();
            }
        });
    }
    int port() const { return m_front.serverPort(); }
    void send(const QString &text)
    {
        // Entries stay in the list after a client has gone; the pointer then becomes null or the
        // state is no longer connected, and both are skipped.
        for (QWebSocket *c : std::as_const(m_clients))
            if (c && c->state() == QAbstractSocket::ConnectedState)
                c->sendTextMessage(text);
    }
    // Stops new connections only; those already accepted are not closed by it.
    void stop() { m_front.close(); }

    // Guarded pointers, since a socket may be deleted while its entry stays in the list.
    QList<QPointer<QWebSocket>> m_clients;
    QStringList m_paths;
    QList<QByteArray> m_authorizations;
    QList<QByteArray> m_httpHeads;
    QList<QByteArray> m_httpBodies;
    // Read at the moment a socket is accepted, so it has to be set before the service connects.
    bool m_closeAtOnce = false;

private:
    void route(QTcpSocket *socket)
    {
        // Shared by the two handlers below, which outlive this call, so a local variable would not
        // do.
        auto handled = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, handled] {
            if (*handled)
                return;
            // Looking without consuming matters twice: the socket server must still find the whole
            // handshake in the socket, and a request arriving in pieces is seen from its start at
            // each signal.
            const QByteArray seen = socket->peek(64 * 1024);
            const qsizetype headEnd = seen.indexOf("\r\n\r\n");
            // The head is not complete yet; the next readyRead looks again.
            if (headEnd < 0)
                return;
            const QByteArray head = seen.left(headEnd);
            if (head.toLower().contains("upgrade: websocket")) {
                *handled = true;
                // This is the QObject call that drops the signal handlers, not a closing of the
                // connection. From here on the socket server alone may read from the socket.
                socket->disconnect();
                m_server.handleConnection(socket);
                return;
            }
            const qsizetype at = head.toLower().indexOf("content-length:");
            // The name with its colon is 15 characters long, which is where the value starts.
            // Lower-casing keeps the length, so the position found in the lowered copy also fits
            // the original; without the header the body counts as empty.
            const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // The 4 is the blank line between head and body. Until all of it has arrived nothing
            // is recorded, so m_httpBodies never holds a partial body.
            if (seen.size() < headEnd + 4 + length)
                return;
            *handled = true;
            socket->read(headEnd + 4 + length);
            m_httpHeads << head;
            m_httpBodies << seen.mid(headEnd + 4, length);
            // Every plain request gets the same success answer, which is enough for the stop
            // request sent by dispose.
            const QByteArray body = R"({"code":0,"data":{}})";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes only after the pending answer has been written.
            socket->disconnectFromHost();
        });
        // Covers a peer that leaves before its request was complete. An upgraded socket never gets
        // here, because its handlers were removed when it was handed over.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, handled] {
            if (!*handled)
                socket->deleteLater();
        });
    }

    QTcpServer m_front;
    QWebSocketServer m_server;
};

// Drops the result type, so that operations returning different things fit into one list of
// functions. The task is taken by value and lives in the coroutine frame until it has been
// awaited.
template<typename T>
QCoro::Task<void> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Provides the HTTP server, options with short waits and a fresh token. Each test builds its own
// service from m_options, so changes to the options must come before that.
class AgentSessionClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a valid root, the relative paths below could end up outside a temporary folder.
        ASSERT_TRUE(m_root.isValid());
        QDir().mkpath(m_root.filePath("home"));
        QDir().mkpath(m_root.filePath("bin"));
        // Has to happen before the token is requested at the end, or it would be read from or
        // written to the real home folder.
        m_home = std::make_unique<ScopedEnv>("HOME", m_root.filePath("home").toUtf8());
        // Nothing to launch: an auth recovery must not find the real agent of the source tree.
        m_cwd = std::make_unique<ScopedCwd>(m_root.filePath("bin"));
        AppInstallPaths::setExecutableDirectoryOverride(m_root.filePath("bin"));
        ASSERT_TRUE(m_http.isListening());
        m_options.port = m_http.serverPort();
        // Recovery polls and pauses; these values keep a failing recovery to fractions of a
        // second.
        m_options.pollInterval = 50ms;
        m_options.recoveryWait = 300ms;
        m_options.afterSweep = 10ms;
        m_options.afterShutdown = 10ms;
        // The fake agents listen in this process, which Windows names as their owner. Wine names
        // no owner (0), and the app would ask them for a proof they cannot give.
        if (test_processes::underWine())
            m_options.portSweep = [](int) { return std::vector<long>{process_tools::currentProcessId()}; };
        // Creates the token file and keeps its text, so tests can compare it with the
        // authorization header sent.
        m_token = runTask(AgentLocalSecrets::authToken());
    }
    void TearDown() override { AppInstallPaths::setExecutableDirectoryOverride(QString()); }

    // Replaces the token behind the service's back, as another process would.
    void writeToken(const QByteArray &token)
    {
        writeFile(AgentLocalSecrets::secretFolder() + "/" + AgentLocalSecrets::kTokenFileName, token);
    }
    QList<RecordedRequest> requestsTo(const QByteArray &path) const
    {
        QList<RecordedRequest> out;
        // Compares the part before the question mark only, so a query does not hide a request.
        for (const auto &r : m_http.requests())
            if (r.target.split('?').first() == path)
                out << r;
        return out;
    }

    // Declared first and therefore destroyed last, after the objects that refer to its folders.
    QTemporaryDir m_root;
    std::unique_ptr<ScopedEnv> m_home;
    std::unique_ptr<ScopedCwd> m_cwd;
    LoopbackHttpServer m_http;
    WorkbenchAgentOptions m_options;
    QString m_token;
};

// Turns the outcome of a task into text, so success, an agent failure and another application
// error can all be compared in one expectation. The marker around other errors keeps them from
// passing as agent messages; exceptions of any other type go through to the test.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const WorkbenchAgentServiceException &e) {
        return e.message();
    } catch (const AppException &e) {
        return QStringLiteral("<other: %1>").arg(e.toString());
    }
    return QStringLiteral("<no failure>");
}

} // namespace

TEST_F(AgentSessionClientTest, RequestsCarryTheTokenAndTheirBodies)
{
    // The answers mix good values with values of the wrong type, so one pass shows what is
    // converted, replaced by a default or dropped.
    m_http.setHandler([](const RecordedRequest &r) {
        if (r.target.startsWith("/api/session/logs"))
            return ok(R"({"items":[{"id":1,"timestamp":"t1","level":"step","event":"step.started","message":"打开页面","payload":{"stepIndex":1}},
                                   {"timestamp":"t2","level":"weird","event":"e","message":7,"payload":[1]}]})");
        if (r.target == "/api/display/primary-work-area")
            return ok(R"({"x":0.4,"y":-1.6,"width":1919.5,"height":1040})");
        // Used for the calls whose path has no branch of its own, including start, resume, retry,
        // stop and layout.
        return ok(R"({"sessionId":"s1","status":"WAITING_USER","retryable":"true","siteStatuses":[{"siteCode":"MY"},3,{"siteCode":"SG","status":"done","phase":2}],"currentStep":{"stepCode":"A","stepIndex":"2","stepTotal":"x"}})");
    });
    WorkbenchAgentService service(m_options);
    const auto session = runTask(service.startSession(Json{{"flow", "f"}}, QStringLiteral("tiktok")));
    EXPECT_EQ(session.sessionId, QStringLiteral("s1"));
    EXPECT_EQ(session.status, WorkbenchSessionStatus::waitingUser);
    EXPECT_FALSE(session.retryable); // only the boolean true counts
    // Three entries were sent; the bare number among them is dropped. An entry without a status
    // becomes "pending", and the numeric phase 2 becomes text.
    ASSERT_EQ(session.siteStatuses.size(), 2);
    EXPECT_EQ(session.siteStatuses[0].status, QStringLiteral("pending"));
    EXPECT_EQ(session.siteStatuses[1].phase, QStringLiteral("2"));
    ASSERT_TRUE(session.currentStep.has_value());
    // The text "2" is accepted as a number here, while "x" leaves stepTotal unset instead of
    // failing the whole session.
    EXPECT_EQ(session.currentStep->stepIndex, 2);
    EXPECT_FALSE(session.currentStep->stepTotal.has_value());

    runTask(service.resumeSession(QStringLiteral("s1")));
    runTask(service.retrySession(QStringLiteral("s1"), Json{{"k", 1}}));
    runTask(service.stopSession(QStringLiteral("s1")));
    runTask(service.layoutBrowserWindow(QStringLiteral("s1"), 1, 2, 300, 400));
    // The blank in the id is deliberate: it has to arrive encoded as %20 in the query.
    const auto logs = runTask(service.fetchLogs(QStringLiteral("s 1")));
    const auto area = runTask(service.fetchPrimaryWorkArea());

    const auto &reqs = m_http.requests();
    // One request per call and no more, so a healthy agent costs no additional health checks. The
    // indexes below rely on this order of calls.
    ASSERT_EQ(reqs.size(), 7);
    for (const auto &r : reqs)
        EXPECT_EQ(r.headers.value("authorization"), "Bearer " + m_token.toUtf8()) << r.target.toStdString();
    // The platform travels beside the options, and ids that were not given are sent as null
    // instead of being left out. Parsing both sides makes spacing irrelevant.
    EXPECT_EQ(Json::parse(reqs[0].body.toStdString()),
              Json::parse(R"({"platform":"tiktok","materialId":null,"operatorId":null,"options":{"flow":"f"}})"));
    EXPECT_EQ(Json::parse(reqs[1].body.toStdString()), Json::parse(R"({"sessionId":"s1"})"));
    EXPECT_EQ(Json::parse(reqs[2].body.toStdString()), Json::parse(R"({"sessionId":"s1","options":{"k":1}})"));
    EXPECT_EQ(Json::parse(reqs[3].body.toStdString()), Json::parse(R"({"sessionId":"s1","reason":"用户取消"})"));
    EXPECT_EQ(Json::parse(reqs[4].body.toStdString()), Json::parse(R"({"sessionId":"s1","x":1,"y":2,"width":300,"height":400})"));
    EXPECT_EQ(reqs[5].target, "/api/session/logs?sessionId=s%201&limit=100");

    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs[0].level, WorkbenchLogLevel::step);
    EXPECT_EQ(logs[0].payload, Json({{"stepIndex", 1}}));
    // An unknown level falls back to info, the number 7 becomes text, and an array is not accepted
    // as payload.
    EXPECT_EQ(logs[1].level, WorkbenchLogLevel::info);
    EXPECT_EQ(logs[1].message, QStringLiteral("7"));
    EXPECT_FALSE(logs[1].payload.has_value());
    // The origin (0.4, -1.6) becomes (0, -2) and the far corner (1920, 1038). QRect built from two
    // points takes the second as the inclusive bottom right corner.
    EXPECT_EQ(area.toRect(), QRect(QPoint(0, -2), QPoint(1920 + 0, 1040 - 2)));
}

TEST_F(AgentSessionClientTest, FailuresBecomeTheAgentMessageOrThePrefixedText)
{
    using Op = std::function<QCoro::Task<void>(WorkbenchAgentService &)>;
    // Pairs an operation with the Chinese prefix it must use; the prefix matters only when the
    // agent's answer supplies no message.
    struct OpCase {
        const char *name;
        Op run;
        QString prefix;
    };
    const QList<OpCase> ops = {
        {"current", [](auto &s) { return discard(s.getCurrentSession()); }, QStringLiteral("查询会话失败")},
        {"start", [](auto &s) { return discard(s.startSession(Json::object(), QStringLiteral("x"))); }, QStringLiteral("启动会话失败")},
        {"resume", [](auto &s) { return discard(s.resumeSession(QStringLiteral("s"))); }, QStringLiteral("继续会话失败")},
        {"retry", [](auto &s) { return discard(s.retrySession(QStringLiteral("s"))); }, QStringLiteral("重试当前步骤失败")},
        {"stop", [](auto &s) { return s.stopSession(QStringLiteral("s")); }, QStringLiteral("停止会话失败")},
        {"logs", [](auto &s) { return discard(s.fetchLogs(QStringLiteral("s"))); }, QStringLiteral("查询日志失败")},
        {"area", [](auto &s) { return discard(s.fetchPrimaryWorkArea()); }, QStringLiteral("读取主显示器工作区失败")},
        {"layout", [](auto &s) { return s.layoutBrowserWindow(QStringLiteral("s"), 0, 0, 1, 1); }, QStringLiteral("设置浏览器窗口布局失败")},
    };
    // The expected text is a function of the prefix, because some answers lead to the same text
    // for all operations and others to one per operation.
    struct AnswerCase {
        const char *name;
        std::optional<ScriptedAnswer> answer; // none: nothing listens
        std::function<QString(const QString &prefix)> expected;
    };
    // An answer with status 200 but no numeric code 0 gives its message or the general 请求失败,
    // without a prefix. A failing status gives its message too, but without one it falls back to
    // prefix plus hint, just like a refused connection. Every answer is tried with every
    // operation, 8 by 8.
    const QList<AnswerCase> answers = {
        {"refused", std::nullopt, [](const QString &p) { return p + kCheckAgent; }},
        {"code 1 without message", json(200, R"({"code":1,"data":{}})"), [](const QString &) { return QStringLiteral("请求失败"); }},
        {"code 1 with message", json(200, R"({"code":1,"message":"会话不存在"})"), [](const QString &) { return QStringLiteral("会话不存在"); }},
        {"code as text is no success", json(200, R"({"code":"0","data":{}})"), [](const QString &) { return QStringLiteral("请求失败"); }},
        {"not JSON", json(200, "<html>"), [](const QString &) { return QStringLiteral("请求失败"); }},
        {"500 with message", json(500, R"({"code":500,"message":"内部错误"})"), [](const QString &) { return QStringLiteral("内部错误"); }},
        {"500 with null message", json(500, R"({"code":500,"message":null})"), [](const QString &p) { return p + kCheckAgent; }},
        {"502 without body", json(502, ""), [](const QString &p) { return p + kCheckAgent; }},
    };
    for (const AnswerCase &ac : answers) {
        WorkbenchAgentOptions options = m_options;
        // Nobody listens on this port, so the connection is refused and the handler set below,
        // which would read the empty answer, is not reached.
        if (!ac.answer)
            options.port = agent_fixture::freePort();
        // Holds its own copy of the case. Health checks are answered with 503, so a recovery
        // started by an operation cannot mistake the server for a healthy agent.
        m_http.setHandler([ac](const RecordedRequest &r) {
            if (r.target == "/health")
                return json(503, "");
            return *ac.answer;
        });
        WorkbenchAgentService service(options);
        for (const OpCase &op : ops)
            EXPECT_EQ(failureOf(op.run(service)), ac.expected(op.prefix)) << ac.name << " / " << op.name;
    }
}

TEST_F(AgentSessionClientTest, MalformedPayloadsAreNotTakenForValues)
{
    // Three kinds of damage with three outcomes: a session without an id counts as no session, one
    // bad log item fails the list as an agent error, and a text coordinate is a format error.
    m_http.setHandler([](const RecordedRequest &r) {
        if (r.target.startsWith("/api/session/current"))
            return ok(R"({"status":"idle"})");
        if (r.target.startsWith("/api/session/logs"))
            return ok(R"({"items":[{"event":"a"},"junk"]})");
        return ok(R"({"x":1,"y":"2","width":3,"height":4})");
    });
    WorkbenchAgentService service(m_options);
    EXPECT_FALSE(runTask(service.getCurrentSession()).has_value());
    EXPECT_THROW(runTask(service.fetchLogs(QStringLiteral("s"))), WorkbenchAgentServiceException);
    // Spelled out instead of using EXPECT_THROW, since the test must tell two exception types
    // apart and look at the type name. The more particular handler comes first.
    try {
        runTask(service.fetchPrimaryWorkArea());
        ADD_FAILURE() << "a text coordinate was accepted";
    } catch (const WorkbenchAgentServiceException &) {
        ADD_FAILURE() << "a malformed work area is no agent failure";
    } catch (const AppException &e) {
        EXPECT_EQ(e.typeName(), QStringLiteral("FormatException"));
    }
}

TEST_F(AgentSessionClientTest, A401IsRepeatedOnceWithTheTokenReadAgain)
{
    // A well-formed token that differs from the one made in SetUp, so the two requests can be told
    // apart by their header.
    const QByteArray fresh = QByteArray(64, 'b');
    // The first request carries the old token, so the handler stores the new one and answers 401.
    // The repeat then succeeds only if the service reads the token file again instead of reusing
    // the old text.
    m_http.setHandler([&](const RecordedRequest &r) {
        if (r.headers.value("authorization") == "Bearer " + fresh)
            return ok(R"({"sessionId":"s9","status":"running"})");
        writeToken(fresh); // the app rewrote the token meanwhile
        return json(401, R"({"code":401,"message":"未授权"})");
    });
    WorkbenchAgentService service(m_options);
    const auto session = runTask(service.getCurrentSession());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->sessionId, QStringLiteral("s9"));
    const auto &reqs = m_http.requests();
    // Exactly one repeat, with the same method and target and only the authorization changed.
    ASSERT_EQ(reqs.size(), 2);
    EXPECT_EQ(reqs[0].headers.value("authorization"), "Bearer " + m_token.toUtf8());
    EXPECT_EQ(reqs[1].headers.value("authorization"), "Bearer " + fresh);
    EXPECT_EQ(reqs[1].target, reqs[0].target);
    EXPECT_EQ(reqs[1].method, reqs[0].method);
}

TEST_F(AgentSessionClientTest, ASecond401EndsOrdinaryCallsWithTheFirstAnswer)
{
    // Refuses everything, whatever token is sent.
    m_http.setHandler([](const RecordedRequest &) { return json(401, R"({"code":401,"message":"未授权：令牌无效"})"); });
    WorkbenchAgentService service(m_options);
    EXPECT_EQ(failureOf(service.stopSession(QStringLiteral("s"))), QStringLiteral("未授权：令牌无效"));
    // The original and one repeat. Stop must not go on to restart the agent, which is reserved for
    // starting a session.
    EXPECT_EQ(requestsTo("/api/session/stop").size(), 2);
    // An agent that answers but rejects the token is not ready for this client.
    EXPECT_FALSE(runTask(service.isAgentReadyForClient()));
}

TEST_F(AgentSessionClientTest, StartRecoversTheAgentAfterA401AndTriesOnceMore)
{
    // The number of start requests shows how far the service got: each attempt sends up to two,
    // the second with the token read again, and recovery allows one more attempt.
    struct Case {
        const char *name;
        bool healthAfterRestart;
        int startsBeforeSuccess; // 401s answered to start requests
        std::optional<QString> expectedFailure;
        int expectedStarts;
    };
    // In the first row two requests are refused, recovery works and the third succeeds. In the
    // second, recovery fails, so it ends after two. In the third, both attempts use up their two
    // requests, which makes four, and the first failure is reported.
    const Case cases[] = {
        {"recovered", true, 2, std::nullopt, 3},
        {"recovery fails: first failure", false, 2, QStringLiteral("未授权"), 2},
        {"still refused after recovery", true, 100, QStringLiteral("未授权"), 4},
    };
    for (const Case &tc : cases) {
        int starts = 0;
        m_http.setHandler([&](const RecordedRequest &r) {
            // Decides whether recovery ends well: 503 keeps the agent unhealthy until the
            // shortened waiting time is over.
            if (r.target == "/health")
                return tc.healthAfterRestart ? ok(R"({"status":"ok"})") : json(503, "");
            if (r.target == "/api/system/shutdown")
                return ok();
            // Counts only what is left after health and shutdown, so those requests do not disturb
            // the expected numbers. With a limit of 2, the third request is the first to succeed.
            if (++starts <= tc.startsBeforeSuccess)
                return json(401, R"({"code":401,"message":"未授权"})");
            return ok(R"({"sessionId":"s1","status":"running"})");
        });
        WorkbenchAgentService service(m_options);
        const QString failure = failureOf(service.startSession(Json::object(), QStringLiteral("lazada")));
        if (tc.expectedFailure)
            EXPECT_EQ(failure, *tc.expectedFailure) << tc.name;
        else
            EXPECT_EQ(failure, QStringLiteral("<no failure>")) << tc.name;
        EXPECT_EQ(starts, tc.expectedStarts) << tc.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Event socket

class AgentEventSocketTest : public AgentSessionClientTest {
protected:
    void SetUp() override
    {
        // Must run first, because it sets the port that is replaced on the next line.
        AgentSessionClientTest::SetUp();
        m_options.port = m_ws.port();
        // The attempt number is what the tests check; the 20 ms returned merely keep them quick.
        m_options.reconnectDelay = [this](int attempt) {
            m_delaysAsked << attempt;
            return std::chrono::milliseconds(20);
        };
    }
    FakeEventSocket m_ws;
    QList<int> m_delaysAsked;
};

TEST_F(AgentEventSocketTest, MessagesBecomeEventsAndSessionEventsAlsoStatuses)
{
    WorkbenchAgentService service(m_options);
    QList<WorkbenchLogItemModel> items;
    // Both signals write into this one list, so it shows their order relative to each other and
    // not just their number.
    QStringList order;
    QObject::connect(&service, &WorkbenchAgentService::eventReceived, [&](const WorkbenchLogItemModel &i) {
        items << i;
        order << QStringLiteral("event:") + i.event;
    });
    QObject::connect(&service, &WorkbenchAgentService::statusChanged,
                     [&](WorkbenchSessionStatus s) { order << QStringLiteral("status:%1").arg(int(s)); });
    service.connectWebSocket(QStringLiteral("abc-1"));
    // Messages sent before the socket is open would reach nobody.
    ASSERT_TRUE(waitFor([&] { return service.isEventSocketOpen(); }));
    EXPECT_EQ(m_ws.m_paths, QStringList{QStringLiteral("/ws/session/abc-1")});
    EXPECT_EQ(m_ws.m_authorizations.value(0), "Bearer " + m_token.toUtf8());

    // Text that is not JSON and JSON that is not an object are passed over without an event and
    // without closing the socket, as the following messages still arrive.
    m_ws.send(QStringLiteral("not json"));
    m_ws.send(QStringLiteral("[1,2]"));
    m_ws.send(QStringLiteral(R"({"event":"session.started","timestamp":"2024-01-01T00:00:00Z","level":"INFO","message":"开始"})"));
    m_ws.send(QStringLiteral(R"({"event":"step.started","level":"step","payload":{"stepIndex":1}})"));
    m_ws.send(QStringLiteral(R"({"event":"session.options_updated","payload":"x"})"));
    m_ws.send(QStringLiteral(R"({"event":"session.waiting_user","level":"WARN","message":"请登录"})"));
    m_ws.send(QStringLiteral(R"({"event":"session.completed"})"));
    ASSERT_TRUE(waitFor([&] { return items.size() >= 5; }));
    // The condition is never met, so this simply runs out its time limit while events are handled.
    // It gives surplus events a chance to show up before the exact count is checked.
    agent_fixture::waitFor([] { return false; }, 100); // nothing more arrives

    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].timestamp, QStringLiteral("2024-01-01T00:00:00Z"));
    EXPECT_EQ(items[0].message, QStringLiteral("开始"));
    EXPECT_EQ(items[1].message, QStringLiteral("step.started")); // no message: the event name
    EXPECT_EQ(items[1].level, WorkbenchLogLevel::step);
    EXPECT_FALSE(items[1].timestamp.isEmpty());                    // no timestamp: time of arrival
    EXPECT_TRUE(QDateTime::fromString(items[1].timestamp, Qt::ISODateWithMs).isValid());
    EXPECT_TRUE(items[1].payload.has_value());
    // The payload was the text "x", which is not an object and so counts as absent, while the
    // event itself is still delivered.
    EXPECT_FALSE(items[2].payload.has_value());
    // Each event comes before the status derived from it, and events about steps or options cause
    // no status at all.
    EXPECT_EQ(order, (QStringList{
                         QStringLiteral("event:session.started"), QStringLiteral("status:%1").arg(int(WorkbenchSessionStatus::running)),
                         QStringLiteral("event:step.started"),
                         QStringLiteral("event:session.options_updated"),
                         QStringLiteral("event:session.waiting_user"), QStringLiteral("status:%1").arg(int(WorkbenchSessionStatus::waitingUser)),
                         QStringLiteral("event:session.completed"), QStringLiteral("status:%1").arg(int(WorkbenchSessionStatus::success)),
                     }));
}

TEST_F(AgentEventSocketTest, EventToStatusTable)
{
    // Event names are matched with their exact case, so the upper-case one gives no status. No
    // status differs from idle here: it means that the current status stays.
    const std::pair<const char *, std::optional<WorkbenchSessionStatus>> cases[] = {
        {"session.started", WorkbenchSessionStatus::running},   {"session.resumed", WorkbenchSessionStatus::running},
        {"session.retrying", WorkbenchSessionStatus::running},  {"session.waiting_user", WorkbenchSessionStatus::waitingUser},
        {"session.completed", WorkbenchSessionStatus::success}, {"session.failed", WorkbenchSessionStatus::failed},
        {"session.stopped", WorkbenchSessionStatus::stopped},   {"session.artifacts", std::nullopt},
        {"step.started", std::nullopt},                         {"SESSION.STOPPED", std::nullopt},
    };
    for (const auto &[event, status] : cases)
        EXPECT_EQ(WorkbenchAgentService::_statusFromEvent(QString::fromLatin1(event)), status) << event;

    // Status text is matched regardless of case, and unknown or missing text means idle rather
    // than an error.
    const std::pair<std::optional<QString>, WorkbenchSessionStatus> texts[] = {
        {QStringLiteral("WAITING_USER"), WorkbenchSessionStatus::waitingUser}, {QStringLiteral("Failed"), WorkbenchSessionStatus::failed},
        {QStringLiteral("paused"), WorkbenchSessionStatus::idle}, {std::nullopt, WorkbenchSessionStatus::idle},
    };
    for (const auto &[text, status] : texts)
        EXPECT_EQ(workbenchSessionStatusFromString(text), status);
}

TEST_F(AgentEventSocketTest, AFailingSocketIsRetriedThreeTimesThenLeftClosed)
{
    // Done before connecting, so that no attempt succeeds; a success would start the count again.
    m_ws.stop(); // nothing listens any more
    WorkbenchAgentService service(m_options);
    service.connectWebSocket(QStringLiteral("s1"));
    ASSERT_TRUE(waitFor([&] { return m_delaysAsked.size() >= 3; }));
    // With delays of 20 ms, a fourth attempt would fall well within this pause and show up in the
    // list.
    agent_fixture::waitFor([] { return false; }, 300);
    EXPECT_EQ(m_delaysAsked, (QList<int>{1, 2, 3}));
    EXPECT_FALSE(service.isEventSocketOpen());
}

TEST_F(AgentEventSocketTest, DefaultReconnectDelaysAreTwoFourEightSeconds)
{
    // Fresh options on purpose, as the fixture has put its own delay function into m_options.
    WorkbenchAgentOptions defaults;
    EXPECT_FALSE(defaults.reconnectDelay); // so the service falls back to 2^n seconds
    EXPECT_EQ(WorkbenchAgentService::defaultReconnectDelay(1), 2000ms);
    EXPECT_EQ(WorkbenchAgentService::defaultReconnectDelay(2), 4000ms);
    EXPECT_EQ(WorkbenchAgentService::defaultReconnectDelay(3), 8000ms);
}

TEST_F(AgentEventSocketTest, EachSuccessfulConnectResetsTheCount)
{
    m_ws.m_closeAtOnce = true; // accepts, then hangs up: every connect succeeds once
    WorkbenchAgentService service(m_options);
    service.connectWebSocket(QStringLiteral("s1"));
    // A count that was never reset would allow the first connect and three retries, four in all,
    // so six connects can only be reached if each success resets it.
    ASSERT_TRUE(waitFor([&] { return m_ws.m_paths.size() >= 6; }));
    // Every delay is therefore asked for attempt 1, never for 2 or 3.
    EXPECT_TRUE(std::all_of(m_delaysAsked.begin(), m_delaysAsked.end(), [](int a) { return a == 1; }));
    service.disconnectWebSocket();
    // Taken after the disconnect, as the number of connects so far depends on timing.
    const int seen = m_ws.m_paths.size();
    agent_fixture::waitFor([] { return false; }, 200);
    EXPECT_LE(m_ws.m_paths.size(), seen + 1); // a handshake in flight may still land
}

TEST_F(AgentEventSocketTest, DisposeStopsTheSessionAndSilencesEverything)
{
    WorkbenchAgentService service(m_options);
    service.connectWebSocket(QStringLiteral("s1"));
    ASSERT_TRUE(waitFor([&] { return service.isEventSocketOpen(); }));
    int events = 0;
    // Connected only once the socket is open, so the counter reflects what happens around dispose.
    QObject::connect(&service, &WorkbenchAgentService::eventReceived, [&] { ++events; });

    service.dispose();
    // Sent after dispose on purpose: whether or not the client is still connected at this moment,
    // no event may come out of the service.
    m_ws.send(QStringLiteral(R"({"event":"session.stopped"})"));
    agent_fixture::waitFor([] { return false; }, 200);
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(m_delaysAsked.isEmpty()); // the closed socket is not reopened
    EXPECT_FALSE(service.isEventSocketOpen());
    // The stop request travels as plain HTTP to the same port and is sent without the test
    // awaiting it, so its arrival has to be waited for.
    ASSERT_TRUE(waitFor([&] { return !m_ws.m_httpHeads.isEmpty(); }));
    EXPECT_TRUE(m_ws.m_httpHeads[0].startsWith("POST /api/session/stop "));
    // Dispose stops the session it was connected to and gives the same reason as an explicit stop.
    EXPECT_EQ(Json::parse(m_ws.m_httpBodies[0].toStdString()), Json::parse(R"({"sessionId":"s1","reason":"用户取消"})"));
}
