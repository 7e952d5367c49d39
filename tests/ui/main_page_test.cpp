// The dashboard against the merchant-backend stand-in and the scripted agent, which the workbench
// screens it opens launch in the agent's place: the load, the store-opening decision path with its
// dialogs, the registration passwords, LianLian binding and the top bar.

#include "components/ant_button.h"
#include "components/ant_menu.h"
#include "components/toast.h"
#include "config/app_config.h"
#include "my_app.h"
#include "pages/login_page/login_page.h"
#include "providers/locale_provider.h"
#include "services/preferences_store.h"
#include "providers/theme_provider.h"
#include "support/fake_engine_host.h"
#include "pages/main_page/auth_board.h"
#include "pages/main_page/dashboard_controller.h"
#include "pages/main_page/dashboard_dialogs.h"
#include "pages/main_page/dashboard_sections.h"
#include "pages/main_page/main_page.h"
#include "pages/wizard_page.h"
#include "services/agent_profile_sync.h"
#include "services/merchant_service.h"
#include "services/storage_service.h"
#include "services/store_opening_launch_config.h"
#include "utils/error_hooks.h"
#include "support/merchant_backend_sim.h"
#include "ant_test_support.h"
#include "support/scripted_agent_install.h"
#include "support/signed_in_merchant.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "utils/navigator.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QAccessible>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The dialog of that name once it shows.
QDialog *waitForDialog(const char *name, int timeoutMs = 5000)
{
    // Stays null unless a match is found, so a timeout comes back as nullptr and callers assert on
    // the pointer before they use it.
    QDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(widget);
            // Several dialogs in one test share a name, so the name alone is not enough: a dialog
            // that is already closed but not yet destroyed would match too. Requiring visibility
            // picks the one now on screen.
            if (dialog && dialog->isVisible() && dialog->objectName() == QLatin1String(name)) {
                found = dialog;
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

// Gives the first button whose text matches exactly, or nullptr. Visibility is judged relative to
// the window, so a hidden variant with the same text is skipped even when the window itself is not
// shown. A null parent is passed through as null, which lets callers hand in the result of another
// lookup unchecked.
AntButton *buttonIn(QWidget *parent, const QString &text)
{
    if (!parent)
        return nullptr;
    for (AntButton *button : parent->findChildren<AntButton *>()) {
        if (button->text() == text && button->isVisibleTo(parent->window()))
            return button;
    }
    return nullptr;
}

// A failed ASSERT leaves only this helper, not the calling test, so a test that goes on using the
// button needs its own null check. The size check matters because a card that was just added has
// an empty rectangle until its layout has run; call settle first in that case.
void press(AntButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible() && !button->rect().isEmpty()) << button->text().toStdString() << " is not laid out";
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// Cards and strips that came with new records get their geometry from the next layout pass.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }

// The group is the card's position on the board: 0 is TikTok, 1 Shopee, 2 Lazada, and platforms
// added by records follow from 3.
void pressOnBoard(MainPage *page, int group, const QString &text)
{
    AntButton *button = buttonIn(page->authBoard()->groupCard(group), text);
    ASSERT_NE(button, nullptr) << "no " << text.toStdString() << " in card " << group;
    press(button);
}

// An install without Qt's own translation files: switching the language sends no LanguageChange.
class DropLanguageChange : public QObject {
public:
    // Returning true stops delivery. Installed on the application object, the filter sees events
    // before their receivers do, so widgets get no LanguageChange while everything else passes.
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::LanguageChange; }
};

// Searches all descendants and includes hidden labels, so a text found here is present in the
// dialog but not necessarily on screen.
QStringList labelTexts(QWidget *parent)
{
    QStringList texts;
    for (QLabel *label : parent->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// With no toast the result is an empty string, so tests can compare it, or poll it, without a null
// check.
QString toastText(QWidget *context)
{
    Toast *toast = Toast::current(context);
    return toast ? toast->message() : QString();
}

// Fixture that gives each test the same starting point: faults cleared, a signed-in merchant with
// a complete profile and no uploaded files, a fresh scripted agent, and temporary folders for
// home, work, documents and agent data. Tests prepare the backend first, then call open, because
// the page reads the materials as it loads.
class MainPageTest : public SuiteWithStandIn<MainPageTest, MerchantBackendSim> {
public:
    static QStringList standInArguments() { return {QStringLiteral("--control")}; }

protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
        ASSERT_TRUE(s_sim && s_sim->isRunning());
        // A fault left over from an earlier test would otherwise hit the requests made by the
        // sign-in and the reset below.
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        // Set before the sign-in and before a page exists, so that the agent's copy of the profile
        // lands in this test's temporary folder. TearDown lifts the override with nullopt.
        AgentProfileSync::setDataFolderForTests(QDir(m_agentData.path()).filePath(QStringLiteral("src/data")));
        signInAtStandIn(*s_sim, m_work.path(), m_documents.path());
        m_agent = std::make_unique<ScriptedAgentInstall>();
        // Comes after the sign-in because its requests act on the signed-in merchant's record.
        resetMerchant();
    }

    void TearDown() override
    {
        // The window goes first, while the agent, the storage instance and the configuration its
        // pages work with still exist. Deleting null is fine: some tests never create this
        // navigator, and one deletes its own and clears the pointer.
        delete m_navigator;
        m_agent.reset();
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        AgentProfileSync::setDataFolderForTests(std::nullopt);
        StorageService::resetInstance();
        AppConfig::resetForTests();
    }

    // Every field the Shopee, TikTok and Lazada checks want, the files one by one per test.
    Json completeProfile() const
    {
        // The explicit nulls undo what earlier tests saved. A backend that merges would keep a key
        // that is merely left out, so a companyName or a registration password from one test would
        // show up in the next. A test that stores a new optional key should get a null for it
        // here.
        return Json::parse(R"({
          "legal_person": {"name": "张三", "phone": "13800138000", "email": "owner@example.com",
                           "idCard": "110101199003071234", "id_card_expire_date": "2035-01-01"},
          "company": {"company_name": "深圳市示例贸易有限公司", "credit_code": "91440300MA5F8X1234",
                      "registered_address": "广东省深圳市南山区科技园", "email": "shop@example.com",
                      "companyName": null, "creditCode": null, "registeredAddress": null},
          "extensions": {"registration_passwords": null, "openacct_profile": null,
                         "tiktok_onboarding_profiles": null},
          "shop": {}
        })");
    }

    // The service is a local, which works because runTask does not return until the request has
    // finished.
    void saveProfile(const Json &record)
    {
        MerchantService service;
        runTask(service.saveProfileJson(record));
    }

    // Files are separate from the profile, so saving the profile again would not remove them; they
    // are deleted one by one by id.
    void resetMerchant()
    {
        MerchantService service;
        for (const UploadFileModel &file : runTask(service.getFiles()))
            runTask(service.deleteFile(file.id));
        saveProfile(completeProfile());
    }

    // Each call rewrites the same 72-byte upload.png, 8 header bytes and 64 filler bytes, so
    // uploads differ by their field and not by content. The file stays in the work folder, and the
    // load test uploads it again under another field.
    void upload(const QString &field)
    {
        const QString path = QDir(m_work.path()).filePath(QStringLiteral("upload.png"));
        writeFile(path, QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(64, 'x'));
        MerchantService service;
        runTask(service.uploadFile(path, DocumentType::image, field, QStringLiteral("image")));
    }

    // Leaves out 营业执照 alone. That is the state in which Shopee merely warns and offers to
    // continue; with no files at all the same check blocks. The video field is filled with an
    // image here, as upload knows no other type.
    void uploadAllButLicence()
    {
        for (const char *field : {"身份证正面", "身份证反面", "法人双录视频", "手持营业执照", "手持身份证正面照片",
                                  "手持身份证背面照片"})
            upload(QString::fromUtf8(field));
    }

    // Builds the window with the dashboard on top and returns once the first load has ended.
    // Faults, uploads, saved passwords and profile changes that this load should see must be in
    // place before the call. The page belongs to m_navigator.
    MainPage *open(int width = 1400)
    {
        MainPageOptions options;
        options.workbench.agent.port = m_agent->port();
        options.workbench.agent.startWait = std::chrono::milliseconds(15000);
        options.workbench.agent.pollInterval = std::chrono::milliseconds(100);
        options.workbench.entryPages = m_entryPages;
        options.workbench.arrangeWindows = false;
        // Copied only after the port and the waits are set; an earlier copy would miss them, and
        // the page's own agent settings would differ from those of the workbench.
        options.agent = options.workbench.agent;
        options.warmupDelayMs = 60 * 60 * 1000; // the warm-up has its own test
        // The page then ignores real activation changes of the test window, which could start
        // extra loads at any moment. Tests call _onResumed when they want one.
        options.followApplicationState = false;
        m_navigator = new Navigator;
        // A page below the dashboard makes the stack two deep, so the sign-out test can tell
        // replacing the whole stack from replacing just the top.
        m_navigator->push(new QLabel(QStringLiteral("base")));
        auto *page = new MainPage(options);
        m_navigator->push(page);
        m_navigator->resize(width, 900);
        m_navigator->show();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed load also ends the loading state, so tests with a broken backend get
        // past this wait and check loadFailed themselves.
        EXPECT_TRUE(waitUntil([page] { return !page->materials().loading; }, 10000));
        return page;
    }

    // Ready means that the workbench is open, has a session id and is no longer loading. After a
    // timeout the result is whatever is open, possibly null or a workbench without a session, so
    // callers check the pointer, while the EXPECT has already recorded the failure with the last
    // error.
    WorkbenchPage *waitForWorkbench(MainPage *page)
    {
        const bool running = waitUntil([page] {
            return page->openWorkbench() && !page->openWorkbench()->sessionId().isEmpty()
                && !page->openWorkbench()->isLoading();
        }, 20000);
        WorkbenchPage *workbench = page->openWorkbench();
        EXPECT_TRUE(running) << (workbench && workbench->lastError() ? workbench->lastError()->toStdString()
                                                                     : std::string("(no workbench or no error)"));
        return workbench;
    }

    // Ends the session in success and leaves the workbench the way the merchant does.
    void completeAndReturn(MainPage *page)
    {
        // The workbench may close and be destroyed while the waits below run the event loop. The
        // guarded pointer then turns null, where a plain one would dangle.
        QPointer<WorkbenchPage> workbench = page->openWorkbench();
        ASSERT_NE(workbench, nullptr);
        // The screen subscribes once its session runs, which under wine can come seconds later.
        const QString session = workbench->sessionId();
        // The event is sent to open sockets, so one emitted before the screen has subscribed would
        // be missed and the session would never look finished.
        ASSERT_TRUE(waitUntil([this, session] { return m_agent->openSockets(session) > 0; }, 10000));
        const Json emitted = m_agent->emitEvent({{"event", "session.completed"}, {"level", "SUCCESS"}, {"message", "完成"}});
        // The agent's current session must be the one on screen: a second start would take the event.
        EXPECT_EQ(json_read::text(json_read::objectOrEmpty(emitted, "data"), "sessionId").toStdString(), session.toStdString())
            << m_agent->requests("POST", QStringLiteral("/api/session/start")).size() << " session starts";
        // A workbench that is already gone counts as finished here; the check that follows the
        // home button settles whether the dashboard let go of it.
        ASSERT_TRUE(waitUntil([workbench] { return !workbench || workbench->status() == WorkbenchSessionStatus::success; }, 10000))
            << "status " << (workbench ? int(workbench->status()) : -1) << ", error "
            << (workbench && workbench->lastError() ? workbench->lastError()->toStdString() : std::string("(none)"))
            << ", sockets " << m_agent->openSockets(session);
        // Skipped when the workbench has closed by itself or shows no home button.
        if (workbench && workbench->homeButton()->isVisibleTo(workbench))
            press(workbench->homeButton());
        ASSERT_TRUE(waitUntil([page] { return !page->openWorkbench(); }, 10000));
    }

    // Leaves through the back button with the session still unfinished, which the dashboard has to
    // treat as no success. Compare completeAndReturn.
    void leaveWorkbench(MainPage *page)
    {
        ASSERT_NE(page->openWorkbench(), nullptr);
        press(page->openWorkbench()->backButton());
        ASSERT_TRUE(waitUntil([page] { return !page->openWorkbench(); }, 10000));
    }

    // Declaration order matters from here down. Members are initialised from top to bottom, so
    // each folder exists before the guard that takes its path, and destroyed in reverse, so the
    // environment variable is put back before its folder is removed.
    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_work;
    // Declared after m_work, so the process has left the folder by the time it is deleted; some
    // platforms refuse to remove the current directory.
    ScopedCwd m_cwd{m_work.path()};
    QTemporaryDir m_documents;
    QTemporaryDir m_agentData;
    std::unique_ptr<ScriptedAgentInstall> m_agent;
    // These URLs merely have to travel into the options of the session start, where the LianLian
    // test compares the sign-in one.
    WorkbenchEntryPages m_entryPages{QStringLiteral("http://127.0.0.1:1/lianlian/signin"),
                                     QStringLiteral("http://127.0.0.1:1/lianlian/signup")};
    // Owned by the fixture and deleted in TearDown. A test that deletes it earlier must set it
    // back to null, or it would be deleted twice.
    Navigator *m_navigator = nullptr;
};

} // namespace

