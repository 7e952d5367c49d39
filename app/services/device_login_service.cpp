#include "services/device_login_service.h"

#include "config/app_config.h"
#include "services/merchant_backend_envelope.h"
#include "utils/json_read.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kLoginFailed = QStringLiteral("登录失败，请检查账号或密码。");
const QString kBadDeviceList = QStringLiteral("设备列表返回格式不正确。");
const QString kRequestFailed = QStringLiteral("登录请求失败，请检查网络或稍后重试。");

// Text form of "message"; a blank one says nothing, so the caller's default applies.
std::optional<QString> messageOf(const Json &body)
{
    const Json *value = json_read::member(body, "message");
    if (!value)
        return std::nullopt;
    std::optional<QString> text = json_read::textOf(*value);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> findToken(const Json &body)
{
    static constexpr std::string_view keys[] = {"token", "access_token", "accessToken", "merchant_token",
                                                "merchantToken"};
    const Json *data = json_read::member(body, "data");
    for (const Json *scope : {&body, data}) {
        if (!scope || !scope->is_object())
            continue;
        for (const auto key : keys) {
            const Json *value = json_read::member(*scope, key);
            if (!value)
                continue;
            const QString token = json_read::textOf(*value).value_or(QString()).trimmed();
            if (!token.isEmpty())
                return token;
        }
    }
    return std::nullopt;
}

} // namespace

DeviceLoginService::DeviceLoginService()
{
    HttpClientOptions options;
    options.baseUrl = AppConfig::zemblyBaseUrl();
    options.timeouts.connect = 10s;
    options.timeouts.receive = 30s;
    options.timeouts.total = merchant_backend::kRequestDeadline;
    options.maxBodyBytes = merchant_backend::kMaxJsonAnswerBytes;
    options.defaultHeaders.set("accept", "application/json");
    m_http = std::make_shared<HttpClient>(std::move(options));
}

DeviceLoginService::~DeviceLoginService() = default;

QCoro::Task<DeviceLoginResult> DeviceLoginService::login(QString password, QString username)
{
    std::shared_ptr<HttpClient> http = m_http;
    Json credentials = Json::object();
    credentials["username"] = username.toStdString();
    credentials["password"] = password.toStdString();
    HttpRequest request;
    request.method = "POST";
    request.url = QStringLiteral("/api/desktop/login");
    request.body = HttpJsonBody{std::move(credentials)};

    HttpResponse response;
    std::optional<HttpError> failure;
    try {
        response = co_await http->send(std::move(request));
    } catch (const HttpError &error) {
        failure.emplace(error);
    }
    if (failure) {
        std::optional<QString> message;
        if (failure->response()) {
            if (const std::optional<Json> body = json_read::parse(failure->response()->body); body && body->is_object())
                message = messageOf(*body);
        }
        throw DeviceLoginServiceException(message.value_or(kRequestFailed));
    }

    Json body = Json::object();
    if (!response.body.trimmed().isEmpty()) {
        std::optional<Json> decoded = json_read::parse(response.body);
        // A 2xx that is not a JSON object did not come from the backend (a portal page, a
        // broken proxy): that is a failed request, not a wrong password.
        if (!decoded || !decoded->is_object())
            throw DeviceLoginServiceException(kRequestFailed);
        body = std::move(*decoded);
    }

    const Json *code = json_read::member(body, "code");
    const bool succeeded = code && code->is_number() && code->get<double>() == 200.0;
    if (!succeeded)
        throw DeviceLoginServiceException(messageOf(body).value_or(kLoginFailed));

    const Json *data = json_read::member(body, "data");
    const Json *list = data ? json_read::member(*data, "list") : nullptr;
    if (!list || !list->is_array())
        throw DeviceLoginServiceException(kBadDeviceList);

    DeviceLoginResult result;
    for (const Json &entry : *list) {
        if (!entry.is_object())
            continue;
        DeviceItemModel device = DeviceItemModel::fromJson(entry);
        if (!device.deviceCode.trimmed().isEmpty())
            result.devices.append(std::move(device));
    }
    result.merchantToken = findToken(body);
    co_return result;
}
