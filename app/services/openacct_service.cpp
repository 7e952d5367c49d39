#include "services/openacct_service.h"

#include "services/merchant_backend_envelope.h"
#include "services/storage_service.h"

#include <chrono>

using namespace std::chrono_literals;
using namespace merchant_backend;

namespace {

const QString kRequestFailed = QStringLiteral("请求失败");

// The result of an answer that arrived; `address` only names it in errors.
Json unwrapData(const QByteArray &rawBody, const QUrl &address)
{
    const Json body = asJsonMap(rawBody);
    if (!isSuccessCode(body))
        throw OpenacctServiceException(nonBlankText(body, "msg").value_or(kRequestFailed));
    std::optional<Json> data = objectMember(body, "data");
    if (!data)
        throw OpenacctServiceException(
            describeUnreadableAnswer(kRequestFailed, address, QStringLiteral("返回的 \"data\" 不是对象")));
    return std::move(*data);
}

QCoro::Task<Json> send(std::shared_ptr<HttpClient> http, HttpRequest request)
{
    const QUrl address = http->resolve(request);
    HttpResponse response;
    std::optional<HttpError> failure;
    try {
        response = co_await http->send(std::move(request));
    } catch (const HttpError &error) {
        failure.emplace(error);
    }
    if (failure)
        throw OpenacctServiceException(describeNetworkError(kRequestFailed, *failure));
    co_return unwrapData(response.body, address);
}

} // namespace

OpenacctService::OpenacctService()
    : m_http(std::make_shared<HttpClient>(HttpClientOptions{
          .timeouts = {std::nullopt, std::nullopt, std::nullopt, merchant_backend::kRequestDeadline},
          .maxBodyBytes = merchant_backend::kMaxJsonAnswerBytes}))
{
}

OpenacctService::~OpenacctService() = default;

QCoro::Task<Json> OpenacctService::getOpenacctDetail()
{
    return get(QStringLiteral("/openacctdetail"), {});
}

QCoro::Task<Json> OpenacctService::getOpenacctStatus()
{
    return get(QStringLiteral("/openacctstatus"), {});
}

QCoro::Task<Json> OpenacctService::getSessionStatus(QString userId)
{
    return get(QStringLiteral("/sessionstatus"), {{QStringLiteral("user_id"), userId}});
}

QCoro::Task<Json> OpenacctService::get(QString endpoint, QList<QPair<QString, QString>> query)
{
    const QString base = StorageService::instance().getSelectedDeviceCode().value_or(QString()).trimmed();
    if (base.isEmpty())
        throw OpenacctServiceException(QStringLiteral("未获取到登录设备，请重新登录后再试"));
    HttpRequest request;
    request.url = base + QLatin1String(kPathPrefix) + endpoint;
    request.query = std::move(query);
    request.timeouts.connect = 10s;
    request.timeouts.receive = 30s;
    std::shared_ptr<HttpClient> http = m_http;
    Json data = co_await send(std::move(http), std::move(request));
    co_return data;
}
