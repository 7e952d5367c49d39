// The workbench screen against the merchant-backend stand-in and the scripted agent, which the
// screen launches itself in the agent's place: the start sequence, the event table, the actions,
// the choices, failures, closing, and the window arrangement in the host's real window.

#include "components/ant_button.h"
#include "config/app_config.h"
#include "host_window.h"
#include "pages/workbench_page/workbench_cards.h"
#include "pages/workbench_page/workbench_log_model.h"
#include "pages/workbench_page/workbench_log_view.h"
#include "pages/workbench_page/workbench_page.h"
#include "pages/workbench_page/workbench_status_widgets.h"
#include "pages/workbench_page/workbench_window_arranger.h"
#include "pages/workbench_page/workbench_window_layout.h"
#include "services/agent_profile_sync.h"
#include "services/app_install_paths.h"
#include "services/device_login_service.h"
#include "services/storage_service.h"
#include "services/window_service.h"
#include "support/merchant_backend_sim.h"
#include "support/signed_in_merchant.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "window_channel.h"
#include "workbench_agent_suite.h"

#include "engine/messenger.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Whether the screen shows `widget` once its pending changes are drawn.
bool shown(QWidget *widget)
{
    // Callers may pass a card or button the screen has not created; that counts as not shown.
    if (!widget)
        return false;
    // The page draws its changes later, in one go. Walking up from the widget to its page and
    // flushing there keeps a check from seeing the state before the last event.
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *page = qobject_cast<WorkbenchPage *>(w))
            page->flushView();
    // Judged relative to the window, so a hidden parent counts but the state of the window itself
    // does not.
    return widget->isVisibleTo(widget->window());
}

// UTC with milliseconds, counted from now; isoIn(10) is ten minutes ahead. It returns std::string
// so that it can go straight into a Json value.
std::string isoIn(int minutes) { return QDateTime::currentDateTimeUtc().addSecs(minutes * 60).toString(Qt::ISODateWithMs).toStdString(); }

// Adds the screen itself to the shared suite, which supplies the agent, its script, the recorded
// requests and the emitted events used below. The suite reaches the screen through closeScreen(),
// so the page must stay in m_page and nowhere else.
class WorkbenchPageTest : public WorkbenchAgentSuite<WorkbenchPageTest> {
protected:
    void closeScreen() override { m_page.reset(); }

    // The new page is built before the old one is released, so a test that opens several in turn
    // resets m_page first, or two screens would exist for a moment. Window arrangement is off
    // unless asked for.
    WorkbenchPage *open(const QString &platform, Json options, bool arrange = false)
    {
        m_page = std::make_unique<WorkbenchPage>(platform, QStringLiteral("工作台"), std::move(options),
                                                 pageOptions(arrange));
        m_page->resize(384, 1000);
        m_page->show();
        return m_page.get();
    }

    // Opens the screen and waits until the session runs on it with its log shown.
    WorkbenchPage *openRunning(const QString &platform, Json options)
    {
        // EXPECT is used here rather than ASSERT because googletest's fatal checks can only return
        // from a void function. After a time-out the test goes on with the page as it is.
        WorkbenchPage *page = open(platform, std::move(options));
        EXPECT_TRUE(waitUntil([page] { return !page->sessionId().isEmpty() && !page->isLoading(); }, 20000))
            << (page->lastError() ? page->lastError()->toStdString() : std::string("(no error)"));
        // A running session is not enough: events a test emits next travel over the socket, which
        // has to be open to carry them.
        EXPECT_TRUE(waitForEventSocket(page->sessionId()));
        return page;
    }

public:
    std::unique_ptr<WorkbenchPage> m_page;
};

// The host's window with its channel, the window service pointed at it for the test's length.
struct HostedWindow {
    // The order of the members matters: the channel holds pointers to the messenger and the
    // window, so it is declared last and destroyed first.
    engine::LocalMessenger messenger;
    HostWindow window;
    WindowChannel channel{&messenger, &window};

    HostedWindow()
    {
        WindowService::attach(&messenger);
        // An ordinary position and size, so that docking and the later maximising are visible
        // changes.
        window.setGeometry(20, 20, 700, 500);
        window.show();
    }
    ~HostedWindow()
    {
        // Takes the page out of the window while the service is still attached. Only then is the
        // service detached, before the messenger it points to is destroyed along with the members.
        window.setContent(new QLabel);
        WindowService::attach(nullptr);
    }
};


} // namespace

