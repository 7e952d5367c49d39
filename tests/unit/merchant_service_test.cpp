/*
 * Checks how MerchantService turns backend answers into values, models and worded exceptions.
 * Tests script a loopback HTTP server, write its address into config.ini, call the service, and
 * then look at both the outcome and the recorded requests. Table-driven tests share one server
 * whose handler reads local variables by reference, so changing those variables changes the next
 * answer. The signed-in session, configuration and working directory are process-wide, which is
 * why the fixture prepares and clears them and why the backend must be set before a service is
 * used.
 */
#include "config/app_config.h"
#include "http_test_server.h"
#include "services/agent_local_secrets.h"
#include "services/agent_profile_sync.h"
#include "services/merchant_backend_envelope.h"
#include "services/merchant_service.h"
#include "services/storage_service.h"
#include "support/free_port.h"
#include "support/merchant_backend_sim.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>


namespace {

ScriptedAnswer reply(int status, QByteArray body, QByteArray contentType = "application/json")
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = {{"Content-Type", contentType}};
    return answer;
}

// The result has no slash at the end; expected addresses are built by appending paths such as
// /api/account/profile directly.
QString baseOf(const LoopbackHttpServer &server)
{
    return server.url(QString()).toString();
}

// The port is free when asked for and nothing is started on it, so a request to this address is
// refused. That gives a connection failure without a real network.
QString freePortAddress()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(freePort());
}

// What a call ended with: its value, or the type name and message of the exception.
struct Outcome {
    // Holds a value exactly when the call returned normally, so has_value() is the test for
    // success. After an exception the two texts below are filled instead.
    std::optional<Json> value;
    QString type;
    QString message;
};

// Runs the task to its end and turns an AppException into data, so that tables can list successes
// and failures side by side. An exception of another kind is not caught and fails the test.
template<typename T>
Outcome outcomeOf(QCoro::Task<T> task)
{
    Outcome outcome;
    try {
        // A void result cannot be stored, so an empty object marks success. The choice must be
        // made at compile time, since the other branches would not compile for every type.
        if constexpr (std::is_void_v<T>) {
            runTask(std::move(task));
            outcome.value = Json::object();
        } else if constexpr (std::is_same_v<T, Json>) {
            outcome.value = runTask(std::move(task));
        } else {
            runTask(std::move(task));
            outcome.value = Json::object(); // the value is checked elsewhere
        }
    } catch (const AppException &error) {
        // The dynamic type's name is kept because the recognition tests tell pending, failed and
        // service errors apart by it.
        outcome.type = error.typeName();
        outcome.message = error.message();
    }
    return outcome;
}

// A signed-in session (token "tok-1") in scratch folders, the backend address in config.ini,
// and the agent's data folder kept out of the source tree.
class MerchantServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AgentLocalSecrets::resetDataKeyCache();
        AppConfig::resetForTests();
        AgentProfileSync::setDataFolderForTests(m_agentData.path());
        StorageService &storage = StorageService::resetInstance(m_documents.path());
        runTask(storage.initialize());
        // The token is stored with blanks around it on purpose: the requests are expected to carry
        // "Bearer tok-1", so the blanks must be gone by then.
        runTask(storage.saveLoginSession(QStringLiteral("http://device"), QStringLiteral(" tok-1 "), QString(), false,
                                         QString()));
    }
    // Leaves the work folder and drops everything that refers to this test's folders before the
    // members delete them.
    void TearDown() override
    {
        m_cwd.reset();
        AppConfig::resetForTests();
        AgentProfileSync::setDataFolderForTests(std::nullopt);
        StorageService::resetInstance();
        AgentLocalSecrets::resetDataKeyCache();
    }

    // The file must be written before the directory changes and the configuration is reset,
    // because the next configuration read happens from the new directory. Call it before using a
    // service; SetUp does not choose a backend.
    void useBackend(const QString &baseUrl)
    {
        m_cwd.reset();
        writeFile(QDir(m_work.path()).filePath(QStringLiteral("config.ini")), "zemblyBaseUrl=" + baseUrl.toUtf8() + "\n");
        m_cwd.emplace(m_work.path());
        AppConfig::resetForTests();
    }

    // The file lands beside config.ini in the work folder, and the absolute path returned does not
    // depend on the current directory.
    QString scratchFile(const QString &name, const QByteArray &content)
    {
        const QString path = QDir(m_work.path()).filePath(name);
        writeFile(path, content);
        return path;
    }

    QTemporaryDir m_home;
    // Reads m_home's path while being constructed, so it has to be declared after it; being
    // destroyed first, it no longer refers to the folder when that is removed.
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_documents;
    QTemporaryDir m_work;
    QTemporaryDir m_agentData;
    // Optional because the directory changes only in useBackend, and a test may end without
    // calling it.
    std::optional<ScopedCwd> m_cwd;
};

// ---- the token hook ----

