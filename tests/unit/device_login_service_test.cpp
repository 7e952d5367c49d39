/*
 * Runs DeviceLoginService::login() against loopback servers and checks the request it sends, the
 * devices and token it returns, and the message of the exception it throws. The fixture's
 * useBackend() has to run before the service is used: it writes config.ini, enters the folder
 * holding it and then resets AppConfig. Successful logins are awaited with runTask() in the test
 * body; expected failures go through failureOf(), which turns the exception into its message. One
 * table scripts the answers row by row, and the last test signs in at MerchantBackendSim instead.
 */
#include "config/app_config.h"
#include "http_test_server.h"
#include "services/device_login_service.h"
#include "support/free_port.h"
#include "support/merchant_backend_sim.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>


namespace {

const QString kNetworkText = QStringLiteral("登录请求失败，请检查网络或稍后重试。");

// Points zemblyBaseUrl at a test server through config.ini in a scratch working folder.
class DeviceLoginServiceTest : public ::testing::Test {
protected:
    void SetUp() override { AppConfig::resetForTests(); }
    // The working folder object goes first, while m_dir still exists, and AppConfig is reset last
    // so that the next test does not start from this one's address.
    void TearDown() override
    {
        m_cwd.reset();
        AppConfig::resetForTests();
    }

    // May be called repeatedly within one test, as the table below does once per row: the file is
    // written anew, emplace() destroys the earlier ScopedCwd before building the next, and the
    // reset comes last, when file and folder are both in place.
    void useBackend(const QString &baseUrl)
    {
        writeFile(QDir(m_dir.path()).filePath(QStringLiteral("config.ini")), "zemblyBaseUrl=" + baseUrl.toUtf8() + "\n");
        m_cwd.emplace(m_dir.path());
        AppConfig::resetForTests();
    }

    // The message of the DeviceLoginServiceException login() throws; fails the test otherwise.
    static QString failureOf(const QString &password, const QString &username)
    {
        // Uses whatever address useBackend() set last. Other exception types are not caught here,
        // so they end the test as an unexpected exception.
        DeviceLoginService service;
        try {
            runTask(service.login(password, username));
        } catch (const DeviceLoginServiceException &error) {
            // The text form wraps the bare message, so a message "abc" has to read
            // "DeviceLoginServiceException(abc)".
            EXPECT_EQ(error.toString(), QStringLiteral("DeviceLoginServiceException(") + error.message() + ")");
            return error.message();
        }
        // A non-fatal failure, because the fatal ASSERT macros cannot be used in a function that
        // returns a value. The caller then goes on with an empty string.
        ADD_FAILURE() << "login succeeded";
        return {};
    }

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is also destroyed before the folder if TearDown() has not
    // already emptied it.
    std::optional<ScopedCwd> m_cwd;
};

// The status and content type are free to contradict the body, which lets the table send HTML with
// 200 or JSON labelled as text/plain.
ScriptedAnswer jsonAnswer(int status, QByteArray body, QByteArray contentType = "application/json")
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = {{"Content-Type", contentType}};
    return answer;
}