TEST_F(WorkbenchPageTest, StartsFollowsWaitsContinuesAndStopsWhenClosed)
{
    // The agent asks for the user right after the start, before the screen's socket is open.
    // The first step is known only from the session (its event came before the socket opened);
    // the hand-off arrives on the socket without an index.
    Json waiting = workbenchStepEvent("session.waiting_user", "TIKTOK_PAYOUT_AUTHORIZE", "在左侧完成连连授权",
                             {{"startedAt", isoIn(0)}, {"timeoutAt", isoIn(10)}});
    // The delay moves the hand-off past the opening of the socket, while the step event, which has
    // no delay, comes too early to be received there.
    waiting["delayMs"] = 1500;
    setScript({{"routes",
                {{"POST /api/session/start",
                  {{{"events",
                     {workbenchStepEvent("step.started", "OPEN_SELLER", "打开卖家中心", {{"stepIndex", 1}, {"stepTotal", 4}}),
                      waiting}}}}}}}});
    const Json options = {{"bindFlow", "lianlian_payout"}, {"registrationEmail", "boss@example.com"}};
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), options);

    // The options must reach the agent exactly as the screen was given them, nothing added and
    // nothing lost.
    const Json start = lastBody("POST", "/api/session/start");
    EXPECT_EQ(json_read::text(start, "platform"), QStringLiteral("TikTok"));
    EXPECT_EQ(json_read::objectOrEmpty(start, "options"), options);

    // On a time-out the status number and the hint are printed, which usually says where the
    // sequence stopped.
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::waitingUser; }))
        << int(page->status()) << ' ' << page->controller()->hintText().toStdString();
    // Fatal, because the optional is dereferenced on the next line.
    ASSERT_TRUE(page->controller()->currentStep());
    EXPECT_EQ(page->controller()->currentStep()->stepCode, QStringLiteral("TIKTOK_PAYOUT_AUTHORIZE"));
    // The waiting event named no index: the step before it gave 1 of 4.
    EXPECT_TRUE(shown(page->stepCard()));
    page->flushView();
    // Proves that the index and total survive an event that leaves them out. The bar counts in
    // thousandths: 1 of 4 is 250.
    EXPECT_EQ(page->stepCard()->progressLabel()->text(), QStringLiteral("第 1 / 4 步"));
    EXPECT_EQ(page->stepCard()->progressBar()->value(), 250);
    // By now slightly less than ten minutes remain, and the text must still say 10 rather than
    // drop to 9.
    EXPECT_EQ(page->stepCard()->timeLimitLabel()->text(),
              QStringLiteral("请在约 10 分钟内完成，超时会自动结束本次流程。"));
    EXPECT_EQ(page->controller()->hintText(), QStringLiteral("在左侧完成连连授权"));
    EXPECT_TRUE(shown(page->continueButton()));
    EXPECT_TRUE(shown(page->stopButton()));
    EXPECT_FALSE(shown(page->homeButton()));
    // Rows wait in the model's queue until a drain, so they are flushed before being counted.
    page->logView()->model()->flush();
    // A lower bound, since the screen may log lines of its own besides the three named here.
    EXPECT_GE(page->logView()->model()->rowCount(), 3); // started, step, waiting

    page->continueButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !requests("POST", "/api/session/resume").isEmpty(); }));
    // Continuing sends the original options again, not just the session's id.
    EXPECT_EQ(json_read::objectOrEmpty(lastBody("POST", "/api/session/resume"), "options"), options);
    // The status can turn before the request has finished, so the test also waits until the
    // controller is no longer busy.
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running && !page->controller()->isBusy(); }));

    // Closing stops the session with its own reason first; the client's own stop follows.
    const QString id = page->sessionId();
    // Destroying the page is what closes it here. The id was copied beforehand because the page
    // cannot be asked any more.
    m_page.reset();
    // Waits for both requests, so that stops[0] is certain to be the earlier one, with the
    // screen's own reason.
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/stop").size() >= 2; }));
    const QList<Json> stops = requests("POST", "/api/session/stop");
    EXPECT_EQ(json_read::text(json_read::objectOrEmpty(stops[0], "body"), "reason"), QStringLiteral("workbench_closed"));
    EXPECT_EQ(json_read::text(json_read::objectOrEmpty(stops[0], "body"), "sessionId"), id);
}

TEST_F(WorkbenchPageTest, EventsChangeTheScreenAsTheyArrive)
{
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
    const QString defaultRetry = QStringLiteral("流程执行失败。请点击「重新开始」再试一次；若多次失败请联系客服，并提供下方日志。");
    struct Case {
        const char *what;
        Json event;
        WorkbenchSessionStatus status;
        std::optional<QString> lastError;
        bool retryable;
        // Empty means that the button's text is not checked, as in the last case, where the button
        // is hidden.
        QString retryText;
        QString hint;
    };
    // The cases run in this order on one page, each starting from what the one before left behind.
    // The last depends on that: it shows a retry clearing the error and the retryable mark of the
    // third.
    const Case cases[] = {
        {"a failure without payload takes the event's message",
         {{"event", "session.failed"}, {"level", "ERROR"}, {"message", "页面加载失败"}, {"payload", nullptr}},
         WorkbenchSessionStatus::failed, QStringLiteral("页面加载失败"), false, QStringLiteral("重新开始"), defaultRetry},
        {"a page time-out reads as one",
         {{"event", "session.failed"}, {"level", "ERROR"}, {"message", "失败"},
          {"payload", {{"error", "  Timeout 30000ms exceeded  "}, {"retryable", false}}}},
         WorkbenchSessionStatus::failed, QStringLiteral("Timeout 30000ms exceeded"), false, QStringLiteral("重新开始"),
         QStringLiteral("等待页面响应超时，可能是网络较慢，或页面停在需要人工处理的环节。请点击「重新开始」再试一次。")},
        {"a retryable step is named",
         {{"event", "session.failed"}, {"level", "ERROR"}, {"message", "失败"},
          {"payload", {{"error", "上传失败"}, {"retryable", true}, {"retryMode", "current_step"},
                       {"retryStepName", "上传营业执照"}}}},
         WorkbenchSessionStatus::failed, QStringLiteral("上传失败"), true, QStringLiteral("重试当前步骤"),
         QStringLiteral("「上传营业执照」执行失败。请确认左侧页面状态后点击「重试当前步骤」，系统会从这个大步骤继续。")},
        {"retrying clears the failure",
         {{"event", "session.retrying"}, {"level", "INFO"}, {"message", "重试"}, {"payload", Json::object()}},
         WorkbenchSessionStatus::running, std::nullopt, false, QString(),
         QStringLiteral("浏览器窗口位于左侧 80%，工作台占据右侧 20%。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Shown and queued rows are added up, so the count does not depend on whether the drain
        // timer has fired in between.
        const int rows = page->logView()->model()->rowCount() + page->logView()->model()->pendingCount();
        emitEvent(c.event);
        // The status alone would not do: it stays failed from one case to the next, and the wait
        // would end before the new event had arrived. The error text tells them apart.
        ASSERT_TRUE(waitUntil([&] { return page->status() == c.status && page->lastError() == c.lastError; }))
            << (page->lastError() ? page->lastError()->toStdString() : "(none)");
        // Retryable comes from the payload. An event without a payload, as in the first case,
        // counts as not retryable and offers a fresh start.
        EXPECT_EQ(page->controller()->isRetryable(), c.retryable);
        EXPECT_EQ(shown(page->retryButton()), c.status == WorkbenchSessionStatus::failed);
        page->flushView();
        if (!c.retryText.isEmpty())
            EXPECT_EQ(page->retryButton()->text(), c.retryText);
        // Among these cases, stop is offered only while the session runs, and the retry button
        // only after a failure, so the two are never shown together.
        EXPECT_EQ(shown(page->stopButton()), c.status == WorkbenchSessionStatus::running);
        EXPECT_EQ(page->controller()->hintText(), c.hint);
        // Exactly one row for each event: neither lost nor written twice.
        EXPECT_EQ(page->logView()->model()->rowCount() + page->logView()->model()->pendingCount(), rows + 1);
    }

    // Sites arrive in any order and are shown by code; page texts stay plain.
    Json sites = Json::array();
    // The list is deliberately awkward: out of order, with a status that has no text of its own
    // here ("queued" reads as not started), markup in a message and a bare number, which is
    // skipped. Two sites remain, MY before SG.
    sites.push_back({{"siteCode", "SG"}, {"status", "approved"}});
    sites.push_back({{"siteCode", "MY"}, {"status", "queued"}, {"message", "<b>排队</b>"}});
    sites.push_back(7);
    Json siteEvent = {{"event", "site.status_changed"}, {"level", "INFO"}, {"message", "站点"}};
    siteEvent["payload"] = {{"siteStatuses", sites}};
    emitEvent(siteEvent);
    ASSERT_TRUE(waitUntil([page] { return page->controller()->siteStatuses().size() == 2; }));
    page->flushView();
    const QList<WorkbenchSiteChip *> chips = page->sitePanel()->chips();
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0]->text(), QStringLiteral("MY 未开始"));
    EXPECT_EQ(chips[1]->text(), QStringLiteral("SG 已通过"));
    // The page's message appears in the tooltip as characters; a tag in it must not be rendered.
    EXPECT_TRUE(chips[0]->toolTip().contains(QStringLiteral("&lt;b&gt;排队&lt;/b&gt;")));
    EXPECT_TRUE(shown(page->sitePanel()));
}