TEST(MerchantServiceOrigin, OnlyTheBackendsSchemeHostAndEffectivePortMatch)
{
    struct Case {
        const char *base;
        const char *address;
        // Whether the address counts as the backend's own, which decides if the bearer token goes
        // along.
        bool same;
    };
    // Path and query play no part, and upper case in the host is ignored. A missing port equals
    // the scheme's default, so https without a port matches :443 but not :8443. Hosts are compared
    // whole and as written: a longer name that begins with the backend's host is refused, and so
    // is localhost against 127.0.0.1. A base that is empty or no address matches nothing.
    const Case cases[] = {
        {"https://merchant.example.com", "https://merchant.example.com/api/account/profile", true},
        {"https://merchant.example.com", "https://merchant.example.com:443/x?y=1", true},
        {"https://merchant.example.com:443", "https://MERCHANT.example.com/x", true},
        {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/other", true},
        {"https://merchant.example.com", "http://merchant.example.com/x", false},
        {"https://merchant.example.com", "https://merchant.example.com:8443/x", false},
        {"https://merchant.example.com", "https://cdn.example.com/x", false},
        {"https://merchant.example.com", "https://merchant.example.com.evil.test/x", false},
        {"http://127.0.0.1:8080", "http://localhost:8080/x", false},
        {"not a url", "https://merchant.example.com/x", false},
        {"", "https://merchant.example.com/x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " vs " + c.address);
        // The requested address comes first and the configured base second, the reverse of the
        // table's columns.
        EXPECT_EQ(MerchantService::_isERPRequest(QUrl(QString::fromUtf8(c.address)), QString::fromUtf8(c.base)), c.same);
    }
}

// Four calls go out. The backend sees the profile, the file and /hop; the other server sees
// /elsewhere and the target of the redirect. The last one matters most, since that request began
// as one that rightly carried the token.
TEST_F(MerchantServiceTest, TokenGoesToTheBackendOnlyAndNotAcrossARedirect)
{
    // Declared before the backend because the backend's handler asks it for an address when
    // answering /hop.
    LoopbackHttpServer other([](const RecordedRequest &) { return reply(200, "bytes", "application/octet-stream"); });
    LoopbackHttpServer backend([&](const RecordedRequest &request) {
        if (request.target.startsWith("/hop"))
            return ScriptedAnswer{302, {{"Location", other.url(QStringLiteral("/after-hop")).toEncoded()}}, {}};
        // getProfile needs a JSON envelope, while fetchUrlBytes takes any bytes that are not
        // empty.
        return reply(200, request.target == "/api/account/profile" ? R"({"code":0,"data":{}})" : "bytes");
    });
    useBackend(baseOf(backend));
    MerchantService service;

    runTask(service.getProfile());
    runTask(service.fetchUrlBytes(backend.url(QStringLiteral("/api/account/profile/file?id=1")).toString()));
    runTask(service.fetchUrlBytes(other.url(QStringLiteral("/elsewhere")).toString()));
    runTask(service.fetchUrlBytes(backend.url(QStringLiteral("/hop")).toString()));

    // Checked with ASSERT, because the loops below would pass without testing anything if no
    // request had arrived.
    ASSERT_EQ(backend.requests().size(), 3);
    for (const RecordedRequest &request : backend.requests())
        EXPECT_EQ(request.headers.value("authorization"), "Bearer tok-1") << request.target.constData();
    ASSERT_EQ(other.requests().size(), 2);
    for (const RecordedRequest &request : other.requests())
        EXPECT_FALSE(request.headers.contains("authorization")) << request.target.constData();

    // Signed out: nothing to send, and the next request of the same instance knows it.
    runTask(StorageService::instance().clearLoginSession());
    // The same service object is used again, so this fails if the token was read once and kept
    // instead of being looked up for each request.
    runTask(service.getProfile());
    EXPECT_FALSE(backend.requests().last().headers.contains("authorization"));
}

// ---- envelope rules of reads, saves and deletes ----

TEST_F(MerchantServiceTest, ReadSaveAndDeleteAnswersFollowTheirSuccessRules)
{
    // Captured by reference: assigning a new body in the loop changes what the running server
    // answers next.
    QByteArray body;
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(200, body); });
    useBackend(baseOf(server));
    const QString base = baseOf(server);
    // Marks an expected success in the table; it is compared with the expectation only, not with
    // any message.
    const QString ok = QStringLiteral("<ok>");
    // Builds the longer wording, with the address in it, which is expected when an answer arrived
    // but could not be understood. A plain refusal has just the action or the backend's own
    // message.
    auto unreadable = [&](const QString &action, const char *path, const char *detail) {
        return action + QStringLiteral("（请求地址：") + base + QLatin1String(path) + QStringLiteral("）：")
               + QString::fromUtf8(detail);
    };
    const char *kNotJson = "返回内容不是有效的 JSON";

    struct Case {
        const char *name;
        QByteArray body;
        // One expectation for each of the four operations, because the same body can be a success
        // for one and a failure for another.
        QString profile, files, save, remove; // "<ok>" or the message
    };
    // Any spelling of zero succeeds everywhere, be it 0.0, "0", "00" or " -0 ", but true does not
    // count. Without a code, or with null, a read or save succeeds if there is a "data" key, while
    // a delete needs the explicit zero. The number 200 is a success for saves alone, so
    // {"code":200,"data":{}} saves but fails the other three. On failure msg is used by all,
    // message by saves only. Malformed data or files matter just to the operations that read them.
    const Case cases[] = {
        {"data without code is a read", R"({"data":{}})", ok, ok, ok, QStringLiteral("删除文件失败")},
        {"null code counts as absent", R"({"code":null,"data":{}})", ok, ok, ok, QStringLiteral("删除文件失败")},
        {"code 200 only saves", R"({"code":200,"data":{}})", QStringLiteral("查询资料失败"),
         QStringLiteral("查询文件列表失败"), ok, QStringLiteral("删除文件失败")},
        {"text 200 saves nothing", R"({"code":"200","data":{}})", QStringLiteral("查询资料失败"),
         QStringLiteral("查询文件列表失败"), QStringLiteral("保存资料失败"), QStringLiteral("删除文件失败")},
        {"text 0", R"({"code":"0","data":{}})", ok, ok, ok, ok},
        {"float 0", R"({"code":0.0,"data":{}})", ok, ok, ok, ok},
        {"padded -0 and 00", R"({"code":" -0 ","data":{}})", ok, ok, ok, ok},
        {"00", R"({"code":"00"})", ok, ok, ok, ok},
        {"true is not 0", R"({"code":true,"data":{}})", QStringLiteral("查询资料失败"),
         QStringLiteral("查询文件列表失败"), QStringLiteral("保存资料失败"), QStringLiteral("删除文件失败")},
        {"object code", R"({"code":{"v":0},"data":{}})", QStringLiteral("查询资料失败"),
         QStringLiteral("查询文件列表失败"), QStringLiteral("保存资料失败"), QStringLiteral("删除文件失败")},
        {"msg wins everywhere", R"({"code":1,"msg":"服务繁忙","message":"busy"})", QStringLiteral("服务繁忙"),
         QStringLiteral("服务繁忙"), QStringLiteral("服务繁忙"), QStringLiteral("服务繁忙")},
        {"message only counts for saves", R"({"code":1,"message":"busy"})", QStringLiteral("查询资料失败"),
         QStringLiteral("查询文件列表失败"), QStringLiteral("busy"), QStringLiteral("删除文件失败")},
        {"numeric msg as text", R"({"code":1,"msg":40101})", QStringLiteral("40101"), QStringLiteral("40101"),
         QStringLiteral("40101"), QStringLiteral("40101")},
        {"empty object", "{}", QStringLiteral("查询资料失败"), QStringLiteral("查询文件列表失败"),
         QStringLiteral("保存资料失败"), QStringLiteral("删除文件失败")},
        {"list reads as empty object", "[1,2]", QStringLiteral("查询资料失败"), QStringLiteral("查询文件列表失败"),
         QStringLiteral("保存资料失败"), QStringLiteral("删除文件失败")},
        {"empty body", "", QStringLiteral("查询资料失败"), QStringLiteral("查询文件列表失败"),
         QStringLiteral("保存资料失败"), QStringLiteral("删除文件失败")},
        {"HTML with 200", "<html>maintenance</html>", unreadable(QStringLiteral("查询资料失败"), "/api/account/profile", kNotJson),
         unreadable(QStringLiteral("查询文件列表失败"), "/api/account/profile", kNotJson),
         unreadable(QStringLiteral("保存资料失败"), "/api/merchant-profile", kNotJson),
         unreadable(QStringLiteral("删除文件失败"), "/api/account/profile/files/delete", kNotJson)},
        {"data of the wrong kind", R"({"code":0,"data":"x"})",
         unreadable(QStringLiteral("查询资料失败"), "/api/account/profile", "返回的 \"data\" 不是对象"),
         unreadable(QStringLiteral("查询文件列表失败"), "/api/account/profile", "返回的 \"data\" 不是对象"),
         unreadable(QStringLiteral("保存资料失败"), "/api/merchant-profile", "返回的 \"data\" 不是对象"), ok},
        {"files of the wrong kind", R"({"code":0,"data":{"files":{"id":1}}})", ok,
         unreadable(QStringLiteral("查询文件列表失败"), "/api/account/profile", "返回的 \"data\".\"files\" 不是列表"), ok,
         ok},
    };
    MerchantService service;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        body = c.body;
        // Stored as functions so that each request is made when the inner loop reaches it, with
        // the current body in place.
        const std::pair<const char *, std::function<Outcome()>> calls[] = {
            {"getProfile", [&] { return outcomeOf(service.getProfile()); }},
            {"getFiles", [&] { return outcomeOf(service.getFiles()); }},
            {"saveProfileJson", [&] { return outcomeOf(service.saveProfileJson(Json::object())); }},
            {"deleteFile", [&] { return outcomeOf(service.deleteFile(QStringLiteral("3"))); }},
        };
        // Must keep the order of calls above, since the two arrays are matched by index.
        const QString expected[] = {c.profile, c.files, c.save, c.remove};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(calls[i].first);
            const Outcome outcome = calls[i].second();
            // For a success only the fact is checked here; the returned contents have their own
            // tests.
            if (expected[i] == ok) {
                EXPECT_TRUE(outcome.value.has_value()) << outcome.message.toStdString();
            } else {
                EXPECT_EQ(outcome.type, QStringLiteral("MerchantServiceException"));
                EXPECT_EQ(outcome.message, expected[i]);
            }
        }
    }
}