TEST_F(MainPageTest, LoadsTheMaterialsAndCopiesOnlyTheSavedPasswordsTheProfileNames)
{
    // Both platforms have a local password but the profile names only tiktok. The load must
    // therefore replace Tk-local with Tk-remote and leave Lz-local alone; clearing what the
    // profile omits would lose it.
    runTask(StorageService::instance().savePlatformRegistrationPassword(QStringLiteral("lazada"), QStringLiteral("Lz-local")));
    runTask(StorageService::instance().savePlatformRegistrationPassword(QStringLiteral("tiktok"), QStringLiteral("Tk-local")));
    Json profile = completeProfile();
    // Both spellings: the camel-case one wins.
    profile["company"]["companyName"] = "驼峰公司";
    // The spaces around reg_phone are deliberate input: the card must show the number trimmed, and
    // must prefer it to the legal person's phone, which differs.
    profile["extensions"] = Json::parse(R"({"registration_passwords": {"tiktok": "Tk-remote"},
        "openacct_profile": {"basic": {"reg_phone": " 13900001111 "}},
        "tiktok_onboarding_profiles": {"sg_cross_border_company": {"registration_email": "tt@example.com"}}})");
    saveProfile(profile);
    upload(QStringLiteral("营业执照"));
    MerchantService service;
    // Reuses the file that the upload above wrote, so that call has to come first.
    const QString path = QDir(m_work.path()).filePath(QStringLiteral("upload.png"));
    runTask(service.uploadFile(path, DocumentType::image, QStringLiteral("法人双录视频"), QStringLiteral("video")));
    sendRequest(s_sim->baseUrl(), "PATCH", QStringLiteral("/__sim/merchants/%1/openacct").arg(s_sim->username()),
                R"({"user_id": "13900001111", "txn_seqno": " OPEN20261215101010123 "})");

    MainPage *page = open();
    const DashboardMaterials &m = page->materials();
    EXPECT_FALSE(m.loadFailed);
    // Fatal, because the lines below dereference both optionals.
    ASSERT_TRUE(m.company && m.legalPerson);
    EXPECT_EQ(m.company->companyName, QStringLiteral("驼峰公司"));
    EXPECT_EQ(m.company->creditCode, QStringLiteral("91440300MA5F8X1234"));
    EXPECT_EQ(m.legalPerson->phone, QStringLiteral("13800138000"));
    EXPECT_EQ(m._readTikTokSgProfileField("registration_email"), QStringLiteral("tt@example.com"));
    EXPECT_EQ(page->openacctCard()->phoneText(), QStringLiteral("13900001111"));
    EXPECT_EQ(page->openacctCard()->badgeText(), QStringLiteral("已配置"));

    const StorageService &storage = StorageService::instance();
    EXPECT_EQ(storage.getPlatformRegistrationPassword(QStringLiteral("tiktok")), QStringLiteral("Tk-remote"));
    EXPECT_EQ(storage.getPlatformRegistrationPassword(QStringLiteral("lazada")), QStringLiteral("Lz-local"));
    // Polled, since open waits for the materials and not for the transaction number. The backend
    // holds it with a space on either side, and the page must give it back trimmed.
    EXPECT_TRUE(waitUntil([page] { return page->txnSeqno() == QLatin1String("OPEN20261215101010123"); }));

    // The board always shows the three platforms, placeholders without shop strips.
    EXPECT_EQ(page->authBoard()->groupKeys(), (QStringList{"TikTok", "Shopee", "Lazada"}));
    EXPECT_TRUE(page->authBoard()->findChildren<QWidget *>(QStringLiteral("shopStrip")).isEmpty());
}

