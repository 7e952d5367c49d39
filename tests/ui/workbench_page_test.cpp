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
#include "support/agent_fixture.h"
#include "support/merchant_backend_sim.h"
#include "support/signed_in_merchant.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "window_channel.h"

#include "engine/messenger.h"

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

bool shown(QWidget *widget) { return widget && widget->isVisibleTo(widget->window()); }

std::string isoIn(int minutes) { return QDateTime::currentDateTimeUtc().addSecs(minutes * 60).toString(Qt::ISODateWithMs).toStdString(); }

class WorkbenchPageTest : public SuiteWithStandIn<WorkbenchPageTest, MerchantBackendSim> {
public:
    static QStringList standInArguments() { return {QStringLiteral("--control")}; }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_sim && s_sim->isRunning());
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        AgentProfileSync::setDataFolderForTests(QDir(m_agentData.path()).filePath(QStringLiteral("src/data")));
        signInAtStandIn(*s_sim, m_work.path(), m_documents.path());
        // The agent folder the app finds beside its executable runs the scripted agent.
        const QString bin = m_bin = QDir(m_install.path()).filePath(QStringLiteral("bin"));
        writeFile(bin + QStringLiteral("/agent/package.json"), R"({"name":"agent","type":"module","private":true})");
        writeFile(bin + QStringLiteral("/agent/src/index.js"),
                  "import '" + QUrl::fromLocalFile(QStringLiteral(VELTARO_SOURCE_DIR "/sim/scripted-agent/src/main.js"))
                                   .toString()
                                   .toUtf8()
                      + "';\n");
        AppInstallPaths::setExecutableDirectoryOverride(bin);
        m_port = agent_fixture::freePort();
        setScript(Json::object());
    }

    void TearDown() override
    {
        m_page.reset();
        sendRequest(agentUrl(), "POST", QStringLiteral("/__control/exit"));
        waitUntil([this] { return !agentAnswers(); }, 5000);
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        AppInstallPaths::setExecutableDirectoryOverride(QString());
        AgentProfileSync::setDataFolderForTests(std::nullopt);
        StorageService::resetInstance();
        AppConfig::resetForTests();
    }

    QUrl agentUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    bool agentAnswers() const { return sendRequest(agentUrl(), "GET", QStringLiteral("/health")).contains("ok"); }

public:
    // The script the next launched agent plays.
    void setScript(const Json &script)
    {
        const QString path = QDir(m_install.path()).filePath(QStringLiteral("script.json"));
        writeFile(path, QByteArray::fromStdString(script.dump()));
        m_scriptEnv.reset(); // it restores what it found, so the old one goes first
        m_scriptEnv = std::make_unique<ScopedEnv>("SCRIPTED_AGENT_SCRIPT", path.toUtf8());
    }

protected:

    WorkbenchPage *open(const QString &platform, Json options, bool arrange = false)
    {
        WorkbenchPageOptions pageOptions;
        pageOptions.agent.port = m_port;
        pageOptions.agent.startWait = std::chrono::milliseconds(15000);
        pageOptions.agent.recoveryWait = std::chrono::milliseconds(3000);
        pageOptions.agent.pollInterval = std::chrono::milliseconds(100);
        pageOptions.entryPages = m_entryPages;
        pageOptions.arrangeWindows = arrange;
        m_page = std::make_unique<WorkbenchPage>(platform, QStringLiteral("工作台"), std::move(options),
                                                 std::move(pageOptions));
        m_page->resize(384, 1000);
        m_page->show();
        return m_page.get();
    }

    // Opens the screen and waits until the session runs on it with its log shown.
    WorkbenchPage *openRunning(const QString &platform, Json options)
    {
        WorkbenchPage *page = open(platform, std::move(options));
        EXPECT_TRUE(waitUntil([page] { return !page->sessionId().isEmpty() && !page->isLoading(); }, 20000))
            << (page->lastError() ? page->lastError()->toStdString() : std::string("(no error)"));
        return page;
    }

    Json emitEvent(const Json &event)
    {
        return json_read::parse(sendRequest(agentUrl(), "POST", QStringLiteral("/__control/emit"),
                                            QByteArray::fromStdString(event.dump())))
            .value_or(Json::object());
    }

    // Requests the agent received on `path`, oldest first.
    QList<Json> requests(const QString &method, const QString &path) const
    {
        QList<Json> out;
        const auto answer = json_read::parse(sendRequest(agentUrl(), "GET", QStringLiteral("/__control/requests")));
        const Json data = answer ? json_read::objectOrEmpty(*answer, "data") : Json::object();
        for (const Json &item : json_read::listOrEmpty(data, "items"))
            if (json_read::text(item, "method") == method && json_read::text(item, "path") == path)
                out << item;
        return out;
    }
    Json lastBody(const QString &method, const QString &path) const
    {
        const QList<Json> all = requests(method, path);
        return all.isEmpty() ? Json() : json_read::objectOrEmpty(all.last(), "body");
    }