// ---- profile and files ----

TEST_F(MerchantServiceTest, GetProfileReturnsTheRecordOrAnEmptyOne)
{
    // Unknown content such as the "x" list is included to show that the record is handed on whole
    // and not reduced to known fields.
    QByteArray body = R"({"code":0,"data":{"profile":{"company":{"company_name":"甲"},"x":[1]},"files":[]}})";
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(200, body); });
    useBackend(baseOf(server));
    MerchantService service;

    EXPECT_EQ(runTask(service.getProfile()), Json::parse(R"({"company":{"company_name":"甲"},"x":[1]})"));
    // Confirms that one call makes one request, so reading the first entry below is enough.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/api/account/profile");

    // A profile that is missing, null or plain text, or data that is null, means there is no
    // record yet and gives an empty object. That differs from data being a text, which the table
    // above expects to be an error.
    for (const char *withoutProfile : {R"({"code":0,"data":{"files":[]}})", R"({"data":{"profile":null}})",
                                       R"({"data":{"profile":"text"}})", R"({"data":null})"}) {
        SCOPED_TRACE(withoutProfile);
        body = withoutProfile;
        EXPECT_EQ(runTask(service.getProfile()), Json::object());
    }
}

TEST_F(MerchantServiceTest, GetFilesBuildsModelsFromEveryObjectEntry)
{
    // The folder is a string macro supplied by the build and is joined with the literal at compile
    // time.
    const QByteArray fixture = readAll(QStringLiteral(VELTARO_TESTDATA_DIR "/services/profile_files.json"));
    ASSERT_FALSE(fixture.isEmpty());
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(200, fixture); });
    const QString base = baseOf(server);
    useBackend(base);
    MerchantService service;

    // Taken before the call, because the fixture's fixed content could not hold a later time:
    // uploadTime has to come from the moment the model is built.
    const QDateTime before = QDateTime::currentDateTime();
    const QList<UploadFileModel> files = runTask(service.getFiles());
    ASSERT_EQ(files.size(), 4); // the string and the number are skipped

    const UploadFileModel &pdf = files[0];
    EXPECT_EQ(pdf.id, QStringLiteral("15"));
    EXPECT_EQ(pdf.name, QStringLiteral("license.pdf"));
    // A stored file's link is made absolute on the configured backend, so it can be given to
    // fetchUrlBytes as it is.
    EXPECT_EQ(pdf.path, base + QStringLiteral("/api/account/profile/file?id=15"));
    EXPECT_EQ(pdf.size, 2048);
    EXPECT_EQ(pdf.type, QStringLiteral("application/pdf"));
    EXPECT_EQ(pdf.documentType, DocumentType::document);
    EXPECT_EQ(pdf.fileType, QStringLiteral("license"));
    EXPECT_EQ(pdf.scope, QStringLiteral("common"));
    EXPECT_EQ(pdf.platform, std::nullopt);
    EXPECT_EQ(pdf.category, QStringLiteral("base"));
    EXPECT_EQ(pdf.status, UploadStatus::success);
    EXPECT_GE(pdf.uploadTime, before);

    const UploadFileModel &photo = files[1];
    EXPECT_EQ(photo.id, QStringLiteral("f-15"));
    EXPECT_EQ(photo.path, std::nullopt);
    EXPECT_EQ(photo.name, QStringLiteral("身份证正面.jpg"));
    EXPECT_EQ(photo.size, 0); // not a whole number
    EXPECT_EQ(photo.type, QStringLiteral("document"));
    // The image kind holds although the type text above is just "document", so the two fields have
    // to be read separately.
    EXPECT_EQ(photo.documentType, DocumentType::image);
    EXPECT_EQ(photo.platform, QStringLiteral("tiktok"));
    EXPECT_EQ(photo.category, std::nullopt);

    const UploadFileModel &video = files[2];
    EXPECT_EQ(video.id, QStringLiteral("22"));
    EXPECT_EQ(video.path, base + QStringLiteral("/api/account/profile/file?id=22"));
    EXPECT_EQ(video.documentType, DocumentType::video);
    // The label shown for a file without a usable slot name.
    EXPECT_EQ(video.fileType, QStringLiteral("未命名资料"));
    EXPECT_EQ(video.scope, QStringLiteral("shopee"));
    EXPECT_EQ(video.sizeFormatted(), QStringLiteral("1.00 MB"));

    // An object with hardly anything in it still becomes an entry, with empty texts and no link.
    // Code that uses the list must therefore cope with an empty id.
    const UploadFileModel &bare = files[3];
    EXPECT_EQ(bare.id, QString());
    EXPECT_EQ(bare.name, QString());
    EXPECT_EQ(bare.path, std::nullopt);
}

// The answer carries code 200 and a profile unlike the one sent, so it shows both that saves
// accept this code and that the backend's version is what the caller gets.
TEST_F(MerchantServiceTest, SaveSendsTheSectionsInOrderAndReturnsWhatTheBackendKept)
{
    QByteArray body = R"({"code":200,"message":"ok","data":{"profile":{"kept":true}}})";
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(200, body); });
    useBackend(baseOf(server));
    MerchantService service;

    // The arguments are company, extensions, legal person and shop, but the request lists
    // legal_person, company, shop and extensions. With four parameters of the same type, a swap
    // would compile, and only the distinct contents here reveal it.
    const Json saved = runTask(service.saveProfile(Json::parse(R"({"companyName":"甲"})"), Json::parse(R"({"e":1})"),
                                                   Json::parse(R"({"name":"李"})"), Json::object()));
    EXPECT_EQ(saved, Json::parse(R"({"kept":true})"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "PUT");
    EXPECT_EQ(server.requests()[0].target, "/api/merchant-profile");
    EXPECT_EQ(server.requests()[0].headers.value("authorization"), "Bearer tok-1");
    // Compared as bytes rather than as parsed Json, so the order of the sections counts too.
    EXPECT_EQ(server.requests()[0].body,
              QByteArray(R"({"profile":{"legal_person":{"name":"李"},"company":{"companyName":"甲"},"shop":{},"extensions":{"e":1}}})"));

    // Without a usable record in the answer the record sent is the result.
    const Json record = Json::parse(R"({"shop":{"shopName":"店"}})");
    // The answers have no data at all, a profile that is a list, and data without a profile. Each
    // is a successful save, so the caller gets back the record it passed in.
    for (const char *answer : {R"({"code":0})", R"({"code":0,"data":{"profile":[1]}})", R"({"data":{}})"}) {
        SCOPED_TRACE(answer);
        body = answer;
        EXPECT_EQ(runTask(service.saveProfileJson(record)), record);
    }
}

