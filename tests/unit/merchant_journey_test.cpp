/*
 * Walks one merchant session from end to end against a simulated backend process, then decrypts
 * the files left for the agent and compares them with what was entered. The steps depend on each
 * other: signing in gives the token that is saved in storage, the upload gives the file id that
 * recognition and deletion use, and the edited address reappears in the agent's contact data.
 * Configuration, storage, the data key cache and the agent folder are shared by the whole process,
 * so the fixture sets or clears them around the test.
 */
#include "config/app_config.h"
#include "services/agent_data_crypto.h"
#include "services/agent_local_secrets.h"
#include "services/agent_profile_sync.h"
#include "services/device_login_service.h"
#include "services/merchant_service.h"
#include "services/storage_service.h"
#include "support/merchant_backend_sim.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

// A merchant's first session against the backend stand-in, as the sign-in screen and the
// materials form drive it, ending with the agent's encrypted copy of the materials.
class MerchantJourneyTest : public ::testing::Test {
protected:
    // An earlier test may have left a key cached from its own home folder or a configuration
    // naming its own backend, so both are dropped before anything here reads them.
    void SetUp() override
    {
        AgentLocalSecrets::resetDataKeyCache();
        AppConfig::resetForTests();
        AgentProfileSync::setDataFolderForTests(QDir(m_agentRoot.path()).filePath(QStringLiteral("src/data")));
    }
    // Runs before the members are destroyed: the working directory is left and the shared objects
    // let go while the temporary folders still exist.
    void TearDown() override
    {
        m_cwd.reset();
        AppConfig::resetForTests();
        AgentProfileSync::setDataFolderForTests(std::nullopt);
        StorageService::resetInstance();
        AgentLocalSecrets::resetDataKeyCache();
    }

    QString agentFile(const char *name) const
    {
        return QDir(m_agentRoot.path()).filePath(QStringLiteral("src/data/") + QLatin1String(name));
    }

    // Opens an agent file with the key from the user's secret folder, not through the app's cache.
    Json openAgentFile(const char *name) const
    {
        const QString envelope = QString::fromUtf8(readAll(agentFile(name))).trimmed();
        // EXPECT is used because an ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(envelope.startsWith(QStringLiteral("AGENT1:"))) << name;
        const QByteArray keyHex =
            readAll(QDir(m_home.path()).filePath(QStringLiteral(".store-agent/agent-data-key"))).trimmed();
        // The key file holds text: 64 hex digits, which fromHex turns into 32 bytes.
        EXPECT_EQ(keyHex.size(), 64);
        const QString plain = AgentDataCrypto::openEnvelope(envelope, QByteArray::fromHex(keyHex));
        return Json::parse(plain.toStdString());
    }

    QTemporaryDir m_home;
    // Must stay below m_home, whose path it reads while being constructed. Destruction runs in
    // reverse, so this goes before the folder is deleted.
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_documents;
    QTemporaryDir m_work;
    QTemporaryDir m_agentRoot;
    // Empty until the test has written config.ini, since only then is the working directory
    // changed.
    std::optional<ScopedCwd> m_cwd;
};

