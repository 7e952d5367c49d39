/*
 * Drives the account service against local HTTP servers and checks the addresses it requests, how
 * it unwraps answers and what it says on failure. The fixture gives each test its own home and
 * storage, and signIn stores the device address that the service then uses as its base. Scripted
 * servers cover exact requests and odd answers, a closed port covers a refused connection, and the
 * backend simulator covers a realistic account. The final test needs no server: it checks the
 * order in which a user id is chosen from several sources.
 */
#include "http_test_server.h"
#include "services/agent_local_secrets.h"
#include "services/openacct_service.h"
#include "services/openacct_user_id_resolver.h"
#include "services/storage_service.h"
#include "support/free_port.h"
#include "support/merchant_backend_sim.h"
#include "support/test_helpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>


namespace {

// Builds a scripted answer with JSON as the default content type. Rows that send text or HTML pass
// their own, to show whether the body or the header decides how it is read.
ScriptedAnswer reply(int status, QByteArray body, QByteArray contentType = "application/json")
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = {{"Content-Type", contentType}};
    return answer;
}

// A plain char array, so it can join both QByteArray targets and, through QLatin1String, QString
// messages.
const char kPrefix[] = "/api/management/merchant/lianlian/lianlian";

// A signed-in session whose device code is set per test; the merchant token is stored too, so
// the tests can see that it is never sent.
class OpenacctServiceTest : public ::testing::Test {
protected:
    // Clears the cached data key before storage is opened, because this test has a new home
    // directory and a key cached earlier would belong to another one. Storage must be initialised
    // before signIn can save a session.
    void SetUp() override
    {
        AgentLocalSecrets::resetDataKeyCache();
        runTask(StorageService::resetInstance(m_documents.path()).initialize());
    }
    // Runs before the fixture's members are destroyed, so the storage instance on the temporary
    // directory is replaced while that directory still exists.
    void TearDown() override
    {
        StorageService::resetInstance();
        AgentLocalSecrets::resetDataKeyCache();
    }

    // Can be called again within a test to replace the device. The service object need not be
    // rebuilt: it picks up the new device on its next call.
    void signIn(const QString &deviceCode)
    {
        runTask(StorageService::instance().saveLoginSession(deviceCode, QStringLiteral("merchant-token"), QString(),
                                                            false, QString()));
    }

    // The message of the OpenacctServiceException the call throws.
    static QString failureOf(QCoro::Task<Json> task)
    {
        // Other exception types are not caught and fail the test through GoogleTest. The
        // exception's text form is checked on the way, so each failure test covers it too.
        try {
            const Json value = runTask(std::move(task));
            ADD_FAILURE() << "succeeded with " << value.dump();
        } catch (const OpenacctServiceException &error) {
            EXPECT_EQ(error.toString(), QStringLiteral("OpenacctServiceException(") + error.message() + ")");
            return error.message();
        }
        // Reached only after an unexpected success has been recorded. The empty text then also
        // fails the caller's comparison.
        return {};
    }

    // Declaration order matters: m_homeEnv reads the path of m_home, so the directory must be
    // constructed first. Destruction runs in reverse, so the environment override goes before the
    // directory is removed.
    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_documents;
};