TEST_F(WorkbenchPageTest, RetryInPlaceThenStartAfresh)
{
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
    const QString first = page->sessionId();
    // This payload allows a retry of the current step, which makes the button call the agent's
    // retry route instead of starting over.
    emitEvent({{"event", "session.failed"}, {"level", "ERROR"}, {"message", "失败"},
          {"payload", {{"error", "上传失败"}, {"retryable", true}, {"retryMode", "current_step"}, {"retryStepName", "上传"}}}});
    ASSERT_TRUE(waitUntil([page] { return page->controller()->isRetryable(); }));
    page->retryButton()->click();
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running && !page->controller()->isBusy(); }));
    // One retry request and an unchanged id together show that the session went on and was not
    // replaced.
    EXPECT_EQ(requests("POST", "/api/session/retry").size(), 1);
    EXPECT_EQ(page->sessionId(), first);

    // No payload this time, so there is nothing to retry in place, and the same button now means a
    // new start.
    emitEvent({{"event", "session.failed"}, {"level", "ERROR"}, {"message", "验证码错误"}, {"payload", nullptr}});
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::failed; }));
    page->flushView();
    EXPECT_EQ(page->retryButton()->text(), QStringLiteral("重新开始"));
    page->retryButton()->click();
    // The first of the two starts is the one made when the screen opened.
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/start").size() == 2; }));
    // An id that merely differs from the first could be the empty one between two sessions, so the
    // test also asks for a non-empty id and the end of loading.
    ASSERT_TRUE(waitUntil([page, first] { return !page->sessionId().isEmpty() && page->sessionId() != first && !page->isLoading(); }));
    EXPECT_EQ(page->status(), WorkbenchSessionStatus::running);
    EXPECT_FALSE(page->lastError());
    // The old session's rows went with it.
    page->logView()->model()->flush();
    // The failure text stands for the old session: if any row still carries it, the log was not
    // emptied on the restart.
    for (int row = 0; row < page->logView()->model()->rowCount(); ++row)
        EXPECT_NE(page->logView()->model()->index(row).data(WorkbenchLogModel::MessageRole).toString(),
                  QStringLiteral("验证码错误"));
}