TEST_F(MerchantJourneyTest, SignInEditUploadRecogniseAndDeleteLeaveTheAgentAnEncryptedCopy)
{
    MerchantBackendSim sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--ocr-pending-polls"), QStringLiteral("1")})) << sim.errorText().toStdString();
    const QString base = sim.baseUrlText();
    writeFile(QDir(m_work.path()).filePath(QStringLiteral("config.ini")), "zemblyBaseUrl=" + base.toUtf8() + "\n");
    m_cwd.emplace(m_work.path());
    // Repeated after the file is written and the directory changed, so that the next read of the
    // configuration finds this backend's address.
    AppConfig::resetForTests();
    StorageService &storage = StorageService::resetInstance(m_documents.path());
    runTask(storage.initialize());

    // Sign in and keep the session as the sign-in screen does.
    DeviceLoginService login;
    const DeviceLoginResult session = runTask(login.login(sim.password(), sim.username()));
    ASSERT_EQ(session.devices.size(), 1);
    ASSERT_TRUE(session.merchantToken);
    // MerchantService is constructed without a token below, so the session has to be in storage
    // before its first call.
    runTask(storage.saveLoginSession(session.devices[0].deviceCode, session.merchantToken, sim.password(), true,
                                     sim.username()));

    MerchantService service;
    Json record = runTask(service.getProfile());
    // This test never enters a phone number; the same one is expected in data.json at the end.
    EXPECT_EQ(record["legal_person"].value("phone", ""), "13800138000");

    // The edits are made in the record just fetched, so the fields left alone are sent back with
    // it.
    record["legal_person"]["name"] = "李明远";
    record["company"]["companyName"] = "深圳市星禾跨境电子商务有限公司";
    record["company"]["registeredAddress"] = "广东省深圳市南山区科技园科技南十二路18号";
    const Json saved = runTask(service.saveProfileJson(record));
    EXPECT_EQ(saved["company"].value("registeredAddress", ""), "广东省深圳市南山区科技园科技南十二路18号");
    EXPECT_EQ(saved["legal_person"].value("name", ""), "李明远");
    EXPECT_TRUE(saved.contains("updated_at"));

    // 10 MiB from disk, the largest the backend takes.
    const QString licencePath = QDir(m_work.path()).filePath(QStringLiteral("license.jpg"));
    QByteArray content(10 * 1024 * 1024, Qt::Uninitialized);
    // The i / 4099 term keeps the pattern from repeating every 256 bytes: index 4099 gives 28693 +
    // 1, whose low byte is 22 instead of 21. A chunk that is lost, repeated or swapped therefore
    // shows in the comparison after the download.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + i / 4099) & 0xff);
    writeFile(licencePath, content);
    qint64 lastDone = 0, lastTotal = 0;
    const UploadFileModel uploaded = runTask(service.uploadFile(licencePath, DocumentType::image,
                                                                QStringLiteral("license"), QStringLiteral("image"),
                                                                [&](qint64 done, qint64 total) {
                                                                    lastDone = done;
                                                                    lastTotal = total;
                                                                }));
    EXPECT_EQ(lastDone, lastTotal);
    // The total counts the multipart wrapping as well, so it is larger than the file alone.
    EXPECT_GT(lastTotal, content.size());
    EXPECT_FALSE(uploaded.id.isEmpty());
    EXPECT_EQ(uploaded.name, QStringLiteral("license.jpg"));
    EXPECT_EQ(uploaded.size, content.size());
    EXPECT_EQ(uploaded.type, QStringLiteral("image/jpeg"));
    ASSERT_TRUE(uploaded.path);
    // Downloads through the link from the upload answer, so all 10 MiB are compared byte for byte
    // after the round trip.
    EXPECT_EQ(runTask(service.fetchUrlBytes(*uploaded.path)), content);

    // Recognition: accepted first, then polled the way the form does it.
    const QString requestId = QStringLiteral("ocr-1700000000000000-0123456789abcdef0123456789abcdef");
    Json fields;
    // Fields may come back at once or the call may report that they are pending; both ways end
    // with fields filled.
    try {
        fields = runTask(service.recognizeDocument(QStringLiteral("business_license"), uploaded.id, requestId));
    } catch (const DocumentOCRPendingException &pending) {
        EXPECT_EQ(pending.message(), QStringLiteral("识别结果确认中，请稍后查询"));
        // Stops at the first success or after three polls. If none succeeds, fields stays null and
        // the assertion below ends the test.
        for (int poll = 0; poll < 3 && fields.is_null(); ++poll) {
            const Json answer = runTask(service.queryRecognizeDocument(requestId));
            if (answer.value("status", "") == "succeeded")
                fields = answer["fields"];
            else
                EXPECT_EQ(answer.value("request_id", ""), requestId.toStdString());
        }
    }
    ASSERT_TRUE(fields.is_object());
    EXPECT_EQ(fields.value("company_name", ""), "深圳市星禾跨境电子商务有限公司");
    EXPECT_EQ(fields.value("credit_code", ""), "91440300MA5G8X2K7Q");

    QList<UploadFileModel> files = runTask(service.getFiles());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].id, uploaded.id);
    EXPECT_EQ(files[0].fileType, QStringLiteral("license"));
    // The link in the list and the one from the upload answer must be the same.
    EXPECT_EQ(files[0].path, uploaded.path);

    // The agent's copy while the file is listed: absolute links on the backend's address.
    Json profileFile = openAgentFile("Profile.json");
    ASSERT_TRUE(profileFile["detail"]["data"]["files"].is_array());
    ASSERT_EQ(profileFile["detail"]["data"]["files"].size(), 1u);
    EXPECT_EQ(profileFile["detail"]["data"]["files"][0].value("base_url", ""), base.toStdString());

    runTask(service.deleteFile(uploaded.id));
    // Fetching the list again confirms the deletion on the backend; the agent's copy read below
    // must show the empty list too.
    files = runTask(service.getFiles());
    EXPECT_TRUE(files.isEmpty());

    ASSERT_TRUE(QFile::exists(agentFile("Profile.json")));
    ASSERT_TRUE(QFile::exists(agentFile("data.json")));
    // Decrypted anew, because the Json from the earlier read still describes the time when the
    // file was listed.
    profileFile = openAgentFile("Profile.json");
    EXPECT_TRUE(profileFile.contains("savedAt"));
    const Json &data = profileFile["detail"]["data"];
    // The record's sections are also at the top of "data", where the agent reads them.
    EXPECT_EQ(data["company"].value("companyName", ""), "深圳市星禾跨境电子商务有限公司");
    EXPECT_EQ(data["legal_person"].value("name", ""), "李明远");
    EXPECT_EQ(data["profile"]["company"].value("registeredAddress", ""), "广东省深圳市南山区科技园科技南十二路18号");
    EXPECT_EQ(data["files"], Json::array());

    const Json contact = openAgentFile("data.json");
    EXPECT_EQ(contact.value("phone", ""), "13800138000");
    EXPECT_EQ(contact.value("email", ""), "demo@example.com");
    // The registered address entered above is split for the agent: the part up to the district 南山区
    // becomes the city, and the rest, from 科技园 on, the street address.
    EXPECT_EQ(contact.value("returnCity", ""), "广东省深圳市南山区");
    EXPECT_EQ(contact.value("returnAddress", ""), "科技园科技南十二路18号");
}

} // namespace