TEST_F(MainPageTest, AFailedLoadKeepsWhatWasLoadedAndEveryPlatformSaysSoWhenNothingIsHeld)
{
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "GET", "path": "/api/account/profile", "status": 502, "body": "<html>Bad Gateway</html>", "contentType": "text/html"})");
    // The fault has no times entry, unlike the later ones, so it stays in force for this load and
    // for the attempts in the loop, until the DELETE below.
    MainPage *page = open();
    EXPECT_TRUE(page->materials().loadFailed);
    EXPECT_FALSE(page->materials().loading);
    EXPECT_FALSE(page->materials().company.has_value());

    for (const char *platform : {"TikTok", "Shopee", "Lazada"}) {
        SCOPED_TRACE(platform);
        // Waiting for the whole task works because a refusal ends with a toast. If a dialog opened
        // instead, the task would wait for an answer that nobody gives.
        runTask(page->_openStoreOpeningPage(QString::fromLatin1(platform)));
        EXPECT_EQ(toastText(page), QStringLiteral("资料加载失败，请刷新页面后再试"));
        EXPECT_FALSE(page->isStoreOpeningBusy());
        EXPECT_EQ(page->openWorkbench(), nullptr);
    }

    // Once loaded, a failed reload keeps the values.
    sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
    runTask(page->_loadData());
    // Needs a good load first: the point of what follows is that these values outlive a failure,
    // and the last line dereferences the company.
    ASSERT_TRUE(page->materials().company.has_value());
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "GET", "path": "/api/account/profile", "times": 1, "status": 500, "json": {"code": 500, "msg": "维护中"}})");
    runTask(page->_loadData());
    // The flag reports the failed reload even though the older values are still held, so
    // loadFailed does not mean that the materials are empty.
    EXPECT_TRUE(page->materials().loadFailed);
    EXPECT_FALSE(page->materials().loading);
    EXPECT_EQ(page->materials().company->companyName, QStringLiteral("深圳市示例贸易有限公司"));
}

TEST_F(MainPageTest, OverlappingLoadsApplyOnlyTheNewest)
{
    MainPage *page = open();
    // The first load is slow and sees the old name; the second sees the new one and ends first.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "GET", "path": "/api/account/profile", "times": 1, "delayMs": 1500})");
    bool firstDone = false;
    // The page and the flag are passed as parameters rather than captured. A coroutine's
    // parameters are copied into its frame, whereas captures live in the lambda object, which is
    // gone after this statement while the load is still suspended.
    startDetached([](MainPage *p, bool *done) -> QCoro::Task<void> {
        co_await p->_loadData();
        *done = true;
    }(page, &firstDone));
    // Gives the first load time to send its request and use up the one-time delay. Without the
    // pause the second load could take the delay and finish last. The first answer is then still
    // about 1300 ms away when the name is changed.
    QTest::qWait(200);
    Json profile = completeProfile();
    profile["company"]["company_name"] = "新名称有限公司";
    saveProfile(profile);
    runTask(page->_loadData());
    EXPECT_EQ(page->materials().company->companyName, QStringLiteral("新名称有限公司"));
    // This wait also keeps firstDone alive until the detached coroutine has written to it.
    ASSERT_TRUE(waitUntil([&] { return firstDone; }, 10000));
    // The same check as before, now that the slow answer has arrived: the older load must neither
    // put its values back nor leave the loading flag set.
    EXPECT_EQ(page->materials().company->companyName, QStringLiteral("新名称有限公司"));
    EXPECT_FALSE(page->materials().loading);
}

TEST_F(MainPageTest, ShopeeAsksAboutAMissingLicenceAndLaunchesOnlyWhenConfirmed)
{
    // With the licence as the single gap the dialog is a reminder that can be confirmed, not a
    // block.
    uploadAllButLicence();
    MainPage *page = open();
    AntButton *start = buttonIn(page, QStringLiteral("开通 Shopee 店铺"));

    // Cancel: back on the dashboard, nothing started, the buttons work again.
    press(start);
    QDialog *dialog = waitForDialog("preflightDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Shopee 开店资料提醒"));
    EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("• 缺少营业执照，后续需要在 Shopee 公司信息页手动上传")));
    // A second press while the dialog is open starts nothing.
    runTask(page->_openStoreOpeningPage(QStringLiteral("Shopee")));
    press(buttonIn(dialog, QStringLiteral("取消")));
    // The busy flag is set for as long as the dialog is open and must drop on cancel, or the next
    // press would be ignored.
    ASSERT_TRUE(waitUntil([page] { return !page->isStoreOpeningBusy(); }));
    EXPECT_TRUE(m_agent->requests("POST", QStringLiteral("/api/session/start")).isEmpty());

    // Continue: the workbench opens with the launch's options.
    press(start);
    // Same object name as the cancelled dialog; the visibility test in waitForDialog keeps the old
    // one from being returned.
    dialog = waitForDialog("preflightDialog");
    ASSERT_NE(dialog, nullptr);
    press(buttonIn(dialog, QStringLiteral("继续开店")));
    WorkbenchPage *workbench = waitForWorkbench(page);
    ASSERT_NE(workbench, nullptr);
    EXPECT_EQ(workbench->platform(), QStringLiteral("Shopee"));
    // Still busy, because the opening lasts until the workbench is left, not just until it is
    // launched.
    EXPECT_TRUE(page->isStoreOpeningBusy());
    const Json body = m_agent->lastBody("POST", QStringLiteral("/api/session/start"));
    const Json options = json_read::objectOrEmpty(body, "options");
    EXPECT_EQ(json_read::text(options, "contactPhone"), QStringLiteral("13800138000")) << body.dump();
    // Exactly one start over the whole test: neither the cancelled attempt nor the press during
    // the open dialog may have reached the agent.
    EXPECT_EQ(m_agent->requests("POST", QStringLiteral("/api/session/start")).size(), 1);
    completeAndReturn(page);
    EXPECT_FALSE(page->isStoreOpeningBusy());
    EXPECT_EQ(m_navigator->top(), page);
}