TEST_F(DeviceLoginServiceTest, PostsCredentialsInOrderWithJsonAcceptAndNoAuthorization)
{
    LoopbackHttpServer server([](const RecordedRequest &) {
        return jsonAnswer(200, R"({"code":200,"data":{"token":" tok-1 ","list":[{"device_code":"http://dev/1"}]}})");
    });
    // The trailing slash is stripped so that the base address joined with the login path gives
    // exactly the target checked below.
    useBackend(server.url(QString()).toString(QUrl::StripTrailingSlash));

    DeviceLoginService service;
    const DeviceLoginResult result = runTask(service.login(QStringLiteral(" p@ss 密码 "), QStringLiteral("alice")));

    // A fatal check, since first() below needs an element; it also shows that one login makes one
    // request.
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &sent = server.requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/desktop/login");
    EXPECT_EQ(sent.headers.value("accept"), "application/json");
    EXPECT_TRUE(sent.headers.value("content-type").startsWith("application/json"));
    // The login call is what obtains the token, so it has to go out without one.
    EXPECT_FALSE(sent.headers.contains("authorization"));
    // The password goes exactly as typed, after the user name.
    EXPECT_EQ(sent.body, QByteArray(R"({"username":"alice","password":" p@ss 密码 "})"));

    ASSERT_EQ(result.devices.size(), 1);
    EXPECT_EQ(result.devices[0].deviceCode, QStringLiteral("http://dev/1"));
    // The backend sent " tok-1 " with blanks around it: the token is trimmed, while the password
    // above keeps its blanks.
    EXPECT_EQ(result.merchantToken, QStringLiteral("tok-1"));
}

// One backend answer and its outcome. A row with an error set is a failure row, and its devices
// and token are not looked at.
struct LoginCase {
    const char *name;
    int status;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Success: the device codes and token; failure: the message.
    QStringList devices = {};
    // Left empty in a success row, it demands that login() reports no token at all, which is
    // different from an empty string.
    std::optional<QString> token = std::nullopt;
    std::optional<QString> error = std::nullopt;
};

TEST_F(DeviceLoginServiceTest, AnswersBecomeDevicesTokenOrTheirMessage)
{
    const QString loginFailed = QStringLiteral("登录失败，请检查账号或密码。");
    const QString badList = QStringLiteral("设备列表返回格式不正确。");
    // In the first row nine list entries shrink to three: the null, missing and blank codes and
    // the three entries that are not objects drop out, and the number 123 becomes text. The token
    // rows fix the search order: root keys come before those in data, and a blank value counts as
    // absent, so "  " at the root yields "inner".
    const LoginCase cases[] = {
        {"devices keep order, blank and non-object entries dropped, numbers as text", 200,
         R"({"code":200,"data":{"list":[{"device_code":"http://a"},{"device_code":123},{"device_code":null},{},
            {"device_code":"  "},"text",5,null,{"device_code":"http://b"}]}})",
         "application/json", {"http://a", "123", "http://b"}},
        {"empty list is a success", 200, R"({"code":200,"data":{"list":[]}})"},
        {"200.0 is the number 200", 200, R"({"code":200.0,"data":{"list":[]}})"},
        {"blank root token does not hide data.token", 200,
         R"({"code":200,"token":"  ","data":{"token":"inner","list":[]}})", "application/json", {}, "inner"},
        {"token only as data.accessToken", 200, R"({"code":200,"data":{"accessToken":" acc ","list":[]}})",
         "application/json", {}, "acc"},
        {"root wins over data, numbers as text", 200,
         R"({"code":200,"merchant_token":42,"data":{"token":"inner","list":[]}})", "application/json", {}, "42"},
        {"later root key before any data key", 200,
         R"({"code":200,"merchantToken":"root-last","data":{"token":"inner","list":[]}})", "application/json", {},
         "root-last"},
        {"code as text 200 is a failure", 200, R"({"code":"200","data":{"list":[]}})", "application/json", {},
         std::nullopt, loginFailed},
        {"failure shows the backend's message verbatim", 200, R"({"code":401,"message":" 账号已停用 "})",
         "application/json", {}, std::nullopt, QStringLiteral(" 账号已停用 ")},
        {"numeric message as text", 200, R"({"code":1,"message":1001})", "application/json", {}, std::nullopt,
         QStringLiteral("1001")},
        {"blank message falls back", 200, R"({"code":1,"message":"  "})", "application/json", {}, std::nullopt,
         loginFailed},
        {"msg is not read", 200, R"({"code":1,"msg":"ignored"})", "application/json", {}, std::nullopt, loginFailed},
        {"empty body", 200, "", "application/json", {}, std::nullopt, loginFailed},
        {"missing data", 200, R"({"code":200})", "application/json", {}, std::nullopt, badList},
        {"data not an object", 200, R"({"code":200,"data":[1]})", "application/json", {}, std::nullopt, badList},
        {"list not a list", 200, R"({"code":200,"data":{"list":{"device_code":"x"}}})", "application/json", {},
         std::nullopt, badList},
        {"2xx HTML page is a failed request", 200, "<html>portal</html>", "text/html", {}, std::nullopt,
         kNetworkText},
        {"2xx JSON list is a failed request", 200, "[1,2]", "application/json", {}, std::nullopt, kNetworkText},
        {"HTTP 401 with a JSON message", 401, R"({"code":401,"message":"账号或密码错误"})", "application/json", {},
         std::nullopt, QStringLiteral("账号或密码错误")},
        {"HTTP 401 JSON sent as text/plain", 401, R"({"message":"令牌无效"})", "text/plain", {}, std::nullopt,
         QStringLiteral("令牌无效")},
        {"HTTP 502 HTML page", 502, "<html><body>Bad Gateway</body></html>", "text/html", {}, std::nullopt,
         kNetworkText},
        {"HTTP 500 without message", 500, R"({"msg":"only msg"})", "application/json", {}, std::nullopt,
         kNetworkText},
        {"HTTP 500 empty body", 500, "", "application/json", {}, std::nullopt, kNetworkText},
    };
    for (const LoginCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per row; it and the row it refers to both live until the end of the pass,
        // after the login has finished.
        LoopbackHttpServer server([&](const RecordedRequest &) { return jsonAnswer(c.status, c.body, c.contentType); });
        useBackend(server.url(QString()).toString(QUrl::StripTrailingSlash));
        if (c.error) {
            EXPECT_EQ(failureOf(QStringLiteral("pw"), QStringLiteral("user")), *c.error);
            continue;
        }
        DeviceLoginService service;
        const DeviceLoginResult result = runTask(service.login(QStringLiteral("pw"), QStringLiteral("user")));
        QStringList codes;
        for (const DeviceItemModel &device : result.devices)
            codes << device.deviceCode;
        // Comparing the whole list checks order and count together, so an extra device fails as
        // well as a missing one.
        EXPECT_EQ(codes, c.devices);
        EXPECT_EQ(result.merchantToken, c.token);
    }
}

TEST_F(DeviceLoginServiceTest, RefusedConnectionShowsTheNetworkText)
{
    // Nothing listens on the port freePort() picked, so the connection is refused before there is
    // any HTTP answer to take a message from.
    useBackend(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
    EXPECT_EQ(failureOf(QStringLiteral("pw"), QStringLiteral("user")), kNetworkText);
}

TEST_F(DeviceLoginServiceTest, SignsInAtTheBackendStandIn)
{
    MerchantBackendSim sim;
    ASSERT_TRUE(sim.start()) << sim.errorText().toStdString();
    useBackend(sim.baseUrlText());

    DeviceLoginService service;
    const DeviceLoginResult result = runTask(service.login(sim.password(), sim.username()));
    ASSERT_EQ(result.devices.size(), 1);
    EXPECT_EQ(result.devices[0].deviceCode, sim.deviceUrl());
    ASSERT_TRUE(result.merchantToken.has_value());
    EXPECT_FALSE(result.merchantToken->isEmpty());

    // The wrong password is the right one plus "x", so it differs from the accepted one whatever
    // password the simulator uses.
    EXPECT_EQ(failureOf(sim.password() + QStringLiteral("x"), sim.username()), QStringLiteral("账号或密码错误"));
}

} // namespace