public:
    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_work;
    ScopedCwd m_cwd{m_work.path()};
    QTemporaryDir m_documents;
    QTemporaryDir m_agentData;
    QTemporaryDir m_install;
    std::unique_ptr<ScopedEnv> m_scriptEnv;
    QString m_bin;
    int m_port = 0;
    WorkbenchEntryPages m_entryPages{QStringLiteral("http://127.0.0.1:1/lianlian/signin"),
                                     QStringLiteral("http://127.0.0.1:1/lianlian/signup")};
    std::unique_ptr<WorkbenchPage> m_page;
};

// The host's window with its channel, the window service pointed at it for the test's length.
struct HostedWindow {
    engine::LocalMessenger messenger;
    HostWindow window;
    WindowChannel channel{&messenger, &window};

    HostedWindow()
    {
        WindowService::attach(&messenger);
        window.setGeometry(20, 20, 700, 500);
        window.show();
    }
    ~HostedWindow()
    {
        window.setContent(new QLabel);
        WindowService::attach(nullptr);
    }
};

Json stepEvent(const char *event, const char *code, const char *name, Json extra = Json::object())
{
    Json payload = {{"stepCode", code}, {"stepName", name}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        payload[it.key()] = it.value();
    return {{"event", event}, {"level", "STEP"}, {"message", name}, {"payload", payload}};
}

} // namespace