TEST_F(MainPageTest, BlockingFindingsShowTheirDialogAndNeverLaunch)
{
    // No files at all: TikTok and Lazada are blocked; Shopee lists its warning second.
    const struct {
        const char *platform;
        const char *title;
        const char *firstButton;
    } cases[] = {{"TikTok", "TikTok 开店资料校验", "知道了"},
                 {"Lazada", "Lazada 开店资料校验", "知道了"},
                 {"Shopee", "Shopee 开店资料校验", "知道了"}};
    MainPage *page = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.platform);
        // Detached, because the task waits for the dialog's answer. With runTask the test would
        // never reach the press that gives it.
        startDetached(page->_openStoreOpeningPage(QString::fromLatin1(c.platform)));
        QDialog *dialog = waitForDialog("preflightDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
        // A blocking finding must leave no way on, so the button that the reminder offers has to
        // be missing here.
        EXPECT_EQ(buttonIn(dialog, QStringLiteral("继续开店")), nullptr);
        if (QLatin1String(c.platform) == QLatin1String("Shopee"))
            EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("补充提醒")));
        press(buttonIn(dialog, QString::fromUtf8(c.firstButton)));
        // Each round must end before the next begins, since a request during a running opening is
        // ignored and no dialog would appear.
        ASSERT_TRUE(waitUntil([page] { return !page->isStoreOpeningBusy(); }));
    }
    EXPECT_TRUE(m_agent->requests("POST", QStringLiteral("/api/session/start")).isEmpty());

    // "去补资料" leaves for the materials form.
    startDetached(page->_openStoreOpeningPage(QStringLiteral("TikTok")));
    QDialog *dialog = waitForDialog("preflightDialog");
    ASSERT_NE(dialog, nullptr);
    press(buttonIn(dialog, QStringLiteral("去补资料")));
    EXPECT_TRUE(waitUntil([this] { return qobject_cast<WizardPage *>(m_navigator->top()) != nullptr; }));
}

TEST_F(MainPageTest, AnUnsupportedPlatformOnlySaysSo)
{
    MainPage *page = open();
    // A record for a platform outside the fixed three adds a card after them, which is why the
    // press below goes to group 3.
    page->setStatusRecords({{QStringLiteral("Temu"), QStringLiteral("success"), std::nullopt, Json{{"shop_name", "T店"}}}});
    settle();
    EXPECT_EQ(page->authBoard()->groupKeys(), (QStringList{"TikTok", "Shopee", "Lazada", "Temu"}));
    pressOnBoard(page, 3, QStringLiteral("一键开店"));
    EXPECT_TRUE(waitUntil([page] {
        return toastText(page) == QStringLiteral("「Temu」暂不支持一键开店，目前仅支持 Shopee、TikTok 和 Lazada。");
    }));
    EXPECT_FALSE(page->isStoreOpeningBusy());
}