TEST_F(OpenacctServiceTest, WithoutADeviceNothingIsSent)
{
    LoopbackHttpServer server([](const RecordedRequest &) { return reply(200, R"({"code":0})"); });
    OpenacctService service;
    // An empty and a blank device are treated alike, and the refusal is the same for all three
    // calls.
    for (const QString &device : {QString(), QStringLiteral("   ")}) {
        signIn(device);
        EXPECT_EQ(failureOf(service.getOpenacctStatus()), QStringLiteral("未获取到登录设备，请重新登录后再试"));
        EXPECT_EQ(failureOf(service.getOpenacctDetail()), QStringLiteral("未获取到登录设备，请重新登录后再试"));
        EXPECT_EQ(failureOf(service.getSessionStatus(QStringLiteral("u"))),
                  QStringLiteral("未获取到登录设备，请重新登录后再试"));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(OpenacctServiceTest, RequestsGoUnderTheDeviceAddressWithoutTheMerchantToken)
{
    LoopbackHttpServer server([](const RecordedRequest &) { return reply(200, R"({"code":0,"data":{"ok":1}})"); });
    // The spaces around the stored address must be trimmed, or the targets below would not match.
    signIn(QStringLiteral(" ") + server.url(QStringLiteral("/devices/d1")).toString() + QStringLiteral(" "));
    OpenacctService service;

    // The calls are wrapped in functions so that each request is created inside the loop, next to
    // the check of what was sent. The user id "a b+c&d=1" must arrive as "a%20b%2Bc%26d%3D1": an
    // unescaped "&" would start a new parameter, and "+" could be read as a space.
    const std::pair<std::function<QCoro::Task<Json>()>, QByteArray> calls[] = {
        {[&] { return service.getOpenacctDetail(); }, QByteArray("/devices/d1") + kPrefix + "/openacctdetail"},
        {[&] { return service.getOpenacctStatus(); }, QByteArray("/devices/d1") + kPrefix + "/openacctstatus"},
        {[&] { return service.getSessionStatus(QStringLiteral("a b+c&d=1")); },
         QByteArray("/devices/d1") + kPrefix + "/sessionstatus?user_id=a%20b%2Bc%26d%3D1"},
    };
    for (const auto &[call, target] : calls) {
        SCOPED_TRACE(target.constData());
        EXPECT_EQ(runTask(call()), Json::parse(R"({"ok":1})"));
        const RecordedRequest &sent = server.requests().last();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.target, target);
        EXPECT_FALSE(sent.headers.contains("authorization"));
    }
}

TEST_F(OpenacctServiceTest, AnswersAreUnwrappedByTheSharedSuccessRule)
{
    // The handler captures these by reference and the loop changes them between calls. They are
    // declared before the server so that they outlive it.
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    LoopbackHttpServer server([&](const RecordedRequest &) { return reply(status, body, contentType); });
    const QString device = server.url(QStringLiteral("/devices/d1")).toString();
    signIn(device);
    OpenacctService service;
    // The address in the message is the encoded one, so the user id "u 1" shows up as "u%201".
    const QString head = QStringLiteral("请求失败（请求地址：") + device + QLatin1String(kPrefix)
                         + QStringLiteral("/sessionstatus?user_id=u%201）");

    // A row with data expects success and ignores the message. A row without data expects the
    // exception with exactly that message.
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QByteArray contentType;
        std::optional<Json> data;
        QString message = {};
    };
    // Success means code 0, as number or text, and absent or null data then becomes an empty
    // object. The code 200 is a failure. Failures reported in a 200 answer show "msg" or the
    // general text without the address, and "message" is ignored there. HTTP errors and data of
    // the wrong kind do name the address, and for HTTP errors "message" or "error" is used when
    // the body has one.
    const Case cases[] = {
        {"text 0", 200, R"({"code":"0","data":{"status":"PROCESSING","txn_seqno":"T1"}})", "application/json",
         Json::parse(R"({"status":"PROCESSING","txn_seqno":"T1"})")},
        {"number 0 without data", 200, R"({"code":0})", "application/json", Json::object()},
        {"null data", 200, R"({"code":0,"data":null})", "application/json", Json::object()},
        {"JSON sent as text", 200, R"({"code":0,"data":{"a":"b"}})", "text/plain", Json::parse(R"({"a":"b"})")},
        {"code 200 fails with its msg", 200, R"({"code":200,"msg":"无权限","data":{}})", "application/json",
         std::nullopt, QStringLiteral("无权限")},
        {"message is not read", 200, R"({"code":1,"message":"m"})", "application/json", std::nullopt,
         QStringLiteral("请求失败")},
        {"HTML page with 200", 200, "<html>login</html>", "text/html", std::nullopt, QStringLiteral("请求失败")},
        {"empty body", 200, "", "application/json", std::nullopt, QStringLiteral("请求失败")},
        {"data of the wrong kind", 200, R"({"code":0,"data":[1]})", "application/json", std::nullopt,
         head + QStringLiteral("：返回的 \"data\" 不是对象")},
        {"HTTP error with a JSON message", 502, R"({"message":"网关错误"})", "application/json", std::nullopt,
         head + QStringLiteral("：网关错误")},
        {"HTTP error with an error member as text", 400, R"({"error":"bad user"})", "text/plain", std::nullopt,
         head + QStringLiteral("：bad user")},
        {"HTTP error page", 404, "<html>not found</html>", "text/html", std::nullopt,
         head + QStringLiteral("：服务端响应异常（HTTP 404）")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer has to be in place before the request is started below.
        status = c.status;
        body = c.body;
        contentType = c.contentType;
        if (c.data)
            EXPECT_EQ(runTask(service.getSessionStatus(QStringLiteral("u 1"))), *c.data);
        else
            EXPECT_EQ(failureOf(service.getSessionStatus(QStringLiteral("u 1"))).toStdString(), c.message.toStdString());
    }
}

TEST_F(OpenacctServiceTest, RefusedConnectionIsWorded)
{
    // Nothing listens on the port just picked, so the connection is refused at once and the test
    // needs no timeout.
    const QString device = QStringLiteral("http://127.0.0.1:%1/devices/d1").arg(freePort());
    signIn(device);
    OpenacctService service;
    EXPECT_EQ(failureOf(service.getOpenacctStatus()), QStringLiteral("请求失败（请求地址：") + device
                                                          + QLatin1String(kPrefix)
                                                          + QStringLiteral("/openacctstatus）：连接失败，请检查隧道地址或网络"));
}

TEST_F(OpenacctServiceTest, ReadsTheDemoMerchantsAccountFromTheStandIn)
{
    MerchantBackendSim sim;
    // Stops the test if the simulator is not running, since its device address is needed for the
    // sign-in.
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    signIn(sim.deviceUrl());
    OpenacctService service;

    const Json status = runTask(service.getOpenacctStatus());
    // A default is given to value(), so an absent member shows up as a failed comparison and not
    // as an exception.
    EXPECT_EQ(status.value("account_status", ""), "UNOPENED");
    const Json session = runTask(service.getSessionStatus(QStringLiteral("13800138000")));
    EXPECT_EQ(session.value("status", ""), "PROCESSING");
    EXPECT_EQ(session.value("txn_seqno", ""), "OPEN20250301093000123");
    const Json detail = runTask(service.getOpenacctDetail());
    EXPECT_EQ(detail.value("user_id", ""), "13800138000");

    // An unknown device is the backend's 404 with its message.
    signIn(sim.baseUrlText() + QStringLiteral("/devices/nope"));
    // Only the end is compared, because the start of the message contains the simulator's address.
    const QString message = failureOf(service.getOpenacctStatus());
    EXPECT_TRUE(message.endsWith(QStringLiteral("/openacctstatus）：设备不存在"))) << message.toStdString();
}

TEST(OpenacctUserId, FirstNonBlankCandidateInOrder)
{
    // The candidates come from three places: the legal person's phone, the account profile and the
    // saved user name. The order is basic user_id, basic reg_phone, the legal person's phone, the
    // profile's legal phone, then the user name.
    struct Case {
        const char *name;
        std::optional<QString> legalPhone;
        const char *profile;
        std::optional<QString> username;
        QString expected;
    };
    // Blank candidates are skipped and the winner is trimmed: with user_id "  " and reg_phone
    // "137" the result is "137", although a legal phone is given. Numbers count as text, so 12345
    // gives "12345". A profile or section of the wrong kind is passed over and does not stop the
    // search.
    const Case cases[] = {
        {"user id first", QStringLiteral("139"), R"({"basic":{"user_id":" U1 ","reg_phone":"137"},"legal":{"phone":"136"}})",
         QStringLiteral("demo"), QStringLiteral("U1")},
        {"registration phone over the legal person's phone", QStringLiteral("139"),
         R"({"basic":{"user_id":"  ","reg_phone":"137"},"legal":{"phone":"136"}})", QStringLiteral("demo"),
         QStringLiteral("137")},
        {"legal person's phone", QStringLiteral(" 139 "), R"({"basic":{},"legal":{"phone":"136"}})",
         QStringLiteral("demo"), QStringLiteral("139")},
        {"profile's legal phone", QStringLiteral(" "), R"({"legal":{"phone":13600000000}})", QStringLiteral("demo"),
         QStringLiteral("13600000000")},
        {"saved user name", std::nullopt, R"({"basic":[],"legal":"x"})", QStringLiteral(" demo "), QStringLiteral("demo")},
        {"profile not an object", std::nullopt, R"("text")", QStringLiteral("demo"), QStringLiteral("demo")},
        {"numeric user id", std::nullopt, R"({"basic":{"user_id":12345}})", std::nullopt, QStringLiteral("12345")},
        {"nothing", std::nullopt, "null", std::nullopt, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // When no candidate is left the result is an empty string and not an error, so a caller
        // has to test for it before using the id.
        EXPECT_EQ(resolveOpenacctUserId(c.legalPhone, Json::parse(c.profile), c.username), c.expected);
    }
}

} // namespace