TEST_F(WorkbenchPageTest, FailedStartsOfferAFreshStartInsteadOfAStop)
{
    struct Case {
        const char *what;
        // Gets the fixture, so each case can break a different link in the chain: the merchant
        // backend, the installation or the agent.
        std::function<void(WorkbenchPageTest &)> arrange;
        // Only the beginning is compared, because what follows can carry details of the particular
        // failure.
        QString errorStart;
    };
    const Case cases[] = {
        {"merchant sync refused",
         [](WorkbenchPageTest &) {
             // "times": 1 makes the backend refuse a single profile request, which is enough to
             // end the start before any automation runs.
             sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                         R"({"method": "GET", "path": "/api/account/profile", "times": 1, "status": 500, "message": "资料服务维护中"})");
         },
         QStringLiteral("同步 ERP 资料失败，未启动自动化：")},
        {"no agent installed",
         [](WorkbenchPageTest &t) {
             // Points the lookup at a subfolder without an agent. The cleanup at the end of the
             // loop puts the real directory back.
             AppInstallPaths::setExecutableDirectoryOverride(QDir(t.m_install.path()).filePath(QStringLiteral("empty")));
         },
         QStringLiteral("未在安装目录找到 agent")},
        {"an agent that refuses the token", [](WorkbenchPageTest &t) { t.setScript({{"auth", "refuse"}}); },
         QStringLiteral("未授权：Agent 令牌无效")},
        {"an agent that answers garbage", [](WorkbenchPageTest &t) { t.setScript({{"auth", "garbage"}}); },
         QStringLiteral("未授权：Agent 令牌无效")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fault has to be in place before the screen opens, since opening it begins the start
        // sequence.
        c.arrange(*this);
        WorkbenchPage *page = open(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
        ASSERT_TRUE(waitUntil([page] { return page->controller()->hasStartFailed(); }, 40000));
        EXPECT_FALSE(page->isLoading());
        // Fatal, because the error is dereferenced in the checks that follow.
        ASSERT_TRUE(page->lastError());
        EXPECT_TRUE(page->lastError()->startsWith(c.errorStart)) << page->lastError()->toStdString();
        EXPECT_EQ(page->controller()->hintText(), *page->lastError());
        EXPECT_TRUE(page->sessionId().isEmpty());
        // Without a session there is nothing to stop; the user gets a new start or the way home
        // instead.
        EXPECT_FALSE(shown(page->stopButton()));
        EXPECT_TRUE(shown(page->retryButton()));
        page->flushView();
        EXPECT_EQ(page->retryButton()->text(), QStringLiteral("重新开始"));
        EXPECT_TRUE(shown(page->homeButton()));
        // The screen goes first, then its agent. Waiting until the agent no longer answers keeps
        // the next case from meeting the old process with the old script.
        m_page.reset();
        sendRequest(agentUrl(), "POST", QStringLiteral("/__control/exit"));
        ASSERT_TRUE(waitUntil([this] { return !agentAnswers(); }, 5000));
        // From here everything a case may have changed is undone: the faults, the directory and
        // the script. A new kind of case has to add its own reset here.
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        AppInstallPaths::setExecutableDirectoryOverride(m_bin);
        setScript(Json::object());
    }
}

TEST_F(WorkbenchPageTest, EntryChoiceSendsItsOptionsAndNothingMore)
{
    struct Case {
        const char *platform;
        const char *stepCode;
        // What the settings give as the password page; it may be empty. It is separate from the
        // address in the screen's options, which is already out of date.
        QString passwordPage;
        QString title;
        // Compared as a whole, so one additional key fails the case. Shopee sends the mode alone
        // even though a page is set, OpenAcct adds the page, and OpenAcct without a page leaves
        // the key out.
        Json sent;
    };
    const Case cases[] = {
        {"Shopee", "SHOPEE_SELECT_ENTRY_MODE", QStringLiteral("http://x/signup"), QStringLiteral("请选择进入方式"),
         {{"entryMode", "signup"}}},
        {"OpenAcct", "OPENACCT_SELECT_ENTRY_MODE", QStringLiteral("http://x/signup"), QStringLiteral("请选择进入方式"),
         {{"entryMode", "signup"}, {"passwordPageUrl", "http://x/signup"}}},
        {"OpenAcct", "OPENACCT_SELECT_ENTRY_MODE", QString(), QStringLiteral("请选择进入方式"), {{"entryMode", "signup"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.passwordPage.toStdString());
        // Set before the screen opens, like the script, so that the screen starts with this case's
        // settings.
        m_entryPages.passwordPageUrl = c.passwordPage;
        setScript({{"routes",
                    {{"POST /api/session/start",
                      {{{"events", {workbenchStepEvent("session.waiting_user", c.stepCode, "选择登录或注册")}}}}}}}});
        // Opened with a transaction number and an old page address. Neither may turn up in the
        // resume request, whose options hold only what the choice itself adds.
        WorkbenchPage *page = openRunning(QString::fromLatin1(c.platform),
                                          {{"txnSeqno", "T1"}, {"passwordPageUrl", "http://old/page"}});
        ASSERT_TRUE(waitUntil([page] { return shown(page->entrySelector()); }));
        page->flushView();
        EXPECT_EQ(page->entrySelector()->title(), c.title);
        // While a choice is asked for, the selector takes the place of the step card.
        EXPECT_FALSE(shown(page->stepCard()));
        page->flushView();
        page->entrySelector()->signupButton()->click();
        ASSERT_TRUE(waitUntil([this] { return !requests("POST", "/api/session/resume").isEmpty(); }));
        EXPECT_EQ(json_read::objectOrEmpty(lastBody("POST", "/api/session/resume"), "options"), c.sent);
        // The entry mode and the working options are read only after the request is over, not
        // halfway through it.
        ASSERT_TRUE(waitUntil([page] { return !page->controller()->isBusy(); }));
        EXPECT_EQ(page->controller()->entryMode(), QStringLiteral("signup"));
        // The working options drop a page address the settings no longer give.
        EXPECT_EQ(page->controller()->sessionOptions().contains("passwordPageUrl"),
                  QString::fromLatin1(c.platform) == QLatin1String("OpenAcct") && !c.passwordPage.isEmpty());
        // Once the choice is accepted the question disappears.
        EXPECT_FALSE(shown(page->entrySelector()));
        m_page.reset();
        // The next case waits for a first resume request, which only means something if requests
        // from this case are no longer counted, so the agent is ended along with its screen.
        sendRequest(agentUrl(), "POST", QStringLiteral("/__control/exit"));
        ASSERT_TRUE(waitUntil([this] { return !agentAnswers(); }, 5000));
    }
}

TEST_F(WorkbenchPageTest, ResumeWithRetryWaitsOutRefusalsAndGivesUpAfterItsDeadline)
{
    // A preset entry mode resumes as soon as the session runs; two refusals are waited out.
    setScript({{"routes",
                {{"POST /api/session/resume",
                  {{{"times", 2}, {"status", 409}, {"message", "当前状态为 running，不允许继续"}}}}}}});
    // The mode is known from the beginning, so nobody has to click. Two refusals and one success
    // make the three requests expected below.
    WorkbenchPage *page = openRunning(QStringLiteral("Shopee"), {{"entryMode", "login"}});
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/resume").size() == 3; }));
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running; }));
    // Refusals that were followed by a success must leave no error behind.
    EXPECT_FALSE(page->lastError());

    // Refused for good: after five seconds the last refusal is the error the selector shows.
    sendRequest(agentUrl(), "PUT", QStringLiteral("/__control/script"),
                R"({"routes": {"POST /api/session/resume": [{"repeat": true, "status": 409, "message": "会话不存在"}]}})");
    // Started right before the call, so the time covers the whole span of attempts and not the
    // change of script.
    QElapsedTimer clock;
    clock.start();
    runTask(page->controller()->_handleEntrySelection(QStringLiteral("signup")));
    // A little under five seconds is accepted because coarse timers may fire early. The point is
    // that it did not give up at the first refusal.
    EXPECT_GE(clock.elapsed(), 4900);
    ASSERT_TRUE(page->lastError());
    // The agent's own words, not a general text about the deadline having passed.
    EXPECT_EQ(*page->lastError(), QStringLiteral("会话不存在"));
    // Giving up must also release the buttons, or the user could not choose again.
    EXPECT_FALSE(page->controller()->isBusy());
}