TEST_F(WorkbenchPageTest, StartsFollowsWaitsContinuesAndStopsWhenClosed)
{
    // The agent asks for the user right after the start, before the screen's socket is open.
    // The first step is known only from the session (its event came before the socket opened);
    // the hand-off arrives on the socket without an index.
    Json waiting = stepEvent("session.waiting_user", "TIKTOK_PAYOUT_AUTHORIZE", "在左侧完成连连授权",
                             {{"startedAt", isoIn(0)}, {"timeoutAt", isoIn(10)}});
    waiting["delayMs"] = 1500;
    setScript({{"routes",
                {{"POST /api/session/start",
                  {{{"events",
                     {stepEvent("step.started", "OPEN_SELLER", "打开卖家中心", {{"stepIndex", 1}, {"stepTotal", 4}}),
                      waiting}}}}}}}});
    const Json options = {{"bindFlow", "lianlian_payout"}, {"registrationEmail", "boss@example.com"}};
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), options);

    const Json start = lastBody("POST", "/api/session/start");
    EXPECT_EQ(json_read::text(start, "platform"), QStringLiteral("TikTok"));
    EXPECT_EQ(json_read::objectOrEmpty(start, "options"), options);

    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::waitingUser; }))
        << int(page->status()) << ' ' << page->hintText().toStdString();
    ASSERT_TRUE(page->currentStep());
    EXPECT_EQ(page->currentStep()->stepCode, QStringLiteral("TIKTOK_PAYOUT_AUTHORIZE"));
    // The waiting event named no index: the step before it gave 1 of 4.
    EXPECT_TRUE(shown(page->stepCard()));
    EXPECT_EQ(page->stepCard()->progressLabel()->text(), QStringLiteral("第 1 / 4 步"));
    EXPECT_EQ(page->stepCard()->progressBar()->value(), 250);
    EXPECT_EQ(page->stepCard()->timeLimitLabel()->text(),
              QStringLiteral("请在约 10 分钟内完成，超时会自动结束本次流程。"));
    EXPECT_EQ(page->hintText(), QStringLiteral("在左侧完成连连授权"));
    EXPECT_TRUE(shown(page->continueButton()));
    EXPECT_TRUE(shown(page->stopButton()));
    EXPECT_FALSE(shown(page->homeButton()));
    page->logView()->model()->flush();
    EXPECT_GE(page->logView()->model()->rowCount(), 3); // started, step, waiting

    page->continueButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !requests("POST", "/api/session/resume").isEmpty(); }));
    EXPECT_EQ(json_read::objectOrEmpty(lastBody("POST", "/api/session/resume"), "options"), options);
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running && !page->isBusy(); }));

    // Closing stops the session with its own reason first; the client's own stop follows.
    const QString id = page->sessionId();
    m_page.reset();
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
        QString retryText;
        QString hint;
    };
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
        const int rows = page->logView()->model()->rowCount() + page->logView()->model()->pendingCount();
        emitEvent(c.event);
        ASSERT_TRUE(waitUntil([&] { return page->status() == c.status && page->lastError() == c.lastError; }))
            << (page->lastError() ? page->lastError()->toStdString() : "(none)");
        EXPECT_EQ(page->isRetryable(), c.retryable);
        EXPECT_EQ(shown(page->retryButton()), c.status == WorkbenchSessionStatus::failed);
        if (!c.retryText.isEmpty())
            EXPECT_EQ(page->retryButton()->text(), c.retryText);
        EXPECT_EQ(shown(page->stopButton()), c.status == WorkbenchSessionStatus::running);
        EXPECT_EQ(page->hintText(), c.hint);
        EXPECT_EQ(page->logView()->model()->rowCount() + page->logView()->model()->pendingCount(), rows + 1);
    }

    // Sites arrive in any order and are shown by code; page texts stay plain.
    Json sites = Json::array();
    sites.push_back({{"siteCode", "SG"}, {"status", "approved"}});
    sites.push_back({{"siteCode", "MY"}, {"status", "queued"}, {"message", "<b>排队</b>"}});
    sites.push_back(7);
    Json siteEvent = {{"event", "site.status_changed"}, {"level", "INFO"}, {"message", "站点"}};
    siteEvent["payload"] = {{"siteStatuses", sites}};
    emitEvent(siteEvent);
    ASSERT_TRUE(waitUntil([page] { return page->siteStatuses().size() == 2; }));
    const QList<QLabel *> chips = page->sitePanel()->chips();
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0]->text(), QStringLiteral("MY 未开始"));
    EXPECT_EQ(chips[1]->text(), QStringLiteral("SG 已通过"));
    EXPECT_TRUE(chips[0]->toolTip().contains(QStringLiteral("&lt;b&gt;排队&lt;/b&gt;")));
    EXPECT_TRUE(shown(page->sitePanel()));
}

TEST_F(WorkbenchPageTest, RetryInPlaceThenStartAfresh)
{
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
    const QString first = page->sessionId();
    emitEvent({{"event", "session.failed"}, {"level", "ERROR"}, {"message", "失败"},
          {"payload", {{"error", "上传失败"}, {"retryable", true}, {"retryMode", "current_step"}, {"retryStepName", "上传"}}}});
    ASSERT_TRUE(waitUntil([page] { return page->isRetryable(); }));
    page->retryButton()->click();
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running && !page->isBusy(); }));
    EXPECT_EQ(requests("POST", "/api/session/retry").size(), 1);
    EXPECT_EQ(page->sessionId(), first);

    emitEvent({{"event", "session.failed"}, {"level", "ERROR"}, {"message", "验证码错误"}, {"payload", nullptr}});
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::failed; }));
    EXPECT_EQ(page->retryButton()->text(), QStringLiteral("重新开始"));
    page->retryButton()->click();
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/start").size() == 2; }));
    ASSERT_TRUE(waitUntil([page, first] { return !page->sessionId().isEmpty() && page->sessionId() != first && !page->isLoading(); }));
    EXPECT_EQ(page->status(), WorkbenchSessionStatus::running);
    EXPECT_FALSE(page->lastError());
    // The old session's rows went with it.
    page->logView()->model()->flush();
    for (int row = 0; row < page->logView()->model()->rowCount(); ++row)
        EXPECT_NE(page->logView()->model()->index(row).data(WorkbenchLogModel::MessageRole).toString(),
                  QStringLiteral("验证码错误"));
}