TEST_F(MainPageTest, TheAccountDialogSavesTrimmedPasswordsAndRestoresTheDefault)
{
    MainPage *page = open();
    // Asks the backend anew on each call, so the checks see what was really stored and not the
    // page's copy. Missing or null levels read as an empty object.
    const auto remotePasswords = [] {
        MerchantService service;
        const Json profile = runTask(service.getProfile());
        return json_read::objectOrEmpty(json_read::objectOrEmpty(profile, "extensions"), "registration_passwords");
    };
    const auto openDialog = [&](int group) -> QDialog * {
        pressOnBoard(page, group, QStringLiteral("查看账户信息"));
        return waitForDialog("accountInfoDialog");
    };

    // Shopee never had a password: nothing to show.
    QDialog *dialog = openDialog(1);
    ASSERT_NE(dialog, nullptr);
    auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("accountPassword"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->text(), QString());
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    input->setText(QStringLiteral("  Sp-9!  "));
    press(buttonIn(dialog, QStringLiteral("保存")));
    // The guard turns null when the dialog is destroyed, not merely hidden, so the next openDialog
    // cannot meet the old one.
    QPointer<QDialog> guard = dialog;
    ASSERT_TRUE(waitUntil([guard] { return !guard; }));
    // The outer spaces are gone, giving Sp-9!, and the backend and the local storage must agree on
    // that value.
    EXPECT_EQ(json_read::text(remotePasswords(), "shopee"), QStringLiteral("Sp-9!"));
    EXPECT_EQ(StorageService::instance().getPlatformRegistrationPassword(QStringLiteral("shopee")), QStringLiteral("Sp-9!"));
    EXPECT_EQ(toastText(page), QStringLiteral("密码已保存到店铺资料"));

    // A failing backend keeps the dialog open with what was typed; nothing changes locally.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "PUT", "path": "/api/merchant-profile", "times": 1, "status": 200, "json": {"code": 500, "msg": "维护中"}})");
    dialog = openDialog(1);
    ASSERT_NE(dialog, nullptr);
    input = dialog->findChild<QLineEdit *>(QStringLiteral("accountPassword"));
    EXPECT_EQ(input->text(), QStringLiteral("Sp-9!"));
    input->setText(QStringLiteral("other"));
    press(buttonIn(dialog, QStringLiteral("保存")));
    // The backend answers with HTTP 200 and reports the failure only through code 500 in the body,
    // so the save has to look at the code and not at the status. Just the prefix is compared; the
    // rest is the error text.
    EXPECT_TRUE(waitUntil([page] { return toastText(page).startsWith(QStringLiteral("密码保存失败：")); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(input->text(), QStringLiteral("other"));
    // The local password may change only after the backend has accepted the new one, otherwise the
    // two would disagree after a failure.
    EXPECT_EQ(StorageService::instance().getPlatformRegistrationPassword(QStringLiteral("shopee")), QStringLiteral("Sp-9!"));

    // "恢复系统默认" empties the field; saving removes the entry everywhere, also on a merging backend.
    press(buttonIn(dialog, QStringLiteral("恢复系统默认")));
    EXPECT_EQ(input->text(), QString());
    press(buttonIn(dialog, QStringLiteral("保存")));
    guard = dialog;
    ASSERT_TRUE(waitUntil([guard] { return !guard; }));
    // Checks that the key is absent, which is stricter than reading an empty text: a null or empty
    // entry left behind would fail.
    EXPECT_FALSE(remotePasswords().contains("shopee")) << remotePasswords().dump();
    EXPECT_FALSE(StorageService::instance().getPlatformRegistrationPassword(QStringLiteral("shopee")).has_value());

    // TikTok without a saved password shows the derived one, the same the launch would use.
    dialog = openDialog(0);
    ASSERT_NE(dialog, nullptr);
    input = dialog->findChild<QLineEdit *>(QStringLiteral("accountPassword"));
    // Calculated from the company's email and the legal person's phone in completeProfile, so
    // changing either there changes the expected value along with the page's.
    EXPECT_EQ(input->text(), _buildTikTokDeterministicPassword(QStringLiteral("shop@example.com"), QStringLiteral("13800138000")));
    press(buttonIn(dialog, QStringLiteral("关闭")));
}

TEST_F(MainPageTest, LianlianBindingPicksTheFlowAndMarksTheRowBoundOnlyOnSuccess)
{
    uploadAllButLicence();
    // Saved before the page opens, so that the TikTok launch can be told from one using the
    // derived password.
    runTask(StorageService::instance().savePlatformRegistrationPassword(QStringLiteral("tiktok"), QStringLiteral("Tk-saved")));
    MainPage *page = open();

    // Lazada: the open-account workbench, signing in; left without success.
    pressOnBoard(page, 2, QStringLiteral("绑定连连收款"));
    WorkbenchPage *workbench = waitForWorkbench(page);
    ASSERT_NE(workbench, nullptr);
    EXPECT_EQ(workbench->platform(), QStringLiteral("OpenAcct"));
    EXPECT_EQ(workbench->title(), QStringLiteral("连连收款绑定工作台"));
    // The body is the latest session start, so it has to be read after waitForWorkbench; before
    // that it could belong to an earlier launch.
    Json options = json_read::objectOrEmpty(m_agent->lastBody("POST", QStringLiteral("/api/session/start")), "options");
    EXPECT_EQ(json_read::text(options, "entryMode"), QStringLiteral("login"));
    EXPECT_EQ(json_read::text(options, "passwordPageUrl"), m_entryPages.signinPageUrl);
    EXPECT_EQ(json_read::text(options, "bindPlatform"), QStringLiteral("Lazada"));
    EXPECT_EQ(json_read::text(options, "idCardPortraitUrl").isEmpty(), false);
    leaveWorkbench(page);
    EXPECT_TRUE(waitUntil([page] { return toastText(page) == QStringLiteral("未检测到绑定成功，完成收款绑定后再返回"); }));
    // The back button without a completed session must leave no mark, or an abandoned attempt
    // would show as bound.
    EXPECT_TRUE(page->locallyBoundKeys().isEmpty());

    // TikTok: its own flow with the saved password; success marks the platform bound.
    pressOnBoard(page, 0, QStringLiteral("绑定连连收款"));
    workbench = waitForWorkbench(page);
    ASSERT_NE(workbench, nullptr);
    EXPECT_EQ(workbench->title(), QStringLiteral("TikTok 连连收款绑定"));
    options = json_read::objectOrEmpty(m_agent->lastBody("POST", QStringLiteral("/api/session/start")), "options");
    EXPECT_EQ(json_read::text(options, "bindFlow"), QStringLiteral("lianlian_payout"));
    EXPECT_EQ(json_read::text(options, "registrationPassword"), QStringLiteral("Tk-saved"));
    EXPECT_EQ(json_read::text(options, "registrationEmail"), QStringLiteral("shop@example.com"));
    // entryMode belongs to the open-account flow used for Lazada above; its absence shows that
    // TikTok took the other route.
    EXPECT_FALSE(options.contains("entryMode"));
    completeAndReturn(page);
    EXPECT_TRUE(waitUntil([page] { return toastText(page) == QStringLiteral("TikTok 的 TikTok→连连收款绑定已完成"); }));
    // The press came from the platform's card and not from a shop, so the key is the lower-case
    // platform followed by four separators with nothing between them.
    EXPECT_TRUE(page->locallyBoundKeys().contains(QStringLiteral("tiktok||||")));
}

TEST_F(MainPageTest, AccountCreationKeepsOneTransactionAndNeedsAUserId)
{
    MainPage *page = open();
    press(page->openacctCard()->createButton());
    WorkbenchPage *workbench = waitForWorkbench(page);
    ASSERT_NE(workbench, nullptr);
    EXPECT_EQ(workbench->title(), QStringLiteral("连连账号与认证工作台"));
    // Kept for the second launch below, which must reuse it: a new number would begin another
    // transaction instead of continuing this one.
    const QString txn = page->txnSeqno();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^OPEN\\d{17}$")).match(txn).hasMatch()) << txn.toStdString();
    Json options = json_read::objectOrEmpty(m_agent->lastBody("POST", QStringLiteral("/api/session/start")), "options");
    EXPECT_EQ(json_read::text(options, "txnSeqno"), txn);
    // The profile has no openacct_profile, so the user id falls back to the legal person's phone.
    EXPECT_EQ(json_read::text(options, "userId"), QStringLiteral("13800138000"));
    EXPECT_FALSE(options.contains("entryMode"));
    leaveWorkbench(page);
    EXPECT_TRUE(waitUntil([page] { return toastText(page) == QStringLiteral("请在左侧浏览器按指引完成账号创建与实名认证流程"); }));

    press(page->openacctCard()->createButton());
    workbench = waitForWorkbench(page);
    ASSERT_NE(workbench, nullptr);
    options = json_read::objectOrEmpty(m_agent->lastBody("POST", QStringLiteral("/api/session/start")), "options");
    EXPECT_EQ(json_read::text(options, "txnSeqno"), txn);
    leaveWorkbench(page);

    // No phone anywhere and no saved user name: a red message and nothing opens.
    Json profile = completeProfile();
    profile["legal_person"]["phone"] = nullptr;
    saveProfile(profile);
    // The saved user name is another source for the user id, so it is emptied too. The device code
    // and the token are written back unchanged, which keeps the merchant signed in for the reload.
    runTask(StorageService::instance().saveLoginSession(StorageService::instance().getSelectedDeviceCode().value_or(QString()),
                                                        StorageService::instance().getMerchantToken(), QString(), false,
                                                        QString()));
    runTask(page->_loadData());
    EXPECT_EQ(page->openacctCard()->badgeText(), QStringLiteral("未配置"));
    // Counted beforehand, because earlier launches in this test have already sent starts; only the
    // difference shows that nothing new was launched.
    const int starts = int(m_agent->requests("POST", QStringLiteral("/api/session/start")).size());
    runTask(page->_openPasswordBridge());
    Toast *toast = Toast::current(page);
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->isError());
    EXPECT_EQ(toast->message(),
              QStringLiteral("请先在上方填写并保存「连连注册手机号」（或法人手机号）后，再发起账号创建与实名认证"));
    EXPECT_EQ(m_agent->requests("POST", QStringLiteral("/api/session/start")).size(), starts);
}

TEST_F(MainPageTest, TopBarLabelsFromThe1360WidthAndTheDeviceDialogCopies)
{
    const struct {
        int width;
        bool labelled;
    } cases[] = {{1359, false}, {1360, true}};
    // The two widths lie on either side of the switch: at 1359 the compact button shows, at 1360
    // the labelled one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        MainPage *page = open(c.width);
        const QList<AntButton *> buttons = page->topBarButtons();
        // Buttons 0 and 1 are two forms of one action, and exactly one of them may be visible at a
        // time.
        EXPECT_EQ(buttons[0]->isVisibleTo(page), c.labelled);
        EXPECT_EQ(buttons[1]->isVisibleTo(page), !c.labelled);
        EXPECT_EQ(buttons[1]->accessibleName(), QStringLiteral("返回资料填写"));
        EXPECT_EQ(buttons[3]->accessibleName(), QStringLiteral("退出登录"));
        // open would overwrite the pointer and leak this window. Clearing it also keeps TearDown
        // from deleting the window again if a later check ends the test early.
        delete m_navigator;
        m_navigator = nullptr;
    }

    MainPage *page = open();
    // Text left in the clipboard from before could otherwise satisfy the comparison below.
    QApplication::clipboard()->clear();
    press(page->topBarButtons()[4]);
    QDialog *dialog = waitForDialog("deviceInfoDialog");
    ASSERT_NE(dialog, nullptr);
    // The stored device code is a full address; the dialog shows it whole and its host separately.
    const QString address = StorageService::instance().getSelectedDeviceCode().value_or(QString());
    EXPECT_TRUE(labelTexts(dialog).contains(address));
    EXPECT_TRUE(labelTexts(dialog).contains(QUrl(address).host()));
    press(buttonIn(dialog, QStringLiteral("复制地址")));
    EXPECT_EQ(QApplication::clipboard()->text(), address);
    EXPECT_TRUE(dialog->isVisible());
    press(buttonIn(dialog, QStringLiteral("关闭")));
}

TEST_F(MainPageTest, SignOutForgetsTheAgentCopy)
{
    runTask(StorageService::instance().savePlatformRegistrationPassword(QStringLiteral("shopee"), QStringLiteral("Sp-1")));
    MainPage *page = open();
    const QString agentProfile = AgentProfileSync::_defaultFile();
    // Waits for the copy to appear first. Without it the check after the sign-out would pass even
    // if nothing had ever been deleted.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(agentProfile); }));
    runTask(page->_signOut());
    EXPECT_TRUE(qobject_cast<LoginPage *>(m_navigator->top()) != nullptr);
    // The login page replaces the whole stack, including the base page below the dashboard, so
    // going back cannot return to a signed-in screen.
    EXPECT_EQ(m_navigator->depth(), 1);
    EXPECT_FALSE(QFile::exists(agentProfile));
    EXPECT_FALSE(StorageService::instance().getMerchantToken().has_value());
}

TEST_F(MainPageTest, TheWarmUpStartsTheAgentOnceAfterTheFirstFrame)
{
    // Builds the page by hand, because open delays the warm-up by an hour to keep it out of the
    // other tests.
    MainPageOptions options;
    options.agent.port = m_agent->port();
    options.agent.startWait = std::chrono::milliseconds(15000);
    options.warmupDelayMs = 100;
    options.followApplicationState = false;
    m_navigator = new Navigator;
    auto *page = new MainPage(options);
    m_navigator->push(page);
    // Creating and pushing the page must not start the agent; that may happen only once the window
    // is shown.
    EXPECT_FALSE(m_agent->answers());
    m_navigator->show();
    ASSERT_TRUE(waitUntil([page] { return page->isWarmupDone(); }, 20000));
    EXPECT_TRUE(m_agent->answers());
    // A resume reloads but does not warm up again.
    const int healthChecks = int(m_agent->requests("GET", QStringLiteral("/health")).size());
    page->_onResumed();
    // Four times the warm-up delay of 100 ms, so a second warm-up would have begun and left health
    // requests by now.
    QTest::qWait(400);
    EXPECT_FALSE(page->isWarmupRunning());
    EXPECT_EQ(int(m_agent->requests("GET", QStringLiteral("/health")).size()), healthChecks);
}

TEST_F(MainPageTest, ShopStripsFollowTheRecordsInBothThemes)
{
    MainPage *page = open(1440);
    page->setStatusRecords(
        {{QStringLiteral("Shopee"), QStringLiteral("success"), Json{{"contact_phone", "13500000000"}},
          Json{{"region", "MY"}, {"site_name", "马来西亚站"}, {"shop_id", "8801"}, {"shop_name", "示例旗舰店"},
               {"auth_time", "1700000000"}}},
         {QStringLiteral("Lazada"), QStringLiteral("success"), std::nullopt,
          Json{{"country", "PH"}, {"shop_name", "菲律宾店"}, {"lianlian_bound", "TRUE "}}},
         {QStringLiteral("SHEIN"), QStringLiteral("success"), std::nullopt, Json{{"shop_name", "hidden"}}}});
    settle();
    // Three records go in and two strips come out: the SHEIN one adds none. The Lazada value "TRUE
    // " has capitals and a trailing space and must still count as bound.
    ASSERT_EQ(page->authBoard()->findChildren<QWidget *>(QStringLiteral("shopStrip")).size(), 2);
    ASSERT_NE(buttonIn(page->authBoard()->groupCard(1), QStringLiteral("绑定")), nullptr);
    // Unbound shops offer "绑定", bound ones "重绑"; the contact comes from the shop's own record.
    EXPECT_NE(buttonIn(page->authBoard()->groupCard(2), QStringLiteral("重绑")), nullptr);
    QLabel *details = page->authBoard()->groupCard(1)->findChild<QLabel *>(QStringLiteral("shopDetails"));
    ASSERT_NE(details, nullptr);
    // Compared only up to the label 授权, because the value after it is a formatted time.
    EXPECT_TRUE(details->accessibleName().startsWith(QStringLiteral("MY · 马来西亚站  ·  ID 8801  ·  联系人 13500000000  ·  授权 ")));

    // A contact override reaches the strip.
    pressOnBoard(page, 1, QStringLiteral("修改联系人"));
    QDialog *dialog = waitForDialog("editContactDialog");
    ASSERT_NE(dialog, nullptr);
    auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("contactPhone"));
    EXPECT_EQ(input->text(), QStringLiteral("13500000000"));
    input->setText(QStringLiteral("12345"));
    press(buttonIn(dialog, QStringLiteral("保存")));
    // A refused number leaves the dialog open with its message, so the same input can be corrected
    // and saved below.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("contactPhoneError"))->text(), QStringLiteral("手机号格式不正确"));
    // The outer spaces are dropped, while the country code and the inner spaces stay, as the
    // strip's text shows further down.
    input->setText(QStringLiteral(" +86 139 0000 1111 "));
    press(buttonIn(dialog, QStringLiteral("保存")));
    ASSERT_TRUE(waitUntil([page] { return toastText(page) == QStringLiteral("联系人手机号已更新"); }));
    // Looks the label up anew in each round, so the wait does not depend on the strip being kept.
    ASSERT_TRUE(waitUntil([page] {
        QLabel *label = page->authBoard()->groupCard(1)->findChild<QLabel *>(QStringLiteral("shopDetails"));
        return label && label->accessibleName().contains(QStringLiteral("联系人 +86 139 0000 1111"));
    }));

    const QDir dir(QStringLiteral(VELTARO_BINARY_DIR "/screenshots"));
    QDir().mkpath(dir.path());
    const struct {
        ThemeModeType mode;
        QRgb background;
        const char *file;
    } themes[] = {{ThemeModeType::light, 0xFFF6F8FB, "dashboard_light.png"}, {ThemeModeType::dark, 0xFF141414, "dashboard_dark.png"}};
    for (const auto &theme : themes) {
        SCOPED_TRACE(theme.file);
        // Applied to the whole application, so the light theme has to be put back after the loop
        // or later tests would run in the dark one.
        AntTheme::apply(*qApp, theme.mode);
        QTest::qWait(50);
        const QImage image = snapshot(*page);
        EXPECT_TRUE(image.save(dir.filePath(QString::fromLatin1(theme.file))));
        // The margin beside the content column shows the screen's background.
        EXPECT_TRUE(sameColor(image.pixelColor(8, image.height() - 8), QColor::fromRgba(theme.background), 2))
            << image.pixelColor(8, image.height() - 8).name().toStdString();
    }
    AntTheme::apply(*qApp, ThemeModeType::light);
}