TEST_F(WorkbenchPageTest, WarehouseChoiceGoesToTheLiveSessionOnly)
{
    WorkbenchPage *page = openRunning(QStringLiteral("Lazada"), {{"flow", "shop_onboarding"}});
    // The step code is in lower case here and in capitals in the failure further down. The
    // selector belongs to the step in both spellings.
    emitEvent(workbenchStepEvent("step.started", "lazada_onboarding_store_information", "填写店铺信息"));
    ASSERT_TRUE(waitUntil([page] { return shown(page->warehouseSelector()); }));
    EXPECT_TRUE(shown(page->warehouseSelector()->noteLabel()));
    EXPECT_EQ(page->warehouseSelector()->noteLabel()->text(), QStringLiteral("请先选择云仓，再选择登录或注册。"));

    page->warehouseSelector()->unifiedChip()->click();
    // The choice goes through the start route, so this is the second start after the one that
    // opened the session. It carries only the warehouse and not the options the screen was opened
    // with.
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/start").size() == 2; }));
    EXPECT_EQ(json_read::objectOrEmpty(lastBody("POST", "/api/session/start"), "options"),
              Json({{"lazadaWarehouseMode", "unified"}}));
    EXPECT_EQ(page->controller()->warehouseMode(), QStringLiteral("unified"));
    page->flushView();
    // The warehouse already chosen cannot be clicked again, which avoids sending the same choice
    // twice.
    EXPECT_FALSE(page->warehouseSelector()->unifiedChip()->isEnabled());

    // After a failure a click must not start a new session; the choice still shows.
    Json failed = {{"event", "session.failed"}, {"level", "ERROR"}, {"message", "失败"}};
    // The failure names the warehouse step, so the selector remains on screen and can still be
    // clicked.
    failed["payload"] = {{"stepCode", "LAZADA_ONBOARDING_STORE_INFORMATION"}, {"stepName", "填写店铺信息"}};
    emitEvent(failed);
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::failed; }));
    page->flushView();
    page->warehouseSelector()->localChip()->click();
    // Nothing can be waited for when no request is expected; half a second gives an unwanted one
    // time to arrive.
    QTest::qWait(500);
    EXPECT_EQ(requests("POST", "/api/session/start").size(), 2);
    // The click still counts on the screen: the mode changes to local although nothing was sent.
    EXPECT_EQ(page->controller()->warehouseMode(), QStringLiteral("local"));
}

TEST_F(WorkbenchPageTest, ShopeeAuthorisationReturnsByItselfAfterSuccess)
{
    WorkbenchPage *page = openRunning(QStringLiteral("Shopee"), {{"authFlow", "shop_authorize"}});
    // Attached before the event is sent, so the request to close cannot slip by unseen.
    QSignalSpy closed(page, &WorkbenchPage::closeRequested);
    QElapsedTimer clock;
    clock.start();
    emitEvent({{"event", "session.completed"}, {"level", "INFO"}, {"message", "完成"}, {"payload", Json::object()}});
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }, 5000));
    // The screen leaves a completed flow readable for a moment before it closes. The bound is
    // below one second because timers may fire slightly early.
    EXPECT_GE(clock.elapsed(), 900);
    // The argument tells the receiver whether the flow succeeded; going back by hand sends false,
    // as the docking test shows.
    EXPECT_TRUE(closed.first().first().toBool());
    EXPECT_EQ(page->controller()->hintText(), QStringLiteral("流程完成，可返回主页。"));
}

TEST_F(WorkbenchPageTest, StoreOpeningTestFlowCallsNoAgent)
{
    // Uses open() and not openRunning(), which would wait in vain for a session id that never
    // comes in this flow.
    WorkbenchPage *page = open(QStringLiteral("TikTok"), {{"flow", "shop_onboarding_test"}});
    // Long enough for a start that should not happen to show itself, by an agent that answers or a
    // screen that is loading.
    QTest::qWait(800);
    EXPECT_FALSE(agentAnswers());
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->status(), WorkbenchSessionStatus::idle);
    page->logView()->model()->flush();
    // The single row explains the mode to the user. Any further row would mean that part of the
    // real sequence had run.
    ASSERT_EQ(page->logView()->model()->rowCount(), 1);
    EXPECT_EQ(page->logView()->model()->index(0).data(WorkbenchLogModel::MessageRole).toString(),
              QStringLiteral("当前为平台开店测试模式，暂未接入真实开店自动化流程。"));
    EXPECT_EQ(page->controller()->hintText(),
              QStringLiteral("当前为平台开店测试模式：仅验证按钮入口、页面跳转和工作台展示，暂未接入真实开店自动化流程。"));
}

