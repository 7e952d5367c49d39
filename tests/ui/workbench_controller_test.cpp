// The workbench's controller without its screen, against the merchant-backend stand-in and the
// scripted agent: closing and stopping while the start is still under way, and telling a replayed
// event from a new one.

#include "pages/workbench_page/workbench_controller.h"
#include "pages/workbench_page/workbench_log_model.h"
#include "utils/error_hooks.h"
#include "workbench_agent_suite.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <functional>

namespace {

class WorkbenchControllerTest : public WorkbenchAgentSuite<WorkbenchControllerTest> {
protected:
    void closeScreen() override
    {
        if (!m_controller)
            return;
        m_controller->close();
        EXPECT_TRUE(waitUntilGone(20000));
    }

    // The controller deletes itself once its session is stopped (later, from the event loop, which
    // a test's waiting does not count as).
    bool waitUntilGone(int timeoutMs)
    {
        return waitUntil(
            [this] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !m_controller;
            },
            timeoutMs);
    }

    WorkbenchController *start(const QString &platform, Json options, WorkbenchPageOptions pageOptions)
    {
        m_controller = new WorkbenchController(platform, std::move(options), std::move(pageOptions));
        startDetached(m_controller->_initSession());
        return m_controller;
    }
    WorkbenchController *start(const QString &platform, Json options)
    {
        return start(platform, std::move(options), pageOptions());
    }

public:
    using WorkbenchAgentSuite::requests;

protected:

    // Between the cases of a table: the controller closed, the agent gone, a fresh script.
    void nextCase()
    {
        closeScreen();
        sendRequest(agentUrl(), "POST", QStringLiteral("/__control/exit"));
        EXPECT_TRUE(waitUntil([this] { return !agentAnswers(); }, 5000));
        clearFaults();
        setScript(Json::object());
    }

    QList<Json> stops() const { return requests("POST", "/api/session/stop"); }
    static QString reasonOf(const Json &request) { return json_read::text(json_read::objectOrEmpty(request, "body"), "reason"); }
    static QString sessionOf(const Json &request)
    {
        return json_read::text(json_read::objectOrEmpty(request, "body"), "sessionId");
    }
    static QDateTime timeOf(const Json &request)
    {
        return QDateTime::fromString(json_read::text(request, "time"), Qt::ISODateWithMs);
    }

    QPointer<WorkbenchController> m_controller;
};

const Json kBinding = {{"bindFlow", "lianlian_payout"}};

} // namespace