// ---- uploads ----

TEST_F(MerchantServiceTest, UploadStreamsOneFilePartWithItsNameTypeAndProgress)
{
    QByteArray body = R"({"code":0,"data":{"files":[]}})";
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(200, body); });
    useBackend(baseOf(server));
    MerchantService service;

    struct Case {
        // May contain backslashes, which are ordinary characters in a file name on POSIX systems.
        QString localName;
        QString field;
        QByteArray sentName;
        QByteArray contentType;
        // The slot's name travels in the address and not in the form, so it has to be
        // percent-encoded here.
        QByteArray target;
    };
    // In the second case the slash and the blank of the slot name become %2F and %20, which keeps
    // the name a single path segment. The media type follows from the file's ending: the content
    // is the same for all cases, and the unknown ending .zzqx falls back to
    // application/octet-stream.
    const Case cases[] = {
        {QStringLiteral("license.png"), QStringLiteral("license"), "license.png", "image/png",
         "/api/account/profile/files/license"},
        // A Windows path handed over as text: only the part after the last backslash is sent.
        {QStringLiteral("C:\\Users\\li\\营业执照.pdf"), QStringLiteral("营业执照/正面 1"), "营业执照.pdf",
         "application/pdf", "/api/account/profile/files/%E8%90%A5%E4%B8%9A%E6%89%A7%E7%85%A7%2F%E6%AD%A3%E9%9D%A2%201"},
        {QStringLiteral("clip.mp4"), QStringLiteral("video"), "clip.mp4", "video/mp4", "/api/account/profile/files/video"},
        {QStringLiteral("notes.zzqx"), QStringLiteral("other"), "notes.zzqx", "application/octet-stream",
         "/api/account/profile/files/other"},
    };
    // 300 KiB, or 307,200 bytes, gives the upload a body of some size to report progress on.
    const QByteArray content(300 * 1024, 'x');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.localName.toStdString());
        const QString path = scratchFile(c.localName, content);
        qint64 lastDone = -1, lastTotal = -1;
        // Needed beside the two positions: if progress were never reported both would still be -1,
        // and the check that they are equal would pass.
        int progressCalls = 0;
        runTask(service.uploadFile(path, DocumentType::image, c.field, QStringLiteral("image"),
                                   [&](qint64 done, qint64 total) {
                                       ++progressCalls;
                                       lastDone = done;
                                       lastTotal = total;
                                   }));
        const RecordedRequest &sent = server.requests().last();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.headers.value("authorization"), "Bearer tok-1");
        const QList<ReceivedPart> parts = parseMultipart(sent.headers.value("content-type"), sent.body);
        // A single part also shows that the document type and the category passed to uploadFile
        // are not sent as form fields.
        ASSERT_EQ(parts.size(), 1);
        // The part is called "files" whatever the slot is; the slot is found in the target checked
        // above.
        EXPECT_TRUE(parts[0].disposition.contains("name=\"files\"")) << parts[0].disposition.constData();
        EXPECT_TRUE(parts[0].disposition.contains("filename=\"" + c.sentName + "\"")) << parts[0].disposition.constData();
        EXPECT_EQ(parts[0].contentType, c.contentType);
        EXPECT_EQ(parts[0].body, content);
        EXPECT_GT(progressCalls, 0);
        EXPECT_EQ(lastDone, lastTotal);
        // The total covers the request body, so it can be no smaller than the file.
        EXPECT_GE(lastTotal, content.size());
    }
}