// The arrangement against the host's window and its channel, and the browser placement's retries.
TEST_F(WorkbenchPageTest, DocksTheWindowRetriesTheBrowserAndRestoresOnce)
{
    // Declared first, so it outlives the other locals and takes the page out of the window when
    // the test ends.
    HostedWindow hosted;
    HostWindow &window = hosted.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QRect area = window.screen()->availableGeometry();
    const int width = area.width();
    // The agent reports the same work area as the real screen, so its placement of the browser and
    // the host's placement of the panel can be compared in one set of coordinates.
    setScript({{"workArea", {{"x", area.x()}, {"y", area.y()}, {"width", width}, {"height", area.height()}}},
               {"routes",
                {{"POST /api/window/layout", {{{"times", 3}, {"status", 409}, {"message", "浏览器窗口未就绪"}}}},
                 // An event lands while the windows are being arranged: the fetched log must keep it.
                 {"POST /api/session/start",
                  {{{"events", {{{"delayMs", 700}, {"event", "step.started"}, {"message", "排列窗口期间"},
                                 {"payload", Json::object()}}}}}}}}}});
    WorkbenchPageOptions pageOptions;
    // The screen gets options made by hand here, with arrangement left at its default, so the port
    // has to be set to reach the suite's agent. The short poll interval speeds up the test.
    pageOptions.agent.port = m_port;
    pageOptions.agent.pollInterval = std::chrono::milliseconds(100);
    auto *page = new WorkbenchPage(QStringLiteral("TikTok"), QStringLiteral("工作台"), {{"bindFlow", "lianlian_payout"}},
                                   pageOptions);
    // The window takes the page over, which is why it was made with plain new and is not kept in
    // m_page.
    window.setContent(page);
    ASSERT_TRUE(waitUntil([page] { return !page->sessionId().isEmpty() && !page->isLoading(); }, 25000));
    EXPECT_FALSE(page->lastError()) << page->lastError()->toStdString();

    // Three refusals, then two placements of the same rectangle: 250 + 500 + 750 ms apart.
    const QList<Json> layouts = requests("POST", "/api/window/layout");
    // Three refusals and two placements. The check is fatal because indexes up to 4 are read
    // below.
    ASSERT_GE(layouts.size(), 5);
    // Uses the time recorded with each request, so the pauses are measured at the agent and not by
    // this test's own waiting. The first and the fourth request should lie 250 + 500 + 750 = 1,500
    // ms apart.
    const auto at = [](const Json &r) { return QDateTime::fromString(json_read::text(r, "time"), Qt::ISODateWithMs); };
    QString times;
    for (const Json &r : layouts)
        times += json_read::text(r, "time") + QLatin1Char(' ');
    // Qt's coarse timers may fire up to 5 % early: 1,500 ms can come as 1,425.
    EXPECT_GE(at(layouts[0]).msecsTo(at(layouts[3])), 1425) << times.toStdString();
    // The expected widths come from the same split function the screen uses, so the test holds on
    // any screen width.
    const workbench_window_layout::Split split = workbench_window_layout::splitWidth(width);
    const Json placed = json_read::objectOrEmpty(layouts[3], "body");
    // The second placement must repeat the first to the letter, not work out a slightly different
    // rectangle.
    EXPECT_EQ(placed, json_read::objectOrEmpty(layouts[4], "body"));
    EXPECT_EQ(json_read::text(placed, "x"), QString::number(area.x()));
    // A few pixels of tolerance are allowed for rounding and window frames.
    EXPECT_NEAR(json_read::text(placed, "width").toInt(), split.browser, 4);
    // The panel begins where the browser ends, so the two neither overlap nor leave a visible gap.
    EXPECT_NEAR(window.frameGeometry().x() - area.x(), split.browser, 4);
    EXPECT_NEAR(window.frameGeometry().width(), split.panel, 4);
    // The panel may not stay above other windows once the docking is done.
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The bounds from before the docking are kept, because going back needs them.
    EXPECT_TRUE(page->arranger()->savedBounds().has_value());

    page->logView()->model()->flush();
    // The event came while the log was possibly being fetched and replaced, so any row may hold
    // it; the whole log is searched.
    bool kept = false;
    for (int row = 0; row < page->logView()->model()->rowCount(); ++row)
        kept = kept || page->logView()->model()->index(row).data(WorkbenchLogModel::MessageRole).toString()
                           == QStringLiteral("排列窗口期间");
    EXPECT_TRUE(kept);

    // Back twice: one restore, the window maximised again with the main window's minimum.
    QSignalSpy closed(page, &WorkbenchPage::closeRequested);
    // Two clicks in a row, as an impatient user makes them. Each is answered with a request to
    // close, while the window is restored a single time.
    page->backButton()->click();
    page->backButton()->click();
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 2; }, 5000));
    EXPECT_FALSE(closed.first().first().toBool());
    EXPECT_TRUE(page->arranger()->isRestored());
    // Maximising goes through the window system and is not immediate, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return window.isMaximized(); }, 3000));
    // The main window's minimum, cut to this screen when it is smaller.
    EXPECT_EQ(window.minimumSize(), QSize(1360, 860).boundedTo(area.size()) / window.devicePixelRatio());
}

TEST_F(WorkbenchPageTest, ADroppedSocketReconnectsAndEventsKeepComing)
{
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
    // Without an open socket to begin with, the wait for its loss would succeed before anything
    // had been dropped.
    ASSERT_TRUE(waitUntil([page] { return page->agent()->isEventSocketOpen(); }));
    sendRequest(agentUrl(), "POST", QStringLiteral("/__control/sockets/drop"), R"({"mode": "terminate"})");
    // The loss has to be seen first; otherwise the next wait could be satisfied by the old socket
    // that has not yet noticed the cut.
    ASSERT_TRUE(waitUntil([page] { return !page->agent()->isEventSocketOpen(); }, 3000));
    ASSERT_TRUE(waitUntil([page] { return page->agent()->isEventSocketOpen(); }, 8000));
    // An open socket is not the whole proof: an event sent over it must still change the screen.
    emitEvent(workbenchStepEvent("session.waiting_user", "TIKTOK_PAYOUT_AUTHORIZE", "在左侧完成连连授权"));
    EXPECT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::waitingUser; }));
}

TEST_F(WorkbenchPageTest, ABrowserThatNeverAppearsEndsTheDockingWithItsReason)
{
    HostedWindow hosted;
    HostWindow &window = hosted.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // "repeat" refuses every placement, unlike "times", which lets a later one through.
    setScript({{"routes",
                {{"POST /api/window/layout",
                  {{{"repeat", true}, {"status", 409}, {"message", "浏览器窗口未就绪"}}}}}}});
    WorkbenchPageOptions pageOptions;
    pageOptions.agent.port = m_port;
    pageOptions.agent.pollInterval = std::chrono::milliseconds(100);
    auto *page = new WorkbenchPage(QStringLiteral("OpenAcct"), QStringLiteral("工作台"),
                                   {{"entryMode", "login"}, {"txnSeqno", "T1"}}, pageOptions);
    window.setContent(page);
    // The screen is still retrying while there is no error, so the appearance of the error marks
    // the end of the attempts.
    ASSERT_TRUE(waitUntil([page] { return page->lastError().has_value(); }, 25000));
    EXPECT_EQ(*page->lastError(), QStringLiteral("8:2 分屏失败：WorkbenchAgentServiceException(浏览器窗口未就绪)"));
    // Six attempts, then no more; the panel keeps working and keep-on-top was never left on.
    EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }, 5000));
    // Counted only after loading has ended, so that an attempt made after the error would be
    // included and fail the test.
    EXPECT_EQ(requests("POST", "/api/window/layout").size(), 6);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// A socket that reconnects gets the session's recent events again: shown once, and an old