TEST_F(MainPageTest, ThemeAndLanguageMenusMarkTheCurrentChoice)
{
    // Keeps the theme and language chosen here in this test's folder. The setting is shared by the
    // process, hence the reset at the end of the test.
    PreferencesStore::setInstanceFileForTests(QDir(m_work.path()).filePath(QStringLiteral("prefs.json")));
    // Declared before the app that holds a pointer to it, so it is destroyed after the app.
    FakeEngineHost host;
    MyAppOptions appOptions;
    appOptions.agent.port = m_agent->port();
    MyApp app(&host, appOptions);
    // Both providers finish reading their stored values before one is set, so that a late load
    // cannot overwrite the choice made here.
    runTask(app.themeProvider()->loaded());
    runTask(app.localeProvider()->loaded());
    runTask(app.themeProvider()->setThemeMode(ThemeModeType::light));
    MainPageOptions options;
    options.followApplicationState = false;
    options.warmupDelayMs = 60 * 60 * 1000;
    // This page goes into the app's own navigator. The fixture's m_navigator stays null, and
    // TearDown has nothing to delete.
    auto *page = new MainPage(options);
    app.navigator()->push(page);
    app.resize(1400, 900);
    app.show();

    // Collects every checked entry, so comparing with a one-element list also proves that no
    // second entry is marked.
    const auto checkedOf = [](AntMenu *menu) {
        QStringList checked;
        for (AntMenuItem *item : menu->items())
            if (item->isChecked())
                checked << item->text();
        return checked;
    };

    press(page->topBarButtons()[6]);
    AntMenu *theme = AntMenu::current(page);
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->objectName(), QStringLiteral("themeMenu"));
    EXPECT_EQ(checkedOf(theme), QStringList{QStringLiteral("浅色模式")});
    // The menu is part of the window: a screen reader finds its items with the other controls.
    QAccessibleInterface *item = QAccessible::queryAccessibleInterface(theme->items()[1]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->role(), QAccessible::MenuItem);
    EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("暗黑模式"));
    // Chooses the item through the accessibility interface alone, the way assistive software does,
    // without a mouse event.
    item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] { return app.themeProvider()->themeMode() == ThemeModeType::dark; }));
    EXPECT_EQ(AntMenu::current(page), nullptr);

    // A press elsewhere closes a menu without choosing.
    press(page->topBarButtons()[6]);
    ASSERT_NE(AntMenu::current(page), nullptr);
    EXPECT_EQ(checkedOf(AntMenu::current(page)), QStringList{QStringLiteral("暗黑模式")});
    QTest::mouseClick(page->authBoard(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(waitUntil([page] { return AntMenu::current(page) == nullptr; }));
    EXPECT_EQ(app.themeProvider()->themeMode(), ThemeModeType::dark);

    press(page->topBarButtons()[5]);
    AntMenu *language = AntMenu::current(page);
    ASSERT_NE(language, nullptr);
    ASSERT_EQ(language->items().size(), 2);
    EXPECT_EQ(language->items()[0]->text(), QStringLiteral("中文"));
    EXPECT_EQ(language->items()[1]->text(), QStringLiteral("英文"));
    EXPECT_EQ(checkedOf(language), QStringList{QStringLiteral("中文")});
    language->items()[1]->click();
    ASSERT_TRUE(waitUntil([&] { return app.localeProvider()->currentLanguageCode() == QLatin1String("en"); }));
    EXPECT_TRUE(waitUntil([page] { return page->topBarButtons()[5]->accessibleName() == QLatin1String("Language"); }));

    // Without Qt's translation files the switch still reaches the top bar as soon as it is stored.
    DropLanguageChange noTranslations;
    qApp->installEventFilter(&noTranslations);
    // The checks after this have no waiting loop on purpose: when the task ends, the top bar must
    // already carry the new texts, although no LanguageChange was delivered.
    runTask(app.localeProvider()->setLocale(QStringLiteral("zh")));
    EXPECT_EQ(page->topBarButtons()[5]->toolTip(), QStringLiteral("语言"));
    // The theme button is named after the current mode, which is still the dark one chosen from
    // the menu.
    EXPECT_EQ(page->topBarButtons()[6]->accessibleName(), QStringLiteral("暗黑模式"));
    runTask(app.localeProvider()->setLocale(QStringLiteral("en")));
    EXPECT_EQ(page->topBarButtons()[5]->accessibleName(), QStringLiteral("Language"));
    EXPECT_EQ(page->topBarButtons()[6]->toolTip(), QStringLiteral("Dark Mode"));
    // From here on language changes are delivered again, so the restoring switch below runs the
    // normal way.
    qApp->removeEventFilter(&noTranslations);
    runTask(app.localeProvider()->setLocale(QStringLiteral("zh")));
    runTask(app.themeProvider()->setThemeMode(ThemeModeType::light));
    PreferencesStore::setInstanceFileForTests(QString());
}

TEST_F(MainPageTest, ABindingFromAShopStripMarksOnlyThatShop)
{
    MainPage *page = open();
    page->setStatusRecords({{QStringLiteral("Shopee"), QStringLiteral("success"), std::nullopt, Json{{"shop_id", "1"}, {"shop_name", "一店"}}},
                            {QStringLiteral("Shopee"), QStringLiteral("success"), std::nullopt, Json{{"shop_id", "2"}, {"shop_name", "二店"}}}});
    // Finds the strips anew on each call and gives null unless there are exactly two, so a lost or
    // duplicated strip fails the checks.
    const auto strip = [page](int index) {
        const QList<QWidget *> strips = page->authBoard()->groupCard(1)->findChildren<QWidget *>(QStringLiteral("shopStrip"));
        return strips.size() == 2 ? strips[index] : nullptr;
    };
    settle();
    ASSERT_NE(strip(0), nullptr);
    press(buttonIn(strip(0), QStringLiteral("绑定")));
    WorkbenchPage *workbench = waitForWorkbench(page);
    ASSERT_NE(workbench, nullptr);
    EXPECT_EQ(workbench->title(), QStringLiteral("Shopee 连连收款绑定"));
    const Json options = json_read::objectOrEmpty(m_agent->lastBody("POST", QStringLiteral("/api/session/start")), "options");
    // The shop's own id travels with the launch; it is what ties the later success to this strip
    // and not to the other Shopee shop.
    EXPECT_EQ(json_read::text(options, "bindShopId"), QStringLiteral("1"));
    EXPECT_TRUE(json_read::text(options, "sellerSigninUrl").endsWith(QStringLiteral("/account/signin")));
    completeAndReturn(page);
    EXPECT_TRUE(waitUntil([page] { return toastText(page) == QStringLiteral("Shopee 的 Shopee→连连收款绑定已完成"); }));
    // The same strips, relabelled in place.
    ASSERT_NE(strip(0), nullptr);
    EXPECT_NE(buttonIn(strip(0), QStringLiteral("重绑")), nullptr);
    EXPECT_NE(buttonIn(strip(1), QStringLiteral("绑定")), nullptr);
    // The second shop's record has no such key, which reads as an empty text. Marking by platform
    // alone would have set both.
    EXPECT_EQ(json_read::text(*page->statusRecords()[1].shopInfo, "lianlian_bind_status"), QString());
    EXPECT_EQ(json_read::text(*page->statusRecords()[0].shopInfo, "lianlian_bind_status"), QStringLiteral("bound"));
}

TEST_F(MainPageTest, TheBoardChangesInPlaceSoFocusAndPressesSurviveLoads)
{
    MainPage *page = open();
    // A widget has keyboard focus only in the active window, so without this the focus checks
    // would fail whatever the board does.
    m_navigator->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_navigator));
    const auto shop = [](const char *authTime) {
        return PlatformStatusModel{QStringLiteral("Shopee"), QStringLiteral("success"), std::nullopt,
                                   Json{{"shop_id", "1"}, {"shop_name", "一店"}, {"auth_time", authTime}}};
    };
    page->setStatusRecords({shop("2024/01/01")});
    settle();
    // Guarded pointers turn null when their button is destroyed. If they are still set after the
    // loads, the board kept these very buttons and did not build equal ones.
    QPointer<AntButton> bind = buttonIn(page->authBoard()->groupCard(1), QStringLiteral("绑定"));
    QPointer<AntButton> info = buttonIn(page->authBoard()->groupCard(1), QStringLiteral("查看账户信息"));
    ASSERT_TRUE(bind && info);
    bind->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(bind->hasFocus());

    // Loads, the same records again and a changed time: the strip is relabelled, nothing rebuilt.
    runTask(page->_loadData());
    page->setStatusRecords({shop("2024/01/01")});
    page->setStatusRecords({shop("2025/02/02")});
    runTask(page->_loadData());
    ASSERT_TRUE(bind && info);
    EXPECT_TRUE(bind->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName().toStdString() : "none");
    QLabel *details = page->authBoard()->groupCard(1)->findChild<QLabel *>(QStringLiteral("shopDetails"));
    ASSERT_NE(details, nullptr);
    // Shows that the strip did take the new record; otherwise keeping the old widgets could simply
    // mean that nothing was updated.
    EXPECT_TRUE(details->accessibleName().endsWith(QStringLiteral("授权 2025/02/02"))) << details->accessibleName().toStdString();

    // A press while a slow load runs lands on the first try.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "GET", "path": "/api/account/profile", "times": 1, "delayMs": 1500})");
    page->_onResumed();
    ASSERT_TRUE(page->materials().loading);
    press(info);
    // The timeout of 1000 ms is shorter than the 1500 ms delay of the load, so the dialog has to
    // open while the load is still running.
    QDialog *dialog = waitForDialog("accountInfoDialog", 1000);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(page->materials().loading);
    press(buttonIn(dialog, QStringLiteral("关闭")));
    EXPECT_TRUE(waitUntil([page] { return !page->materials().loading; }));
    EXPECT_TRUE(bind);
}