// First come answers that succeed with and without an entry for the slot, then a table of
// failures, and last a file that cannot be read. All of them use one service and one server.
TEST_F(MerchantServiceTest, UploadAnswersGiveTheSlotsLatestEntryOrTheirFailureText)
{
    QByteArray body;
    int status = 200;
    QByteArray contentType = "application/json";
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(status, body, contentType); });
    const QString base = baseOf(server);
    useBackend(base);
    MerchantService service;
    const QString path = scratchFile(QStringLiteral("scan.jpg"), "jpeg bytes");
    // Used for the failure cases only; the successful uploads need the model, which outcomeOf
    // drops.
    auto upload = [&] {
        return outcomeOf(service.uploadFile(path, DocumentType::video, QStringLiteral("license"), QStringLiteral("video")));
    };

    // Two entries for the slot: the later one is the upload.
    body = R"({"code":0,"data":{"files":[{"id":1,"field":"license","name":"old.jpg"},{"id":2,"field":"idFront"},
              {"id":"9","field":"license","original_name":"新.jpg","size":"10","mime":"image/jpeg","platform":"tiktok"},
              "junk"]}})";
    // The entry with id 1 has the right slot but is followed by id 9, which wins. The entry for
    // another slot and the plain text "junk" are passed over.
    UploadFileModel model = runTask(service.uploadFile(path, DocumentType::video, QStringLiteral("license"),
                                                       QStringLiteral("video")));
    EXPECT_EQ(model.id, QStringLiteral("9"));
    EXPECT_EQ(model.name, QStringLiteral("新.jpg"));
    EXPECT_EQ(model.path, base + QStringLiteral("/api/account/profile/file?id=9"));
    // The answer has the size as the text "10", which is accepted as a number.
    EXPECT_EQ(model.size, 10);
    EXPECT_EQ(model.type, QStringLiteral("image/jpeg"));
    EXPECT_EQ(model.fileType, QStringLiteral("license"));
    EXPECT_EQ(model.platform, QStringLiteral("tiktok"));
    // The answer gives neither category nor scope, so this and the next line check their defaults.
    EXPECT_EQ(model.category, QStringLiteral("base"));
    EXPECT_EQ(model.scope, QStringLiteral("common"));
    EXPECT_EQ(model.documentType, DocumentType::video); // as passed in, not from the media type

    // None for the slot: the local name, no id, the fallback type.
    body = R"({"data":{"files":[{"id":1,"field":"other"}]}})";
    // Still a success: the upload was accepted, and the answer just does not describe it. The
    // model then has no id and no link, so it cannot be used to delete or download the file.
    model = runTask(service.uploadFile(path, DocumentType::image, QStringLiteral("license"), QStringLiteral("image")));
    EXPECT_EQ(model.id, QString());
    EXPECT_EQ(model.name, QStringLiteral("scan.jpg"));
    EXPECT_EQ(model.path, std::nullopt);
    EXPECT_EQ(model.type, QStringLiteral("image"));
    EXPECT_EQ(model.fileType, QStringLiteral("license"));

    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QByteArray contentType;
        QString message;
    };
    // The beginning used when the failure is described together with its address; cases that the
    // backend answered with status 200 and a readable refusal use the short form.
    const QString head = QStringLiteral("上传文件失败（请求地址：") + base + QStringLiteral("/api/account/profile/files/license）");
    // The first text that is not blank wins, from msg, error or the message inside data, with
    // blanks trimmed. Text that is not JSON is shown itself: 400 characters are cut to 120 plus an
    // ellipsis, and a page is reduced to its visible words, without title, style or script and
    // with entities decoded. With no text left, the status is named. As with reads and unlike
    // saves, code 200 is no success here.
    const Case failures[] = {
        {"msg", 200, R"({"code":1,"msg":" 文件格式不支持 "})", "application/json", QStringLiteral("上传文件失败：文件格式不支持")},
        {"error", 200, R"({"code":1,"error":"bad"})", "application/json", QStringLiteral("上传文件失败：bad")},
        {"message inside data", 200, R"({"code":1,"msg":" ","data":{"message":"内层"}})", "application/json",
         QStringLiteral("上传文件失败：内层")},
        {"no message", 200, R"({"code":1})", "application/json", QStringLiteral("上传文件失败（HTTP 200）")},
        {"code 200 is no read success", 200, R"({"code":200,"data":{"files":[]}})", "application/json",
         QStringLiteral("上传文件失败（HTTP 200）")},
        {"plain text", 200, " 服务器忙 ", "text/plain", QStringLiteral("上传文件失败：服务器忙")},
        {"an HTML page is not shown raw", 200,
         "<html><head><title>t</title><style>h1{color:red}</style></head><body><h1>网关维护中</h1>"
         "<script>alert(1)</script><p>请&nbsp;稍后&lt;再&gt;试</p></body></html>",
         "text/html", QStringLiteral("上传文件失败：网关维护中 请 稍后<再>试")},
        {"a long text is cut", 200, QByteArray(400, 'x'), "text/plain",
         QStringLiteral("上传文件失败：") + QString(120, QLatin1Char('x')) + QStringLiteral("…")},
        {"empty", 200, "", "text/plain", QStringLiteral("上传文件失败（HTTP 200）")},
        {"refused status with a message", 413, R"({"code":413,"msg":"文件不能超过 10MB"})", "application/json",
         head + QStringLiteral("：文件不能超过 10MB")},
        {"refused status without one", 502, "<html>bad gateway</html>", "text/html",
         head + QStringLiteral("：服务端响应异常（HTTP 502）")},
        {"files of the wrong kind", 200, R"({"code":0,"data":{"files":"x"}})", "application/json",
         head + QStringLiteral("：返回的 \"data\".\"files\" 不是列表")},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.name);
        status = c.status;
        body = c.body;
        contentType = c.contentType;
        const Outcome outcome = upload();
        EXPECT_EQ(outcome.type, QStringLiteral("MerchantServiceException"));
        EXPECT_EQ(outcome.message, c.message);
    }

    // A file that cannot be read fails before anything is sent.
    const qsizetype sent = server.requests().size();
    status = 200;
    // The name has an ending added to a real path, so the folder exists and only the file is
    // missing.
    const Outcome missing = outcomeOf(service.uploadFile(path + QStringLiteral(".gone"), DocumentType::image,
                                                         QStringLiteral("license"), QStringLiteral("image")));
    EXPECT_EQ(missing.type, QStringLiteral("MerchantServiceException"));
    // Only the beginning is compared, since the rest is the text of the read error and may differ
    // between systems.
    EXPECT_TRUE(missing.message.startsWith(head + QStringLiteral("："))) << missing.message.toStdString();
    // An unchanged count proves that the failure came before any request.
    EXPECT_EQ(server.requests().size(), sent);
}

// ---- delete and download ----

TEST_F(MerchantServiceTest, DeleteSendsNumericIdsAsNumbers)
{
    LoopbackHttpServer server([](const RecordedRequest &) { return reply(200, R"({"code":0})"); });
    useBackend(baseOf(server));
    MerchantService service;
    // Only a whole number is sent as a JSON number. "1.5" is numeric as well but stays a text, as
    // does "f-15".
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("15"), R"({"id":15})"},
        {QStringLiteral("f-15"), R"({"id":"f-15"})"},
        {QStringLiteral("1.5"), R"({"id":"1.5"})"},
    };
    for (const auto &[id, expected] : cases) {
        runTask(service.deleteFile(id));
        EXPECT_EQ(server.requests().last().target, "/api/account/profile/files/delete");
        EXPECT_EQ(server.requests().last().method, "POST");
        // The exact bytes are compared, because the difference between 15 and "15" is the point of
        // the test.
        EXPECT_EQ(server.requests().last().body, expected);
    }
}

TEST_F(MerchantServiceTest, FetchReturnsTheBytesAndRefusesAnEmptyAnswer)
{
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end.
    QByteArray body = QByteArray("\x89PNG\r\n\x1a\n\0\x01", 10);
    int status = 200;
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(status, body, "image/png"); });
    useBackend(baseOf(server));
    MerchantService service;
    const QString address = server.url(QStringLiteral("/api/account/profile/file?id=7")).toString();

    // Headers given by the caller must arrive along with those the service adds itself.
    HttpHeaders headers;
    headers.set("X-Trace", "abc");
    EXPECT_EQ(runTask(service.fetchUrlBytes(address, headers)), body);
    EXPECT_EQ(server.requests().last().headers.value("x-trace"), "abc");
    EXPECT_EQ(server.requests().last().target, "/api/account/profile/file?id=7");

    // Status 200 with nothing in it counts as a failure, so callers do not have to check for empty
    // content.
    body.clear();
    Outcome outcome = outcomeOf(service.fetchUrlBytes(address));
    EXPECT_EQ(outcome.message, QStringLiteral("附件内容为空"));

    // The answer is still labelled image/png, yet its JSON message is found, so the error text
    // must not depend on the content type.
    status = 404;
    body = R"({"code":404,"msg":"文件不存在"})";
    outcome = outcomeOf(service.fetchUrlBytes(address));
    EXPECT_EQ(outcome.message, QStringLiteral("加载附件失败（请求地址：") + address + QStringLiteral("）：文件不存在"));

    // Not a web address: the underlying error's text follows the head.
    outcome = outcomeOf(service.fetchUrlBytes(QStringLiteral("file:///etc/passwd")));
    // The refusal comes from the HTTP layer below, but callers see the same exception type as for
    // every other failed download.
    EXPECT_EQ(outcome.type, QStringLiteral("MerchantServiceException"));
    EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("加载附件失败（请求地址：file:///etc/passwd）：unsupported address")))
        << outcome.message.toStdString();
}