// status does not come back.
TEST_F(WorkbenchPageTest, ReplayedEventsAreShownOnceAndChangeNothing)
{
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
    Json waiting = workbenchStepEvent("session.waiting_user", "TIKTOK_PAYOUT_AUTHORIZE", "在左侧完成连连授权");
    // A fixed time makes the second sending identical to the first, which is how a replay looks to
    // the screen. The resumed event is stamped one second later and so is the newer of the two.
    waiting["timestamp"] = "2026-12-15T10:00:00.000Z";
    emitEvent(waiting);
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::waitingUser; }));
    emitEvent({{"event", "session.resumed"}, {"level", "INFO"}, {"message", "继续"}, {"timestamp", "2026-12-15T10:00:01.000Z"}});
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running; }));
    page->logView()->model()->flush();
    // Taken after both events have been shown; from here on the number may not change.
    const int rows = page->logView()->model()->rowCount();

    emitEvent(waiting);
    // The expected result is that nothing happens, so there is no condition to wait for. The pause
    // gives the repeat time to arrive.
    QTest::qWait(400);
    page->logView()->model()->flush();
    EXPECT_EQ(page->logView()->model()->rowCount(), rows);
    // Taking the old event at face value would put the screen back to waiting although the session
    // has moved on.
    EXPECT_EQ(page->status(), WorkbenchSessionStatus::running);
}

// The TikTok store opening offers its route at once: a choice made while the screen still syncs
// goes out with the session's start instead of waiting for a session to resume.
TEST_F(WorkbenchPageTest, AnEntryChoiceBeforeTheSessionGoesOutWithTheStart)
{
    // Holds the profile sync up for 1.5 seconds without failing it, which leaves room to choose a
    // route while the screen is still loading.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "GET", "path": "/api/account/profile", "times": 1, "delayMs": 1500})");
    WorkbenchPage *page = open(QStringLiteral("TikTok"), {{"flow", "shop_onboarding"}, {"registrationEmail", "a@b.c"}});
    // The short limit matters: the selector must come up during the sync and not only when the
    // session exists.
    ASSERT_TRUE(waitUntil([page] { return shown(page->entrySelector()); }, 3000));
    EXPECT_TRUE(page->isLoading());
    page->flushView();
    EXPECT_EQ(page->entrySelector()->title(), QStringLiteral("请选择开店路线"));
    page->flushView();
    page->entrySelector()->signupButton()->click();
    // Before there is a session the choice is merely remembered. No request is under way, so the
    // controller may not look busy.
    EXPECT_FALSE(page->controller()->isBusy());

    ASSERT_TRUE(waitUntil([page] { return !page->sessionId().isEmpty() && !page->isLoading(); }, 20000));
    // Reads the first start request, since the choice has to be in that one and not in a later
    // correction. value(0) gives an empty Json instead of failing when the list is empty.
    const Json start = json_read::objectOrEmpty(requests("POST", "/api/session/start").value(0), "body");
    const Json options = json_read::objectOrEmpty(start, "options");
    // One click sets two options: signup as the entry mode and register as the registration mode.
    EXPECT_EQ(json_read::text(options, "entryMode"), QStringLiteral("signup"));
    EXPECT_EQ(json_read::text(options, "registrationMode"), QStringLiteral("register"));
    // With the mode known the screen resumes the session it started, once.
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/resume").size() == 1; }));
    // The question was answered before the session began and must not be asked again.
    EXPECT_FALSE(shown(page->entrySelector()));
}

// A TikTok store opening whose start failed: the route chosen afterwards waits for the restart,
// the reason the start failed stays on screen, and "重新开始" carries the route.
TEST_F(WorkbenchPageTest, AnEntryChoiceAfterAFailedStartIsKeptForTheRestart)
{
    // Fails a single request, so the restart further down gets through the same sync without the
    // fault being removed.
    addFault(R"({"method": "GET", "path": "/api/account/profile", "times": 1, "status": 500, "message": "资料服务维护中"})");
    WorkbenchPage *page = open(QStringLiteral("TikTok"), {{"flow", "shop_onboarding"}, {"registrationEmail", "a@b.c"}});
    ASSERT_TRUE(waitUntil([page] { return page->controller()->hasStartFailed(); }, 20000));
    ASSERT_TRUE(page->lastError());
    // A copy, because later checks compare the screen with the text as it was before the choice.
    const QString cause = *page->lastError();
    EXPECT_TRUE(cause.startsWith(QStringLiteral("同步 ERP 资料失败，未启动自动化："))) << cause.toStdString();
    ASSERT_TRUE(shown(page->entrySelector()));

    QElapsedTimer clock;
    clock.start();
    runTask(page->controller()->_handleEntrySelection(QStringLiteral("signup")));
    // With no session to resume, the choice must return promptly and not spend the five seconds
    // that refused resumes are given.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(page->controller()->isBusy());
    EXPECT_EQ(page->lastError(), cause);
    // The route is held apart for the next start, ready to be merged into its options.
    EXPECT_EQ(page->controller()->keptEntryMode(), QStringLiteral("signup"));
    // The selector stays with the reason in red and the route pressed; the hint keeps the reason.
    ASSERT_TRUE(shown(page->entrySelector()));
    EXPECT_TRUE(page->entrySelector()->signupButton()->isChecked());
    EXPECT_FALSE(page->entrySelector()->loginButton()->isChecked());
    EXPECT_TRUE(shown(page->entrySelector()->errorLabel()));
    EXPECT_EQ(page->entrySelector()->errorLabel()->text(), cause);
    EXPECT_EQ(page->hintCard()->text(), cause);
    // The credential card follows the remembered route at once, before any session confirms it.
    EXPECT_EQ(page->credentialCard()->badgeLabel()->text(), QStringLiteral("仅注册"));

    ASSERT_TRUE(shown(page->retryButton()));
    EXPECT_EQ(page->retryButton()->text(), QStringLiteral("重新开始"));
    page->retryButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !requests("POST", "/api/session/start").isEmpty(); }, 20000));
    const Json options = json_read::objectOrEmpty(lastBody("POST", "/api/session/start"), "options");
    EXPECT_EQ(json_read::text(options, "entryMode"), QStringLiteral("signup"));
    EXPECT_EQ(json_read::text(options, "registrationMode"), QStringLiteral("register"));
    // The options the screen was opened with survive the failed start; the route is added to them
    // and does not replace them.
    EXPECT_EQ(json_read::text(options, "registrationEmail"), QStringLiteral("a@b.c"));
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/resume").size() == 1; }));
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running && !page->isLoading(); }));
    // After the restart the route is the session's actual entry mode and no longer just a
    // remembered one.
    EXPECT_EQ(page->controller()->entryMode(), QStringLiteral("signup"));
    EXPECT_FALSE(page->lastError());
    EXPECT_FALSE(shown(page->entrySelector()));
}