TEST_F(MainPageTest, LianlianButtonsShowTheyWorkAndRefusedPressesSaySo)
{
    MainPage *page = open();
    // The materials refresh before the workbench opens is slow.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "GET", "path": "/api/account/profile", "times": 1, "delayMs": 1500})");
    AntButton *lazada = buttonIn(page->authBoard()->groupCard(2), QStringLiteral("绑定连连收款"));
    AntButton *tiktok = buttonIn(page->authBoard()->groupCard(0), QStringLiteral("绑定连连收款"));
    AntButton *create = page->openacctCard()->createButton();
    press(lazada);
    // Read straight after the press, without waiting: the button must show its work at once, and
    // only the pressed one may.
    EXPECT_TRUE(lazada->isLoading());
    EXPECT_FALSE(tiktok->isLoading());
    EXPECT_FALSE(create->isLoading());

    AntButton *openShopee = buttonIn(page, QStringLiteral("开通 Shopee 店铺"));
    for (AntButton *other : {tiktok, create, openShopee}) {
        SCOPED_TRACE(other->text().toStdString());
        // A neutral toast replaces the previous message, so each press has to produce the busy
        // text itself; otherwise the first refusal would satisfy the later checks too.
        Toast::show(page, QStringLiteral("-"));
        press(other);
        EXPECT_EQ(toastText(page), DashboardController::busyMessage());
    }
    // The delayed refresh is still running, so no workbench may be open yet, and the refused
    // Shopee press must not have set the store-opening flag.
    EXPECT_EQ(page->openWorkbench(), nullptr);
    EXPECT_FALSE(page->isStoreOpeningBusy());

    WorkbenchPage *workbench = waitForWorkbench(page);
    ASSERT_NE(workbench, nullptr);
    // The title is that of the open-account flow, which proves that the first press went through
    // and none of the refused ones replaced it.
    EXPECT_EQ(workbench->title(), QStringLiteral("连连收款绑定工作台"));
    EXPECT_FALSE(lazada->isLoading());
    leaveWorkbench(page);
    EXPECT_FALSE(page->isLianlianBusy());

    // "创建并认证" shows the same while its refresh runs.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "GET", "path": "/api/account/profile", "times": 1, "delayMs": 1500})");
    press(create);
    EXPECT_TRUE(create->isLoading());
    ASSERT_NE(waitForWorkbench(page), nullptr);
    EXPECT_FALSE(create->isLoading());
    leaveWorkbench(page);
}