// ---- recognition ----

TEST_F(MerchantServiceTest, RecognitionSendsItsThreeFieldsAndNeedsAFileId)
{
    // Any request gets the same good answer, so a blank id that was sent after all would return
    // fields instead of the expected exception.
    LoopbackHttpServer server([](const RecordedRequest &) {
        return reply(200, R"({"code":0,"data":{"fields":{"company_name":"甲公司"}}})");
    });
    useBackend(baseOf(server));
    MerchantService service;

    for (const QString &blank : {QString(), QStringLiteral("   ")}) {
        const Outcome outcome = outcomeOf(service.recognizeDocument(QStringLiteral("business_license"), blank,
                                                                    QStringLiteral("ocr-1")));
        EXPECT_EQ(outcome.type, QStringLiteral("MerchantServiceException"));
        EXPECT_EQ(outcome.message, QStringLiteral("请选择证件图片"));
    }
    // Both blank ids were refused locally; the request below is the first that the server sees.
    EXPECT_TRUE(server.requests().isEmpty());

    // The blanks around 42 are removed before sending, as the third part below shows.
    const Json fields = runTask(service.recognizeDocument(QStringLiteral("business_license"), QStringLiteral(" 42 "),
                                                          QStringLiteral("ocr-1-ab")));
    EXPECT_EQ(fields, Json::parse(R"({"company_name":"甲公司"})"));
    const RecordedRequest &sent = server.requests().last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/desktop/ocr/documents");
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer tok-1");
    const QList<ReceivedPart> parts = parseMultipart(sent.headers.value("content-type"), sent.body);
    // Three parts and no more: the image is named by its id and not sent a second time. The parts
    // are checked by position, so their order is fixed as well.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts[0].disposition.contains("name=\"document_type\""));
    EXPECT_EQ(parts[0].body, "business_license");
    EXPECT_TRUE(parts[1].disposition.contains("name=\"request_id\""));
    EXPECT_EQ(parts[1].body, "ocr-1-ab");
    EXPECT_TRUE(parts[2].disposition.contains("name=\"file_id\""));
    EXPECT_EQ(parts[2].body, "42");
}

struct OcrCase {
    const char *name;
    int status;
    QByteArray body;
    // A result, or the exception's type and message.
    std::optional<Json> result;
    // The defaults let a case that expects a result leave out both texts.
    QString type = {};
    QString message = {};
};

// Shared by the two recognition tables. ASSERT leaves only this function, so the caller's loop
// goes on to its next case after a failure.
void expectOutcome(const OcrCase &c, const Outcome &outcome)
{
    if (c.result) {
        ASSERT_TRUE(outcome.value.has_value()) << outcome.type.toStdString() << ": " << outcome.message.toStdString();
        EXPECT_EQ(*outcome.value, *c.result);
        return;
    }
    // If a value came back where an exception was expected, the type is empty and this comparison
    // reports it.
    EXPECT_EQ(outcome.type.toStdString(), c.type.toStdString());
    EXPECT_EQ(outcome.message.toStdString(), c.message.toStdString());
}

TEST_F(MerchantServiceTest, RecognitionOutcomesByStatusAndBody)
{
    int status = 200;
    QByteArray body;
    LoopbackHttpServer server([&](const RecordedRequest &) {
        // The label follows the first character, so the plain words "Too Many Requests" are sent
        // as application/json. The service must get by with a body that does not match its label.
        return reply(status, body, body.startsWith('<') ? "text/html" : "application/json");
    });
    const QString base = baseOf(server);
    useBackend(base);
    MerchantService service;

    // Three kinds of exception are told apart: pending means ask again later, failed means this
    // attempt is over, and the service exception covers an unavailable backend or an unusable
    // answer.
    const QString pending = QStringLiteral("DocumentOCRPendingException");
    const QString failed = QStringLiteral("DocumentOCRFailedException");
    const QString service_ = QStringLiteral("MerchantServiceException");
    const QString head = QStringLiteral("证件识别失败（请求地址：") + base + QStringLiteral("/api/desktop/ocr/documents）");
    const QString nothing = QStringLiteral("未识别到有效证件信息，请上传更清晰的图片");
    // The status is decided on first. 202 is pending whatever the body holds. 401 and 429 are
    // service exceptions with a general text, which the message of the 429 answer replaces. With
    // 200, code 0 and some fields are needed: no fields give the hint about a clearer picture, and
    // another code is a failed recognition, even 200. 201, 404 and 422 are failed too. For 502 and
    // 503 the address is named, followed by the backend's text or the status.
    const OcrCase cases[] = {
        {"fields", 200, R"({"code":"0","data":{"fields":{"name":"李明远","id_card":"440305199003071234"}}})",
         Json::parse(R"({"name":"李明远","id_card":"440305199003071234"})")},
        {"accepted with a message", 202, R"({"code":202,"message":"排队中"})", std::nullopt, pending,
         QStringLiteral("排队中")},
        {"accepted", 202, "{}", std::nullopt, pending, QStringLiteral("识别结果确认中，请稍后查询")},
        // A gateway's own page or words in place of the backend's answer: the status's text.
        {"accepted with a page", 202, "<html>Accepted</html>", std::nullopt, pending,
         QStringLiteral("识别结果确认中，请稍后查询")},
        {"unauthorised page", 401, "<html><body>401 Authorization Required</body></html>", std::nullopt, service_,
         QStringLiteral("证件识别服务暂时不可用，请稍后重试")},
        {"throttled in plain text", 429, "Too Many Requests", std::nullopt, service_,
         QStringLiteral("证件识别服务暂时不可用，请稍后重试")},
        {"unauthorised", 401, R"({"msg":"no"})", std::nullopt, service_, QStringLiteral("证件识别服务暂时不可用，请稍后重试")},
        {"throttled with a message", 429, R"({"message":"请求过于频繁"})", std::nullopt, service_,
         QStringLiteral("请求过于频繁")},
        {"empty fields", 200, R"({"code":0,"data":{"fields":{}}})", std::nullopt, service_, nothing},
        {"no fields", 200, R"({"code":0,"data":{}})", std::nullopt, service_, nothing},
        {"no data", 200, R"({"code":0})", std::nullopt, service_, nothing},
        {"fields of the wrong kind", 200, R"({"code":0,"data":{"fields":["a"]}})", std::nullopt, service_,
         head + QStringLiteral("：返回的 \"data\".\"fields\" 不是对象")},
        {"200 without a success code", 200, R"({"code":1,"message":"图片模糊"})", std::nullopt, failed,
         QStringLiteral("图片模糊")},
        {"200 with code 200", 200, R"({"code":200,"data":{"fields":{"a":"b"}}})", std::nullopt, failed,
         QStringLiteral("证件识别失败，请重试或手工填写")},
        {"other 2xx", 201, R"({"code":0,"data":{"fields":{"a":"b"}}})", std::nullopt, failed,
         QStringLiteral("证件识别失败，请重试或手工填写")},
        {"rejected", 422, R"({"code":422,"message":"不支持的证件"})", std::nullopt, failed, QStringLiteral("不支持的证件")},
        {"not found", 404, "{}", std::nullopt, failed, QStringLiteral("证件识别失败，请重试或手工填写")},
        {"bad gateway page", 502, "<html>502</html>", std::nullopt, service_,
         head + QStringLiteral("：服务端响应异常（HTTP 502）")},
        {"server error with a JSON error", 503, R"({"error":"维护中"})", std::nullopt, service_,
         head + QStringLiteral("：维护中")},
    };
    for (const OcrCase &c : cases) {
        SCOPED_TRACE(c.name);
        status = c.status;
        body = c.body;
        // The document type and the file id are the same throughout, so the differences in outcome
        // come from the answer alone.
        expectOutcome(c, outcomeOf(service.recognizeDocument(QStringLiteral("id_card_front"), QStringLiteral("7"),
                                                             QStringLiteral("ocr-1"))));
    }
}

