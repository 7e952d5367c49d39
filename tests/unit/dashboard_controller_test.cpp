// The dashboard's controller without its screen, against the merchant-backend stand-in: saving a
// registration password on a backend that replaces records, a load that is still running when the
// merchant signs out, the busy rules of store opening and LianLian work, and when the board is told
// to change.

#include "pages/main_page/dashboard_controller.h"
#include "services/agent_profile_sync.h"
#include "services/merchant_service.h"
#include "services/openacct_service.h"
#include "services/storage_service.h"
#include "support/merchant_backend_sim.h"
#include "support/signed_in_merchant.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "config/app_config.h"
#include "utils/error_hooks.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class DashboardControllerTest : public SuiteWithStandIn<DashboardControllerTest, MerchantBackendSim> {
public:
    static QStringList standInArguments() { return {QStringLiteral("--control")}; }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_sim && s_sim->isRunning());
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        setSaveMode("merge");
        AgentProfileSync::setDataFolderForTests(QDir(m_agentData.path()).filePath(QStringLiteral("src/data")));
        signInAtStandIn(*s_sim, m_work.path(), m_documents.path());
        setSaveMode("replace");
        saveRecord(m_record);
        setSaveMode("merge");
        m_controller = std::make_unique<DashboardController>(std::make_shared<MerchantService>(),
                                                             std::make_shared<OpenacctService>(), nullptr);
    }

    void TearDown() override
    {
        m_controller.reset();
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        setSaveMode("merge");
        AgentProfileSync::setDataFolderForTests(std::nullopt);
        StorageService::resetInstance();
        AppConfig::resetForTests();
    }

    static void setSaveMode(const char *mode)
    {
        sendRequest(s_sim->baseUrl(), "PUT", QStringLiteral("/__sim/save-mode"),
                    QByteArray(R"({"mode": ")") + mode + R"("})");
    }

    static void saveRecord(const Json &record)
    {
        MerchantService service;
        runTask(service.saveProfileJson(record));
    }

    static Json remoteRecord()
    {
        MerchantService service;
        return runTask(service.getProfile());
    }

    // Sections the dashboard never edits, and one that no version of the app knows.
    Json m_record = Json::parse(R"({
      "legal_person": {"name": "张三", "phone": "13800138000"},
      "company": {"companyName": "深圳市示例贸易有限公司"},
      "shop": {"name": "示例店"},
      "extensions": {"registration_passwords": {"tiktok": "Tk-1"},
                     "openacct_profile": {"basic": {"reg_phone": "13900001111"}},
                     "tiktok_onboarding_profiles": {"sg_cross_border_company": {"registration_email": "tt@example.com"}}},
      "newer_section": {"kept": true}
    })");

    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_work;
    ScopedCwd m_cwd{m_work.path()};
    QTemporaryDir m_documents;
    QTemporaryDir m_agentData;
    std::unique_ptr<DashboardController> m_controller;
};

} // namespace