// A burst of events draws the screen once, changes the chips in place and leaves the focus where
// it was. The test flow starts nothing, so the events come straight from the test.
TEST(WorkbenchPageView, ABurstIsDrawnOnceInPlaceAndKeepsTheFocus)
{
    WorkbenchPageOptions options;
    // This is a plain TEST without the suite's window or agent, so no windows may be arranged.
    options.arrangeWindows = false;
    WorkbenchPage page(QStringLiteral("Shopee"), QStringLiteral("工作台"), {{"flow", "shop_onboarding_test"}}, options);
    page.resize(384, 900);
    page.show();
    page.activateWindow();
    // Qt reports a focus widget only for the active window, so the focus checks below depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    WorkbenchController *controller = page.controller();

    int n = 0;
    // Calls the controller directly, without a socket or the event loop. A burst therefore runs to
    // its end before the screen gets a chance to draw.
    const auto feed = [&](std::initializer_list<std::pair<const char *, const char *>> sites) {
        Json list = Json::array();
        for (const auto &[code, status] : sites)
            list.push_back({{"siteCode", code}, {"status", status}, {"message", "第 " + std::to_string(n) + " 次"}});
        WorkbenchLogItemModel event;
        // The time is the same for all events, so only the running number in the message and the
        // payload tells them apart.
        event.timestamp = QStringLiteral("2026-12-19T10:00:00.000Z");
        event.event = QStringLiteral("site.status_changed");
        event.message = QStringLiteral("站点 %1").arg(n);
        // The step index cycles from 1 to 5 with n, so each event in a burst changes what the step
        // card has to show.
        event.payload = Json{{"siteStatuses", list}, {"stepCode", "FILL"}, {"stepName", "填写资料 " + std::to_string(n)},
                             {"stepIndex", n % 5 + 1}, {"stepTotal", 5}};
        ++n;
        controller->_onEvent(event);
    };
    feed({{"SG", "opening"}, {"MY", "pending"}, {"TH", "pending"}});
    page.flushView();
    // Kept as pointers, so the later comparison shows whether the very same chips are still in use
    // and not just equal ones.
    const QList<WorkbenchSiteChip *> chips = page.sitePanel()->chips();
    ASSERT_EQ(chips.size(), 3);
    // The focus sits on a button that stays in place through the burst. Rebuilding the buttons
    // while drawing would lose it.
    page.stopButton()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), page.stopButton());

    // A thousand events that change no status are drawn together, a frame later.
    const int drawn = page.renderCount();
    for (int i = 0; i < 1000; ++i)
        feed({{"SG", i % 2 ? "approved" : "opening"}, {"MY", "waiting_review"}, {"TH", "rejected"}});
    // Control has not returned to the event loop yet, so no draw may have happened inside the
    // loop.
    EXPECT_EQ(page.renderCount(), drawn);
    // Lets the scheduled draw run, with enough time for a second one to show up if there were any.
    QTest::qWait(100);
    EXPECT_EQ(page.renderCount(), drawn + 1);

    // The same chips, showing the last event; the step card too.
    EXPECT_EQ(page.sitePanel()->chips(), chips);
    EXPECT_EQ(chips[0]->text(), QStringLiteral("MY 审核中"));
    // The last pass has i = 999, which is odd, so SG ends as approved. An earlier state here would
    // mean that the draw used old data.
    EXPECT_EQ(chips[1]->text(), QStringLiteral("SG 已通过"));
    EXPECT_EQ(chips[1]->color(), QColor(0x38, 0x9E, 0x0D));
    EXPECT_EQ(chips[2]->text(), QStringLiteral("TH 已驳回"));
    EXPECT_EQ(chips[2]->accessibleName(), QStringLiteral("TH 已驳回"));
    // The first feed used n = 0, so the thousand that follow run from 1 to 1000. The last gives
    // 1000 % 5 + 1 = 1, hence step 1 of 5.
    EXPECT_EQ(page.stepCard()->nameLabel()->text(), QStringLiteral("填写资料 1000"));
    EXPECT_EQ(page.stepCard()->progressLabel()->text(), QStringLiteral("第 1 / 5 步"));
    EXPECT_EQ(QApplication::focusWidget(), page.stopButton());

    // A new status brings its buttons at once.
    controller->_onStatusChange(WorkbenchSessionStatus::waitingUser);
    // There is no flushView() before this check, on purpose: a change of status is drawn
    // immediately and does not wait for the next frame.
    EXPECT_TRUE(page.continueButton()->isVisibleTo(&page));
    EXPECT_EQ(QApplication::focusWidget(), page.stopButton());

    // Only a site that comes or goes adds or removes a chip.
    feed({{"BR", "failed"}, {"SG", "approved"}, {"TH", "rejected"}});
    // This event leaves out MY and brings in BR, so one chip goes and one comes while the number
    // stays at three.
    page.flushView();
    const QList<WorkbenchSiteChip *> after = page.sitePanel()->chips();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0]->text(), QStringLiteral("BR 失败"));
    // SG and TH keep their chips although the order was worked out anew with BR in front. The old
    // pointer for MY is not used, since its chip may be gone.
    EXPECT_EQ(after[1], chips[1]);
    EXPECT_EQ(after[2], chips[2]);
}