TEST_F(WorkbenchPageTest, FailedStartsOfferAFreshStartInsteadOfAStop)
{
    struct Case {
        const char *what;
        std::function<void(WorkbenchPageTest &)> arrange;
        QString errorStart;
    };
    const Case cases[] = {
        {"merchant sync refused",
         [](WorkbenchPageTest &) {
             sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                         R"({"method": "GET", "path": "/api/account/profile", "times": 1, "status": 500, "message": "资料服务维护中"})");
         },
         QStringLiteral("同步 ERP 资料失败，未启动自动化：")},
        {"no agent installed",
         [](WorkbenchPageTest &t) {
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
        c.arrange(*this);
        WorkbenchPage *page = open(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
        ASSERT_TRUE(waitUntil([page] { return page->hasStartFailed(); }, 40000));
        EXPECT_FALSE(page->isLoading());
        ASSERT_TRUE(page->lastError());
        EXPECT_TRUE(page->lastError()->startsWith(c.errorStart)) << page->lastError()->toStdString();
        EXPECT_EQ(page->hintText(), *page->lastError());
        EXPECT_TRUE(page->sessionId().isEmpty());
        EXPECT_FALSE(shown(page->stopButton()));
        EXPECT_TRUE(shown(page->retryButton()));
        EXPECT_EQ(page->retryButton()->text(), QStringLiteral("重新开始"));
        EXPECT_TRUE(shown(page->homeButton()));
        m_page.reset();
        sendRequest(agentUrl(), "POST", QStringLiteral("/__control/exit"));
        ASSERT_TRUE(waitUntil([this] { return !agentAnswers(); }, 5000));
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
        QString passwordPage;
        QString title;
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
        m_entryPages.passwordPageUrl = c.passwordPage;
        setScript({{"routes",
                    {{"POST /api/session/start",
                      {{{"events", {stepEvent("session.waiting_user", c.stepCode, "选择登录或注册")}}}}}}}});
        WorkbenchPage *page = openRunning(QString::fromLatin1(c.platform),
                                          {{"txnSeqno", "T1"}, {"passwordPageUrl", "http://old/page"}});
        ASSERT_TRUE(waitUntil([page] { return shown(page->entrySelector()); }));
        EXPECT_EQ(page->entrySelector()->title(), c.title);
        EXPECT_FALSE(shown(page->stepCard()));
        page->entrySelector()->signupButton()->click();
        ASSERT_TRUE(waitUntil([this] { return !requests("POST", "/api/session/resume").isEmpty(); }));
        EXPECT_EQ(json_read::objectOrEmpty(lastBody("POST", "/api/session/resume"), "options"), c.sent);
        ASSERT_TRUE(waitUntil([page] { return !page->isBusy(); }));
        EXPECT_EQ(page->entryMode(), QStringLiteral("signup"));
        // The working options drop a page address the settings no longer give.
        EXPECT_EQ(page->sessionOptions().contains("passwordPageUrl"),
                  QString::fromLatin1(c.platform) == QLatin1String("OpenAcct") && !c.passwordPage.isEmpty());
        EXPECT_FALSE(shown(page->entrySelector()));
        m_page.reset();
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
    WorkbenchPage *page = openRunning(QStringLiteral("Shopee"), {{"entryMode", "login"}});
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/resume").size() == 3; }));
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running; }));
    EXPECT_FALSE(page->lastError());

    // Refused for good: after five seconds the last refusal is the error the selector shows.
    sendRequest(agentUrl(), "PUT", QStringLiteral("/__control/script"),
                R"({"routes": {"POST /api/session/resume": [{"repeat": true, "status": 409, "message": "会话不存在"}]}})");
    QElapsedTimer clock;
    clock.start();
    runTask(page->_handleEntrySelection(QStringLiteral("signup")));
    EXPECT_GE(clock.elapsed(), 4900);
    ASSERT_TRUE(page->lastError());
    EXPECT_EQ(*page->lastError(), QStringLiteral("会话不存在"));
    EXPECT_FALSE(page->isBusy());
}