// The reviewer's case: the start answers after the screen closed. The session must be stopped
// with the closing reason once its id is known, however late that is.
TEST_F(WorkbenchControllerTest, ClosingDuringTheStartStopsTheSessionOnceItsIdIsKnown)
{
    struct Case {
        const char *what;
        Json script;
        std::chrono::milliseconds receiveTimeout;
        // What the agent has received when the screen closes.
        QString closeAfter;
        QString expectedSession; // empty: whichever the start made
    };
    const Case cases[] = {
        {"the start answers 1.5 s after the close",
         {{"routes", {{"POST /api/session/start", {{{"delayMs", 1500}}}}}}}, std::chrono::milliseconds(15000),
         QStringLiteral("/api/session/start"), QString()},
        {"the session exists and its log is on the way",
         {{"routes", {{"GET /api/session/logs", {{{"delayMs", 3000}}}}}}}, std::chrono::milliseconds(15000),
         QStringLiteral("/api/session/logs"), QString()},
        {"the agent made the session but its answer never comes",
         {{"session", {{"sessionId", "made-by-the-start"}, {"platform", "TikTok"}}},
          {"routes", {{"POST /api/session/start", {{{"hang", true}}}}}}},
         std::chrono::milliseconds(1500), QStringLiteral("/api/session/start"), QStringLiteral("made-by-the-start")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setScript(c.script);
        WorkbenchPageOptions options = pageOptions();
        options.agent.receiveTimeout = c.receiveTimeout;
        start(QStringLiteral("TikTok"), kBinding, options);
        const QString method = c.closeAfter.endsWith(QLatin1String("logs")) ? QStringLiteral("GET") : QStringLiteral("POST");
        ASSERT_TRUE(waitUntil([&] { return !requests(method, c.closeAfter).isEmpty(); }, 20000));
        const QDateTime closedAt = QDateTime::currentDateTimeUtc();
        m_controller->close();

        ASSERT_TRUE(waitUntil([this] { return !stops().isEmpty(); }, 10000));
        const Json first = stops().first();
        EXPECT_EQ(reasonOf(first), QStringLiteral("workbench_closed"));
        if (!c.expectedSession.isEmpty())
            EXPECT_EQ(sessionOf(first), c.expectedSession);
        else
            EXPECT_FALSE(sessionOf(first).isEmpty());
        // A known id is stopped at once, not after what was still under way.
        if (c.closeAfter.endsWith(QLatin1String("logs")))
            EXPECT_LT(closedAt.msecsTo(timeOf(first)), 1000);
        EXPECT_TRUE(waitUntilGone(10000));
        nextCase();
    }
}

// "停止任务" while the start is still under way cancels it, and stops the session once it exists.
TEST_F(WorkbenchControllerTest, StopDuringTheStartCancelsItAndStopsTheSessionOnceItExists)
{
    struct Case {
        const char *what;
        std::function<void(WorkbenchControllerTest &)> arrange;
        std::function<bool(WorkbenchControllerTest &)> underWay;
        bool sessionMade;
    };
    const Case cases[] = {
        {"while the merchant data syncs",
         [](WorkbenchControllerTest &) {
             addFault(R"({"method": "GET", "path": "/api/account/profile", "times": 1, "delayMs": 1500})");
         },
         [](WorkbenchControllerTest &) { return true; }, false},
        {"while the start's answer is out",
         [](WorkbenchControllerTest &t) {
             t.setScript({{"routes", {{"POST /api/session/start", {{{"delayMs", 1500}}}}}}});
         },
         [](WorkbenchControllerTest &t) { return !t.requests("POST", "/api/session/start").isEmpty(); }, true},
        {"while the log is fetched",
         [](WorkbenchControllerTest &t) {
             t.setScript({{"routes", {{"GET /api/session/logs", {{{"delayMs", 1500}}}}}}});
         },
         [](WorkbenchControllerTest &t) { return !t.requests("GET", "/api/session/logs").isEmpty(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(*this);
        WorkbenchController *controller = start(QStringLiteral("TikTok"), kBinding);
        ASSERT_TRUE(waitUntil([&] { return c.underWay(*this); }, 20000));
        ASSERT_TRUE(controller->isStarting());
        runTask(controller->_onStop());
        EXPECT_EQ(controller->status(), WorkbenchSessionStatus::stopped);
        EXPECT_FALSE(controller->isLoading());
        EXPECT_EQ(controller->hintText(), QStringLiteral("任务已停止。"));

        ASSERT_TRUE(waitUntil([controller] { return !controller->isStarting(); }, 10000));
        EXPECT_EQ(controller->status(), WorkbenchSessionStatus::stopped);
        EXPECT_FALSE(controller->isBusy());
        if (c.sessionMade) {
            ASSERT_TRUE(waitUntil([this] { return !stops().isEmpty(); }, 5000));
            EXPECT_EQ(reasonOf(stops().first()), WorkbenchAgentService::defaultStopReason());
            EXPECT_EQ(sessionOf(stops().first()), controller->sessionId());
        } else {
            // The start never went on to the agent.
            QTest::qWait(300);
            EXPECT_FALSE(agentAnswers());
            EXPECT_TRUE(controller->sessionId().isEmpty());
        }
        // Nothing the cancelled start would have done afterwards.
        EXPECT_TRUE(requests("POST", "/api/session/resume").isEmpty());
        nextCase();
    }
}

// Replays are events equal in every part; two events in one millisecond with the same text but
// different payloads are two events.
TEST_F(WorkbenchControllerTest, OnlyAnEventEqualInEveryPartCountsAsReplayed)
{
    WorkbenchController *controller = start(QStringLiteral("Shopee"), Json::object());
    ASSERT_TRUE(waitUntil([controller] { return !controller->sessionId().isEmpty() && !controller->isLoading(); }, 20000));
    ASSERT_TRUE(waitForEventSocket(controller->sessionId()));
    controller->logModel()->flush();
    const int rows = controller->logModel()->rowCount();

    const auto sites = [](const char *status) {
        Json list = Json::array();
        list.push_back({{"siteCode", "SG"}, {"status", status}});
        return Json{{"siteStatuses", list}};
    };
    const Json base = {{"event", "site.status_changed"}, {"timestamp", "2026-12-19T10:00:00.123Z"},
                       {"message", "站点状态更新"}, {"level", "INFO"}};
    Json opening = base, approved = base, warned = base;
    opening["payload"] = sites("opening");
    approved["payload"] = sites("approved");
    warned["payload"] = sites("approved");
    warned["level"] = "WARN";
    // opening, approved, approved again (a replay), approved as a warning.
    emitEvent({{"events", {opening, approved, approved, warned}}});

    ASSERT_TRUE(waitUntil([&] {
        controller->logModel()->flush();
        return controller->logModel()->rowCount() >= rows + 3;
    }));
    QTest::qWait(300);
    controller->logModel()->flush();
    EXPECT_EQ(controller->logModel()->rowCount(), rows + 3);
    ASSERT_EQ(controller->siteStatuses().size(), 1);
    EXPECT_EQ(controller->siteStatuses().first().status, QStringLiteral("approved"));
}

// The agent's events are newer than an answer that was already on its way: a session that
// finished or failed while a resume was being answered stays finished or failed, whether the
// resume came from an entry mode chosen beforehand or from the user's choice on the screen, and
// whether the agent took the resume before the end (its answer says running) or refused it after.
TEST_F(WorkbenchControllerTest, AnEndThatArrivesWhileAResumeIsAnsweredIsKept)
{
    struct Case {
        const char *what;
        bool chosenBeforehand;
        bool agentTookIt;
        Json event;
        WorkbenchSessionStatus expected;
        QString error;
    };
    const Json completed = {{"event", "session.completed"}, {"level", "SUCCESS"}, {"message", "完成"}};
    const Json failed = {{"event", "session.failed"}, {"level", "ERROR"}, {"message", "失败"},
                         {"payload", {{"error", "登录失败"}}}};
    const Case cases[] = {
        {"chosen beforehand, taken, then completed", true, true, completed, WorkbenchSessionStatus::success, {}},
        {"chosen beforehand, taken, then failed", true, true, failed, WorkbenchSessionStatus::failed,
         QStringLiteral("登录失败")},
        {"chosen beforehand, completed, then refused", true, false, completed, WorkbenchSessionStatus::success, {}},
        {"chosen beforehand, failed, then refused", true, false, failed, WorkbenchSessionStatus::failed,
         QStringLiteral("登录失败")},
        {"chosen on the screen, taken, then completed", false, true, completed, WorkbenchSessionStatus::success, {}},
        {"chosen on the screen, failed, then refused", false, false, failed, WorkbenchSessionStatus::failed,
         QStringLiteral("登录失败")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Json answer = {{"delayMs", 1500}};
        if (c.agentTookIt)
            answer["raw"] = R"({"code": 0, "message": "ok", "data": {"status": "running"}})";
        setScript({{"routes", {{"POST /api/session/resume", {answer}}}}});
        const Json options = c.chosenBeforehand ? Json{{"entryMode", "login"}} : Json::object();
        WorkbenchController *controller = start(QStringLiteral("Shopee"), options);
        if (!c.chosenBeforehand) {
            ASSERT_TRUE(waitUntil([controller] { return !controller->isStarting() && !controller->sessionId().isEmpty(); }, 20000));
            startDetached(controller->_handleEntrySelection(QStringLiteral("login")));
        }
        ASSERT_TRUE(waitUntil([this] { return !requests("POST", "/api/session/resume").isEmpty(); }, 20000));
        ASSERT_TRUE(waitForEventSocket(controller->sessionId()));
        emitEvent(c.event);
        ASSERT_TRUE(waitUntil([&] { return controller->status() == c.expected; }, 10000));
        // The resume's answer lands after the event.
        ASSERT_TRUE(waitUntil([controller] { return !controller->isStarting() && !controller->isBusy(); }, 10000));
        QTest::qWait(100);
        EXPECT_EQ(controller->status(), c.expected);
        if (c.error.isEmpty()) {
            EXPECT_FALSE(controller->lastError());
        } else {
            ASSERT_TRUE(controller->lastError());
            EXPECT_EQ(*controller->lastError(), c.error);
        }
        nextCase();
    }
}

// The same for the refresh the user asks for: an answer read before an event that ended the
// session does not undo it; with no event meanwhile the answer is what the screen shows.
TEST_F(WorkbenchControllerTest, ARefreshAnsweredAfterAnEndKeepsTheEnd)
{
    WorkbenchController *controller = start(QStringLiteral("TikTok"), kBinding);
    ASSERT_TRUE(waitUntil([controller] { return !controller->isStarting() && !controller->sessionId().isEmpty(); }, 20000));
    ASSERT_TRUE(waitForEventSocket(controller->sessionId()));

    // Nothing meanwhile: the agent's word is taken.
    // The running agent takes a new script over its control route.
    const auto answering = [this](Json answer) {
        const Json script = {{"routes", {{"GET /api/session/current", Json::array({std::move(answer)})}}}};
        sendRequest(agentUrl(), "PUT", QStringLiteral("/__control/script"), QByteArray::fromStdString(script.dump()));
    };
    answering({{"data", Json{{"status", "waiting_user"}}}});
    runTask(controller->_onRefreshStatus());
    EXPECT_EQ(controller->status(), WorkbenchSessionStatus::waitingUser);

    answering({{"delayMs", 1200}, {"data", Json{{"status", "running"}}}});
    const auto asked = requests("GET", "/api/session/current").size();
    startDetached(controller->_onRefreshStatus());
    ASSERT_TRUE(waitUntil([&] { return requests("GET", "/api/session/current").size() > asked; }, 10000));
    emitEvent({{"event", "session.completed"}, {"level", "SUCCESS"}, {"message", "完成"}});
    ASSERT_TRUE(waitUntil([controller] { return controller->status() == WorkbenchSessionStatus::success; }, 10000));
    QTest::qWait(1800); // the refresh's answer, read before the end, lands now
    EXPECT_EQ(controller->status(), WorkbenchSessionStatus::success);
    nextCase();
}