TEST_F(MainPageTest, TheAccountDialogsSaveStopsLoadingAfterAnUnexpectedError)
{
    QWidget host;
    host.resize(800, 600);
    host.show();
    int errors = 0;
    // Counts what reaches the hook. The lambda refers to a local variable, so the hooks must be
    // reset before the test returns.
    error_hooks::setPlatformErrorHook([&errors](std::exception_ptr) { ++errors; });
    dashboard_rules::AccountInfo info;
    info.passwordEditable = true;
    info.saveKey = QStringLiteral("shopee");
    startDetached(dashboard_dialogs::showAccountInfoDialog(&host, QStringLiteral("Shopee"), info,
                                                           [](QString, QString) -> QCoro::Task<bool> {
                                                               // The co_return below is never reached, but it makes
                                                               // the lambda a coroutine. The exception is therefore
                                                               // kept in the task and raised where the dialog
                                                               // awaits it, not at the call itself.
                                                               throw std::runtime_error("unexpected");
                                                               co_return false;
                                                           }));
    QPointer<QDialog> dialog = waitForDialog("accountInfoDialog");
    ASSERT_NE(dialog, nullptr);
    AntButton *save = buttonIn(dialog, QStringLiteral("保存"));
    press(save);
    // The error must still be reported, exactly once; ending the loading state may not swallow it.
    EXPECT_TRUE(waitUntil([&errors] { return errors == 1; }));
    ASSERT_TRUE(dialog);
    // With the loading state cleared and the dialog still open, the merchant can try again or
    // close it.
    EXPECT_FALSE(save->isLoading());
    EXPECT_TRUE(dialog->isVisible());
    press(buttonIn(dialog, QStringLiteral("关闭")));
    error_hooks::resetHooks();
}