TEST_F(WorkbenchPageTest, WarehouseChoiceGoesToTheLiveSessionOnly)
{
    WorkbenchPage *page = openRunning(QStringLiteral("Lazada"), {{"flow", "shop_onboarding"}});
    emitEvent(stepEvent("step.started", "lazada_onboarding_store_information", "填写店铺信息"));
    ASSERT_TRUE(waitUntil([page] { return shown(page->warehouseSelector()); }));
    EXPECT_TRUE(shown(page->warehouseSelector()->noteLabel()));
    EXPECT_EQ(page->warehouseSelector()->noteLabel()->text(), QStringLiteral("请先选择云仓，再选择登录或注册。"));

    page->warehouseSelector()->unifiedChip()->click();
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/start").size() == 2; }));
    EXPECT_EQ(json_read::objectOrEmpty(lastBody("POST", "/api/session/start"), "options"),
              Json({{"lazadaWarehouseMode", "unified"}}));
    EXPECT_EQ(page->warehouseMode(), QStringLiteral("unified"));
    EXPECT_FALSE(page->warehouseSelector()->unifiedChip()->isEnabled());

    // After a failure a click must not start a new session; the choice still shows.
    Json failed = {{"event", "session.failed"}, {"level", "ERROR"}, {"message", "失败"}};
    failed["payload"] = {{"stepCode", "LAZADA_ONBOARDING_STORE_INFORMATION"}, {"stepName", "填写店铺信息"}};
    emitEvent(failed);
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::failed; }));
    page->warehouseSelector()->localChip()->click();
    QTest::qWait(500);
    EXPECT_EQ(requests("POST", "/api/session/start").size(), 2);
    EXPECT_EQ(page->warehouseMode(), QStringLiteral("local"));
}

TEST_F(WorkbenchPageTest, ShopeeAuthorisationReturnsByItselfAfterSuccess)
{
    WorkbenchPage *page = openRunning(QStringLiteral("Shopee"), {{"authFlow", "shop_authorize"}});
    QSignalSpy closed(page, &WorkbenchPage::closeRequested);
    QElapsedTimer clock;
    clock.start();
    emitEvent({{"event", "session.completed"}, {"level", "INFO"}, {"message", "完成"}, {"payload", Json::object()}});
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_TRUE(closed.first().first().toBool());
    EXPECT_EQ(page->hintText(), QStringLiteral("流程完成，可返回主页。"));
}

TEST_F(WorkbenchPageTest, StoreOpeningTestFlowCallsNoAgent)
{
    WorkbenchPage *page = open(QStringLiteral("TikTok"), {{"flow", "shop_onboarding_test"}});
    QTest::qWait(800);
    EXPECT_FALSE(agentAnswers());
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->status(), WorkbenchSessionStatus::idle);
    page->logView()->model()->flush();
    ASSERT_EQ(page->logView()->model()->rowCount(), 1);
    EXPECT_EQ(page->logView()->model()->index(0).data(WorkbenchLogModel::MessageRole).toString(),
              QStringLiteral("当前为平台开店测试模式，暂未接入真实开店自动化流程。"));
    EXPECT_EQ(page->hintText(),
              QStringLiteral("当前为平台开店测试模式：仅验证按钮入口、页面跳转和工作台展示，暂未接入真实开店自动化流程。"));
}