TEST_F(MerchantServiceTest, RecognitionQueryOutcomesByStatusAndBody)
{
    int status = 200;
    QByteArray body;
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(status, body); });
    const QString base = baseOf(server);
    useBackend(base);
    MerchantService service;

    const QString failed = QStringLiteral("DocumentOCRFailedException");
    const QString service_ = QStringLiteral("MerchantServiceException");
    // Blank, slash and plus would each change the meaning of an address if left as they are. In
    // the path they have to become %20, %2F and %2B.
    const QString requestId = QStringLiteral("ocr 1/+x");
    const Json fields = Json::parse(R"({"company_name":"甲"})");
    // The id in the result is the one passed in, not its encoded form, so a caller can poll again
    // with it.
    const Json processing = Json::parse(R"({"status":"processing","request_id":"ocr 1/+x"})");
    const Json unknown = Json::parse(R"({"status":"unknown","request_id":"ocr 1/+x"})");
    const Json succeeded = Json::parse(R"({"status":"succeeded","fields":{"company_name":"甲"}})");
    // The status at the root is taken before the one inside data. With neither, 200 counts as
    // succeeded but another 2xx such as 204 as unknown. Processing and unknown are returned as
    // values, so the caller can go on polling, while failed is thrown. Success without fields is a
    // failed recognition here, although the first request reports the same text as a service
    // exception. 401, 429 and 500 are service exceptions; 400 and 404 are failed.
    const OcrCase cases[] = {
        {"succeeded", 200, R"({"code":0,"status":"succeeded","data":{"fields":{"company_name":"甲"}}})", succeeded},
        {"200 without any status", 200, R"({"data":{"fields":{"company_name":"甲"}}})", succeeded},
        {"status inside data", 200, R"({"data":{"status":"processing"}})", processing},
        {"root status wins", 200, R"({"status":"processing","data":{"status":"succeeded"}})", processing},
        {"unknown", 200, R"({"status":"unknown"})", unknown},
        {"no status on another 2xx", 204, "", unknown},
        {"succeeded without fields", 200, R"({"status":"succeeded","data":{"fields":{}}})", std::nullopt, failed,
         QStringLiteral("未识别到有效证件信息，请上传更清晰的图片")},
        {"failed with a message", 200, R"({"status":"failed","message":"证件不清晰"})", std::nullopt, failed,
         QStringLiteral("证件不清晰")},
        {"failed", 200, R"({"status":"failed"})", std::nullopt, failed, QStringLiteral("证件识别失败，请重试或手工填写")},
        {"unauthorised", 401, "{}", std::nullopt, service_, QStringLiteral("查询证件识别结果暂时不可用，请稍后重试")},
        {"throttled in plain text", 429, "Too Many Requests", std::nullopt, service_,
         QStringLiteral("查询证件识别结果暂时不可用，请稍后重试")},
        {"missing page", 404, "<html>Not Found</html>", std::nullopt, failed,
         QStringLiteral("查询证件识别结果失败，请稍后重试")},
        {"throttled", 429, R"({"message":"稍后再试"})", std::nullopt, service_, QStringLiteral("稍后再试")},
        {"unknown request", 404, R"({"message":"识别请求不存在"})", std::nullopt, failed, QStringLiteral("识别请求不存在")},
        {"bad request", 400, "{}", std::nullopt, failed, QStringLiteral("查询证件识别结果失败，请稍后重试")},
        {"server error", 500, "", std::nullopt, service_,
         QStringLiteral("查询证件识别结果失败（请求地址：") + base
             + QStringLiteral("/api/desktop/ocr/documents/ocr%201%2F%2Bx）：服务端响应异常（HTTP 500）")},
    };
    for (const OcrCase &c : cases) {
        SCOPED_TRACE(c.name);
        status = c.status;
        body = c.body;
        expectOutcome(c, outcomeOf(service.queryRecognizeDocument(requestId)));
        // Checked after the failing cases as well, so every outcome in the table comes from the
        // one encoded address.
        EXPECT_EQ(server.requests().last().method, "GET");
        EXPECT_EQ(server.requests().last().target, "/api/desktop/ocr/documents/ocr%201%2F%2Bx");
    }
}

// ---- failed exchanges ----