TEST_F(DashboardControllerTest, SavingAPasswordSendsTheWholeRecordBack)
{
    const struct {
        const char *mode;
        const char *typed;
        std::optional<QString> kept; // none: the entry is gone
    } cases[] = {
        {"replace", "  Sp-9!  ", QStringLiteral("Sp-9!")},
        {"replace", "   ", std::nullopt},
        {"merge", "Sp-9!", QStringLiteral("Sp-9!")},
        {"merge", "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " '" + c.typed + "'");
        setSaveMode("replace");
        saveRecord(m_record);
        runTask(StorageService::instance().savePlatformRegistrationPassword(QStringLiteral("shopee"), QStringLiteral("old")));
        setSaveMode(c.mode);
        const std::optional<QString> error =
            runTask(m_controller->saveRegistrationPassword(QStringLiteral("shopee"), QString::fromUtf8(c.typed)));
        setSaveMode("merge");
        EXPECT_EQ(error, std::nullopt);

        const Json saved = remoteRecord();
        for (const char *section : {"legal_person", "company", "shop", "newer_section"})
            EXPECT_EQ(saved.value(section, Json()), m_record[section]) << section << ": " << saved.dump();
        const Json extensions = json_read::objectOrEmpty(saved, "extensions");
        EXPECT_EQ(extensions.value("openacct_profile", Json()), m_record["extensions"]["openacct_profile"]);
        EXPECT_EQ(extensions.value("tiktok_onboarding_profiles", Json()), m_record["extensions"]["tiktok_onboarding_profiles"]);
        const Json passwords = json_read::objectOrEmpty(extensions, "registration_passwords");
        EXPECT_EQ(json_read::text(passwords, "tiktok"), QStringLiteral("Tk-1"));
        EXPECT_EQ(json_read::text(passwords, "shopee"), c.kept.value_or(QString())) << passwords.dump();
        EXPECT_EQ(StorageService::instance().getPlatformRegistrationPassword(QStringLiteral("shopee")), c.kept);
    }

    // A refused save keeps the local entry and says why.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                R"({"method": "PUT", "path": "/api/merchant-profile", "times": 1, "status": 200, "json": {"code": 500, "msg": "维护中"}})");
    runTask(StorageService::instance().savePlatformRegistrationPassword(QStringLiteral("shopee"), QStringLiteral("old")));
    const std::optional<QString> error = runTask(m_controller->saveRegistrationPassword(QStringLiteral("shopee"), QStringLiteral("new")));
    EXPECT_EQ(error, QStringLiteral("维护中"));
    EXPECT_EQ(StorageService::instance().getPlatformRegistrationPassword(QStringLiteral("shopee")), QStringLiteral("old"));
}

TEST_F(DashboardControllerTest, NothingALoadReturnsAfterSignOutReachesDisk)
{
    const QString profileFile = AgentProfileSync::_defaultFile();
    const QString dataFile = QFileInfo(profileFile).dir().filePath(QStringLiteral("data.json"));
    const struct {
        const char *name;
        bool signOut;
        bool controllerLoad; // else the service's profile read alone
    } cases[] = {
        {"still signed in: the load lands", false, true},
        {"signed out during a profile read: the service writes no copy", true, false},
        {"signed out during a load: nothing is written or taken", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = std::make_unique<DashboardController>(std::make_shared<MerchantService>(),
                                                                std::make_shared<OpenacctService>(), nullptr);
        AgentProfileSync::removeMerchantCopy();
        runTask(StorageService::instance().savePlatformRegistrationPassword(QStringLiteral("tiktok"), QStringLiteral("local")));
        sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                    R"({"method": "GET", "path": "/api/account/profile", "times": 1, "delayMs": 800})");
        bool done = false;
        startDetached([](DashboardController *controller, bool load, bool *done) -> QCoro::Task<void> {
            if (load) {
                co_await controller->load();
            } else {
                MerchantService service;
                co_await service.getProfile();
            }
            *done = true;
        }(controller.get(), c.controllerLoad, &done));
        QTest::qWait(200);
        if (c.signOut) {
            // What the dashboard's sign-out does, in its order.
            controller->forgetMerchant();
            AgentProfileSync::removeMerchantCopy();
        }
        ASSERT_TRUE(waitUntil([&] { return done; }, 10000));

        EXPECT_EQ(QFile::exists(profileFile), !c.signOut);
        EXPECT_EQ(QFile::exists(dataFile), !c.signOut);
        if (c.controllerLoad) {
            EXPECT_EQ(controller->materials().company.has_value(), !c.signOut);
            EXPECT_EQ(StorageService::instance().getPlatformRegistrationPassword(QStringLiteral("tiktok")),
                      c.signOut ? QStringLiteral("local") : QStringLiteral("Tk-1"));
        }
    }
    // Once signed out, a later load does not even ask.
    auto controller = std::make_unique<DashboardController>(std::make_shared<MerchantService>(),
                                                            std::make_shared<OpenacctService>(), nullptr);
    controller->forgetMerchant();
    runTask(controller->load());
    EXPECT_FALSE(controller->materials().company.has_value());
}

TEST_F(DashboardControllerTest, StoreOpeningAndLianlianWorkExcludeEachOther)
{
    QSignalSpy board(m_controller.get(), &DashboardController::boardChanged);
    const QString shopeeBind = auth_board_actions::groupBind(QStringLiteral("Shopee"));

    ASSERT_TRUE(m_controller->beginLianlian(shopeeBind));
    EXPECT_EQ(m_controller->workingAction(), shopeeBind);
    EXPECT_EQ(board.count(), 1);
    EXPECT_FALSE(m_controller->beginLianlian(auth_board_actions::kCreateAccount));
    EXPECT_FALSE(m_controller->beginStoreOpening());
    // The workbench is open: the button is done working, the work is not.
    m_controller->lianlianOpened();
    EXPECT_EQ(m_controller->workingAction(), std::nullopt);
    EXPECT_TRUE(m_controller->isLianlianBusy());
    EXPECT_FALSE(m_controller->beginStoreOpening());
    m_controller->endLianlian();
    EXPECT_FALSE(m_controller->isLianlianBusy());

    ASSERT_TRUE(m_controller->beginStoreOpening());
    EXPECT_FALSE(m_controller->beginStoreOpening());
    EXPECT_FALSE(m_controller->beginLianlian(shopeeBind));
    EXPECT_EQ(m_controller->workingAction(), std::nullopt);
    m_controller->endStoreOpening();
    EXPECT_TRUE(m_controller->beginLianlian(shopeeBind));
    m_controller->endLianlian();
}

TEST_F(DashboardControllerTest, TheBoardIsToldOnlyWhatChangesIt)
{
    QSignalSpy board(m_controller.get(), &DashboardController::boardChanged);
    QSignalSpy materials(m_controller.get(), &DashboardController::materialsChanged);
    runTask(m_controller->load());
    // The legal person's phone is the shops' last contact fallback.
    EXPECT_EQ(board.count(), 1);
    EXPECT_GE(materials.count(), 2);
    EXPECT_EQ(m_controller->boardState().legalPersonPhone, QStringLiteral("13800138000"));

    // Reloads and refreshes of the same materials leave the board alone.
    runTask(m_controller->load());
    runTask(m_controller->refreshMaterialsForAgent());
    EXPECT_EQ(board.count(), 1);

    Json record = m_record;
    record["legal_person"]["phone"] = "13700000000";
    saveRecord(record);
    runTask(m_controller->load());
    EXPECT_EQ(board.count(), 2);
}