// The arrangement against the host's window and its channel, and the browser placement's retries.
TEST_F(WorkbenchPageTest, DocksTheWindowRetriesTheBrowserAndRestoresOnce)
{
    HostedWindow hosted;
    HostWindow &window = hosted.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QRect area = window.screen()->availableGeometry();
    const int width = area.width();
    setScript({{"workArea", {{"x", area.x()}, {"y", area.y()}, {"width", width}, {"height", area.height()}}},
               {"routes",
                {{"POST /api/window/layout", {{{"times", 3}, {"status", 409}, {"message", "浏览器窗口未就绪"}}}},
                 // An event lands while the windows are being arranged: the fetched log must keep it.
                 {"POST /api/session/start",
                  {{{"events", {{{"delayMs", 700}, {"event", "step.started"}, {"message", "排列窗口期间"},
                                 {"payload", Json::object()}}}}}}}}}});
    WorkbenchPageOptions pageOptions;
    pageOptions.agent.port = m_port;
    pageOptions.agent.pollInterval = std::chrono::milliseconds(100);
    auto *page = new WorkbenchPage(QStringLiteral("TikTok"), QStringLiteral("工作台"), {{"bindFlow", "lianlian_payout"}},
                                   pageOptions);
    window.setContent(page);
    ASSERT_TRUE(waitUntil([page] { return !page->sessionId().isEmpty() && !page->isLoading(); }, 25000));
    EXPECT_FALSE(page->lastError()) << page->lastError()->toStdString();

    // Three refusals, then two placements of the same rectangle: 250 + 500 + 750 ms apart.
    const QList<Json> layouts = requests("POST", "/api/window/layout");
    ASSERT_GE(layouts.size(), 5);
    const auto at = [](const Json &r) { return QDateTime::fromString(json_read::text(r, "time"), Qt::ISODateWithMs); };
    QString times;
    for (const Json &r : layouts)
        times += json_read::text(r, "time") + QLatin1Char(' ');
    EXPECT_GE(at(layouts[0]).msecsTo(at(layouts[3])), 1450) << times.toStdString();
    const workbench_window_layout::Split split = workbench_window_layout::splitWidth(width);
    const Json placed = json_read::objectOrEmpty(layouts[3], "body");
    EXPECT_EQ(placed, json_read::objectOrEmpty(layouts[4], "body"));
    EXPECT_EQ(json_read::text(placed, "x"), QString::number(area.x()));
    EXPECT_NEAR(json_read::text(placed, "width").toInt(), split.browser, 4);
    EXPECT_NEAR(window.frameGeometry().x() - area.x(), split.browser, 4);
    EXPECT_NEAR(window.frameGeometry().width(), split.panel, 4);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(page->arranger()->savedBounds().has_value());

    page->logView()->model()->flush();
    bool kept = false;
    for (int row = 0; row < page->logView()->model()->rowCount(); ++row)
        kept = kept || page->logView()->model()->index(row).data(WorkbenchLogModel::MessageRole).toString()
                           == QStringLiteral("排列窗口期间");
    EXPECT_TRUE(kept);

    // Back twice: one restore, the window maximised again with the main window's minimum.
    QSignalSpy closed(page, &WorkbenchPage::closeRequested);
    page->backButton()->click();
    page->backButton()->click();
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 2; }, 5000));
    EXPECT_FALSE(closed.first().first().toBool());
    EXPECT_TRUE(page->arranger()->isRestored());
    ASSERT_TRUE(waitUntil([&] { return window.isMaximized(); }, 3000));
    // The main window's minimum, cut to this screen when it is smaller.
    EXPECT_EQ(window.minimumSize(), QSize(1360, 860).boundedTo(area.size()) / window.devicePixelRatio());
}

TEST_F(WorkbenchPageTest, ADroppedSocketReconnectsAndEventsKeepComing)
{
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
    ASSERT_TRUE(waitUntil([page] { return page->agent()->isEventSocketOpen(); }));
    sendRequest(agentUrl(), "POST", QStringLiteral("/__control/sockets/drop"), R"({"mode": "terminate"})");
    ASSERT_TRUE(waitUntil([page] { return !page->agent()->isEventSocketOpen(); }, 3000));
    ASSERT_TRUE(waitUntil([page] { return page->agent()->isEventSocketOpen(); }, 8000));
    emitEvent(stepEvent("session.waiting_user", "TIKTOK_PAYOUT_AUTHORIZE", "在左侧完成连连授权"));
    EXPECT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::waitingUser; }));
}