TEST(MerchantBackendWording, EveryFailureKindHasItsText)
{
    // The query is included to show that the address appears complete in the message.
    const QUrl address(QStringLiteral("https://merchant.example.com/api/account/profile?x=1"));
    const QString head = QStringLiteral("查询资料失败（请求地址：https://merchant.example.com/api/account/profile?x=1）");
    // Returns an optional because HttpError may also have no response, as the timeouts and
    // connection errors in the table do.
    auto withBody = [](int status, QByteArray body) {
        HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        return std::optional<HttpResponse>(response);
    };
    struct Case {
        const char *name;
        HttpErrorKind kind;
        // Deliberately short texts such as "t" or "s": apart from the Unknown kind, they must not
        // turn up in the message.
        QString underlying;
        std::optional<HttpResponse> response;
        QString tail;
    };
    // A bad response shows msg, then message, then error, skipping null and blank ones, so
    // {"error":"e","message":"m","msg":"登录已过期"} gives the last of them. Without such a text the
    // status is named, or "unknown" when there is no response. The timeouts, certificate,
    // cancelled and connection kinds have fixed wordings. Only Unknown passes on the underlying
    // text, and a blank one becomes 未知错误.
    const Case cases[] = {
        {"connect", HttpErrorKind::ConnectTimeout, "t", std::nullopt, QStringLiteral("：连接超时")},
        {"send", HttpErrorKind::SendTimeout, "t", std::nullopt, QStringLiteral("：发送超时")},
        {"receive", HttpErrorKind::ReceiveTimeout, "t", std::nullopt, QStringLiteral("：接收超时")},
        {"certificate", HttpErrorKind::BadCertificate, "self signed", std::nullopt, QStringLiteral("：证书校验失败")},
        {"status", HttpErrorKind::BadResponse, "s", withBody(502, "<html>Bad Gateway</html>"),
         QStringLiteral("：服务端响应异常（HTTP 502）")},
        {"status without a response", HttpErrorKind::BadResponse, "s", std::nullopt,
         QStringLiteral("：服务端响应异常（HTTP unknown）")},
        {"JSON without a message", HttpErrorKind::BadResponse, "s", withBody(500, R"({"code":500})"),
         QStringLiteral("：服务端响应异常（HTTP 500）")},
        {"blank msg", HttpErrorKind::BadResponse, "s", withBody(500, R"({"msg":"  "})"),
         QStringLiteral("：服务端响应异常（HTTP 500）")},
        {"msg first", HttpErrorKind::BadResponse, "s", withBody(401, R"({"error":"e","message":"m","msg":"登录已过期"})"),
         QStringLiteral("：登录已过期")},
        {"null msg skipped", HttpErrorKind::BadResponse, "s", withBody(401, R"({"msg":null,"message":"m"})"),
         QStringLiteral("：m")},
        {"error last", HttpErrorKind::BadResponse, "s", withBody(400, R"({"error":"invalid_request"})"),
         QStringLiteral("：invalid_request")},
        {"number as text", HttpErrorKind::BadResponse, "s", withBody(400, R"({"msg":40001})"), QStringLiteral("：40001")},
        {"cancelled", HttpErrorKind::Cancelled, "c", std::nullopt, QStringLiteral("：请求已取消")},
        {"connection", HttpErrorKind::ConnectionError, "refused", std::nullopt,
         QStringLiteral("：连接失败，请检查隧道地址或网络")},
        {"other", HttpErrorKind::Unknown, "cannot read /x", std::nullopt, QStringLiteral("：cannot read /x")},
        {"other without text", HttpErrorKind::Unknown, " ", std::nullopt, QStringLiteral("：未知错误")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The error is built by hand, so kinds that are hard to provoke, such as a bad
        // certificate, need no network.
        const HttpError error(c.kind, address, c.underlying, c.response);
        EXPECT_EQ(merchant_backend::describeNetworkError(QStringLiteral("查询资料失败"), error), head + c.tail);
    }
}

// The same connection failure is provoked for every operation, so the messages can differ only in
// the action's name and the address.
TEST_F(MerchantServiceTest, EachOperationNamesItsActionWhenTheExchangeFails)
{
    const QString base = freePortAddress();
    useBackend(base);
    MerchantService service;
    // The file must exist, or the upload would fail while reading it and not while connecting.
    const QString path = scratchFile(QStringLiteral("a.png"), "png");
    const QString failedToConnect = QStringLiteral("：连接失败，请检查隧道地址或网络");
    // Each entry has the action's name, the path expected in the message and the call itself. The
    // download also shows that its query stays in the address.
    const std::tuple<QString, QString, std::function<Outcome()>> calls[] = {
        {QStringLiteral("查询资料失败"), QStringLiteral("/api/account/profile"), [&] { return outcomeOf(service.getProfile()); }},
        {QStringLiteral("查询文件列表失败"), QStringLiteral("/api/account/profile"), [&] { return outcomeOf(service.getFiles()); }},
        {QStringLiteral("保存资料失败"), QStringLiteral("/api/merchant-profile"),
         [&] { return outcomeOf(service.saveProfileJson(Json::object())); }},
        {QStringLiteral("删除文件失败"), QStringLiteral("/api/account/profile/files/delete"),
         [&] { return outcomeOf(service.deleteFile(QStringLiteral("1"))); }},
        {QStringLiteral("上传文件失败"), QStringLiteral("/api/account/profile/files/license"),
         [&] {
             return outcomeOf(service.uploadFile(path, DocumentType::image, QStringLiteral("license"), QStringLiteral("image")));
         }},
        {QStringLiteral("加载附件失败"), QStringLiteral("/api/account/profile/file?id=3"),
         [&] { return outcomeOf(service.fetchUrlBytes(base + QStringLiteral("/api/account/profile/file?id=3"))); }},
        {QStringLiteral("证件识别失败"), QStringLiteral("/api/desktop/ocr/documents"),
         [&] {
             return outcomeOf(service.recognizeDocument(QStringLiteral("business_license"), QStringLiteral("3"),
                                                        QStringLiteral("ocr-1")));
         }},
        {QStringLiteral("查询证件识别结果失败"), QStringLiteral("/api/desktop/ocr/documents/ocr-1"),
         [&] { return outcomeOf(service.queryRecognizeDocument(QStringLiteral("ocr-1"))); }},
    };
    // The name path hides the scratch file's path inside the loop; the upload's lambda captured
    // the outer one and still uses the file.
    for (const auto &[action, path, call] : calls) {
        SCOPED_TRACE(action.toStdString());
        const Outcome outcome = call();
        EXPECT_EQ(outcome.type, QStringLiteral("MerchantServiceException"));
        EXPECT_EQ(outcome.message, action + QStringLiteral("（请求地址：") + base + path + QStringLiteral("）") + failedToConnect);
    }
}

// The service is destroyed while its coroutine waits for the answer. The task must still finish
// with the right value, so what runs after the wait cannot rely on the service object's members.
TEST_F(MerchantServiceTest, DroppingTheServiceWhileARequestRunsIsSafe)
{
    LoopbackHttpServer server([](const RecordedRequest &) {
        ScriptedAnswer answer = reply(200, R"({"code":0,"data":{"profile":{"a":1}}})");
        // Long enough for the timer below, set to 50 ms, to fire while the request is still under
        // way.
        answer.delayMs = 200;
        return answer;
    });
    useBackend(baseOf(server));
    auto service = std::make_unique<MerchantService>();
    QCoro::Task<Json> task = service->getProfile();
    // The timer fires from the event loop that runTask keeps running, so it can be set up before
    // the task is awaited.
    QTimer::singleShot(50, [&] { service.reset(); });
    EXPECT_EQ(runTask(std::move(task)), Json::parse(R"({"a":1})"));
    // Confirms that the timer really fired; without this the test would also pass with the service
    // alive throughout.
    EXPECT_EQ(service, nullptr);
}

TEST_F(MerchantServiceTest, TheStandInRefusesAMissingTokenWithItsOwnMessage)
{
    MerchantBackendSim sim;
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    useBackend(sim.baseUrlText());
    // Undoes the sign-in made by SetUp, so that the request carries no token.
    runTask(StorageService::instance().clearLoginSession());
    MerchantService service;
    const Outcome outcome = outcomeOf(service.getProfile());
    EXPECT_EQ(outcome.type, QStringLiteral("MerchantServiceException"));
    const QString head = QStringLiteral("查询资料失败（请求地址：") + sim.baseUrlText() + QStringLiteral("/api/account/profile）：");
    // The backend's own wording is not fixed here, only that some text follows the action and the
    // address.
    EXPECT_TRUE(outcome.message.startsWith(head)) << outcome.message.toStdString();
    // These words appear when an error answer has no usable message, so their absence shows that
    // the simulated backend gave one.
    EXPECT_FALSE(outcome.message.contains(QStringLiteral("服务端响应异常"))) << "the backend's message is shown";
}

} // namespace