TEST_F(WorkbenchPageTest, ABrowserThatNeverAppearsEndsTheDockingWithItsReason)
{
    HostedWindow hosted;
    HostWindow &window = hosted.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    setScript({{"routes",
                {{"POST /api/window/layout",
                  {{{"repeat", true}, {"status", 409}, {"message", "浏览器窗口未就绪"}}}}}}});
    WorkbenchPageOptions pageOptions;
    pageOptions.agent.port = m_port;
    pageOptions.agent.pollInterval = std::chrono::milliseconds(100);
    auto *page = new WorkbenchPage(QStringLiteral("OpenAcct"), QStringLiteral("工作台"),
                                   {{"entryMode", "login"}, {"txnSeqno", "T1"}}, pageOptions);
    window.setContent(page);
    ASSERT_TRUE(waitUntil([page] { return page->lastError().has_value(); }, 25000));
    EXPECT_EQ(*page->lastError(), QStringLiteral("8:2 分屏失败：WorkbenchAgentServiceException(浏览器窗口未就绪)"));
    // Six attempts, then no more; the panel keeps working and keep-on-top was never left on.
    EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }, 5000));
    EXPECT_EQ(requests("POST", "/api/window/layout").size(), 6);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// A socket that reconnects gets the session's recent events again: shown once, and an old
// status does not come back.
TEST_F(WorkbenchPageTest, ReplayedEventsAreShownOnceAndChangeNothing)
{
    WorkbenchPage *page = openRunning(QStringLiteral("TikTok"), {{"bindFlow", "lianlian_payout"}});
    Json waiting = stepEvent("session.waiting_user", "TIKTOK_PAYOUT_AUTHORIZE", "在左侧完成连连授权");
    waiting["timestamp"] = "2026-12-15T10:00:00.000Z";
    emitEvent(waiting);
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::waitingUser; }));
    emitEvent({{"event", "session.resumed"}, {"level", "INFO"}, {"message", "继续"}, {"timestamp", "2026-12-15T10:00:01.000Z"}});
    ASSERT_TRUE(waitUntil([page] { return page->status() == WorkbenchSessionStatus::running; }));
    page->logView()->model()->flush();
    const int rows = page->logView()->model()->rowCount();

    emitEvent(waiting);
    QTest::qWait(400);
    page->logView()->model()->flush();
    EXPECT_EQ(page->logView()->model()->rowCount(), rows);
    EXPECT_EQ(page->status(), WorkbenchSessionStatus::running);
}

// The TikTok store opening offers its route at once: a choice made while the screen still syncs
// goes out with the session's start instead of waiting for a session to resume.
TEST_F(WorkbenchPageTest, AnEntryChoiceBeforeTheSessionGoesOutWithTheStart)
{
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "GET", "path": "/api/account/profile", "times": 1, "delayMs": 1500})");
    WorkbenchPage *page = open(QStringLiteral("TikTok"), {{"flow", "shop_onboarding"}, {"registrationEmail", "a@b.c"}});
    ASSERT_TRUE(waitUntil([page] { return shown(page->entrySelector()); }, 3000));
    EXPECT_TRUE(page->isLoading());
    EXPECT_EQ(page->entrySelector()->title(), QStringLiteral("请选择开店路线"));
    page->entrySelector()->signupButton()->click();
    EXPECT_FALSE(page->isBusy());

    ASSERT_TRUE(waitUntil([page] { return !page->sessionId().isEmpty() && !page->isLoading(); }, 20000));
    const Json start = json_read::objectOrEmpty(requests("POST", "/api/session/start").value(0), "body");
    const Json options = json_read::objectOrEmpty(start, "options");
    EXPECT_EQ(json_read::text(options, "entryMode"), QStringLiteral("signup"));
    EXPECT_EQ(json_read::text(options, "registrationMode"), QStringLiteral("register"));
    // With the mode known the screen resumes the session it started, once.
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/api/session/resume").size() == 1; }));
    EXPECT_FALSE(shown(page->entrySelector()));
}
