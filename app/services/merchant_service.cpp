#include "services/merchant_service.h"

#include "config/app_config.h"
#include "services/agent_profile_sync.h"
#include "services/merchant_backend_envelope.h"
#include "services/storage_service.h"

#include <QDateTime>
#include <QMimeDatabase>

#include <chrono>

using namespace std::chrono_literals;
using namespace merchant_backend;

namespace {

const QString kProfilePath = QStringLiteral("/api/account/profile");
const QString kSavePath = QStringLiteral("/api/merchant-profile");
const QString kUploadPath = QStringLiteral("/api/account/profile/files/");
const QString kDeletePath = QStringLiteral("/api/account/profile/files/delete");
const QString kOcrPath = QStringLiteral("/api/desktop/ocr/documents");

const QString kActionGetProfile = QStringLiteral("查询资料失败");
const QString kActionGetFiles = QStringLiteral("查询文件列表失败");
const QString kActionSave = QStringLiteral("保存资料失败");
const QString kActionDelete = QStringLiteral("删除文件失败");
const QString kActionUpload = QStringLiteral("上传文件失败");
const QString kActionFetch = QStringLiteral("加载附件失败");
const QString kActionRecognize = QStringLiteral("证件识别失败");
const QString kActionQuery = QStringLiteral("查询证件识别结果失败");

const QString kNotJson = QStringLiteral("返回内容不是有效的 JSON");

HttpTimeouts timeouts(std::chrono::milliseconds connect, std::optional<std::chrono::milliseconds> send,
                      std::chrono::milliseconds receive,
                      std::chrono::milliseconds total = merchant_backend::kRequestDeadline)
{
    return HttpTimeouts{connect, send, receive, total};
}

bool belowServerError(int status) { return status < 500; }

struct Exchange {
    HttpResponse response;
    QUrl address;
};

// One request; every failure of the exchange becomes the operation's worded error.
QCoro::Task<Exchange> exchange(std::shared_ptr<HttpClient> http, HttpRequest request, QString action)
{
    Exchange result;
    result.address = http->resolve(request);
    std::optional<HttpError> failure;
    try {
        result.response = co_await http->send(std::move(request));
    } catch (const HttpError &error) {
        failure.emplace(error);
    }
    if (failure)
        throw MerchantServiceException(describeNetworkError(action, *failure));
    co_return result;
}

// The body as an object (anything but an object reads as empty). A body that is not JSON at all
// is reported with the operation's wording rather than escaping as a decoder error.
Json readBody(const Exchange &ex, const QString &action)
{
    const QByteArray &body = ex.response.body;
    if (body.trimmed().isEmpty())
        return Json::object();
    const std::optional<Json> decoded = json_read::parse(body);
    if (!decoded)
        throw MerchantServiceException(describeUnreadableAnswer(action, ex.address, kNotJson));
    return decoded->is_object() ? *decoded : Json::object();
}

// Recognition gives every status other than 200 a text of its own: a proxy's plain-text or HTML
// page there reads as an empty body, so the status's text is what the user sees.
Json readRecognitionBody(const Exchange &ex, const QString &action)
{
    if (ex.response.status != 200 && !json_read::parse(ex.response.body))
        return Json::object();
    return readBody(ex, action);
}

Json requireObject(const Json &object, std::string_view key, const Exchange &ex, const QString &action,
                   const char *name)
{
    std::optional<Json> value = objectMember(object, key);
    if (!value)
        throw MerchantServiceException(
            describeUnreadableAnswer(action, ex.address, QStringLiteral("返回的 %1 不是对象").arg(QLatin1String(name))));
    return std::move(*value);
}

Json requireList(const Json &object, std::string_view key, const Exchange &ex, const QString &action,
                 const char *name)
{
    std::optional<Json> value = listMember(object, key);
    if (!value)
        throw MerchantServiceException(
            describeUnreadableAnswer(action, ex.address, QStringLiteral("返回的 %1 不是列表").arg(QLatin1String(name))));
    return std::move(*value);
}

// The agent's copy is a convenience: nothing it does may change the operation's outcome.
QCoro::Task<void> handOver(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// `generation` is the agent copy's when the request left: a sign-out since drops the write.
QCoro::Task<void> writeDetailForAgent(Json response, QString base, quint64 generation)
{
    return handOver(AgentProfileSync::writeFromDetailResponse(std::move(response), std::move(base), generation));
}

QCoro::Task<void> mergeFilesForAgent(Json files, QString base, quint64 generation)
{
    return handOver(AgentProfileSync::mergeFilesFromList(std::move(files), std::move(base), generation));
}

Json valueOrNull(const Json &object, std::string_view key)
{
    const Json *value = json_read::member(object, key);
    return value ? *value : Json(nullptr);
}

// After the last backslash or slash: only the name leaves the machine, whatever the platform.
QString fileNameOf(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

QByteArray contentTypeFor(const QString &fileName)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QByteArrayLiteral("application/octet-stream");
    return type.name().toUtf8();
}

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int fallback = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return url.port(fallback);
}

} // namespace

MerchantService::MerchantService()
    : m_http(std::make_shared<HttpClient>(HttpClientOptions{
          .timeouts = {std::nullopt, std::nullopt, std::nullopt, merchant_backend::kRequestDeadline},
          .maxBodyBytes = merchant_backend::kMaxJsonAnswerBytes}))
{
    HttpHook hook;
    hook.onRequest = [](HttpOutgoing &outgoing) {
        const QString token = StorageService::instance().getMerchantToken().value_or(QString()).trimmed();
        if (!token.isEmpty() && _isERPRequest(outgoing.url))
            outgoing.headers.set("Authorization", "Bearer " + token.toUtf8());
    };
    m_http->addHook(std::move(hook));
}

MerchantService::~MerchantService() = default;

bool MerchantService::_isERPRequest(const QUrl &address, const QString &baseUrl)
{
    const QUrl base(baseUrl.trimmed(), QUrl::StrictMode);
    if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty())
        return false;
    if (!address.isValid() || address.host().isEmpty())
        return false;
    return address.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0
           && address.host().compare(base.host(), Qt::CaseInsensitive) == 0
           && effectivePort(address) == effectivePort(base);
}

bool MerchantService::_isERPRequest(const QUrl &address)
{
    return _isERPRequest(address, AppConfig::zemblyBaseUrl());
}

QCoro::Task<Json> MerchantService::getProfile()
{
    const quint64 generation = AgentProfileSync::merchantGeneration();
    const QString base = AppConfig::zemblyBaseUrl();
    HttpRequest request;
    request.url = base + kProfilePath;
    request.timeouts = timeouts(10s, std::nullopt, 30s);
    const Exchange ex = co_await exchange(m_http, std::move(request), kActionGetProfile);

    const Json body = readBody(ex, kActionGetProfile);
    if (!isProfileResponseSuccess(body))
        throw MerchantServiceException(nonBlankText(body, "msg").value_or(kActionGetProfile));
    Json data = requireObject(body, "data", ex, kActionGetProfile, "\"data\"");
    const Json profile = json_read::objectOrEmpty(data, "profile");
    data["profile"] = profile;

    Json response = Json::object();
    response["code"] = valueOrNull(body, "code");
    response["msg"] = valueOrNull(body, "msg");
    response["data"] = std::move(data);
    co_await writeDetailForAgent(std::move(response), base, generation);
    co_return profile;
}

QCoro::Task<QList<UploadFileModel>> MerchantService::getFiles()
{
    const quint64 generation = AgentProfileSync::merchantGeneration();
    const QString base = AppConfig::zemblyBaseUrl();
    HttpRequest request;
    request.url = base + kProfilePath;
    request.timeouts = timeouts(10s, std::nullopt, 30s);
    const Exchange ex = co_await exchange(m_http, std::move(request), kActionGetFiles);

    const Json body = readBody(ex, kActionGetFiles);
    if (!isProfileResponseSuccess(body))
        throw MerchantServiceException(nonBlankText(body, "msg").value_or(kActionGetFiles));
    const Json data = requireObject(body, "data", ex, kActionGetFiles, "\"data\"");
    const Json files = requireList(data, "files", ex, kActionGetFiles, "\"data\".\"files\"");
    co_await mergeFilesForAgent(files, base, generation);

    QList<UploadFileModel> models;
    const QDateTime now = QDateTime::currentDateTime();
    for (const Json &entry : files) {
        if (entry.is_object())
            models.append(UploadFileModel::fromFileEntry(entry, base, now));
    }
    co_return models;
}

QCoro::Task<Json> MerchantService::saveProfileJson(Json record)
{
    const quint64 generation = AgentProfileSync::merchantGeneration();
    const QString base = AppConfig::zemblyBaseUrl();
    HttpRequest request;
    request.method = "PUT";
    request.url = base + kSavePath;
    Json payload = Json::object();
    payload["profile"] = record;
    request.body = HttpJsonBody{std::move(payload)};
    request.timeouts = timeouts(10s, std::nullopt, 30s);
    const Exchange ex = co_await exchange(m_http, std::move(request), kActionSave);

    const Json body = readBody(ex, kActionSave);
    if (!isProfileSaveSuccess(body)) {
        std::optional<QString> message = nonBlankText(body, "msg");
        if (!message)
            message = nonBlankText(body, "message");
        throw MerchantServiceException(message.value_or(kActionSave));
    }
    const Json data = requireObject(body, "data", ex, kActionSave, "\"data\"");

    Json response = Json::object();
    if (const Json *code = json_read::member(body, "code"))
        response["code"] = *code;
    if (const Json *msg = json_read::member(body, "msg"))
        response["msg"] = *msg;
    else if (const Json *message = json_read::member(body, "message"))
        response["msg"] = *message;
    response["data"] = data;
    co_await writeDetailForAgent(std::move(response), base, generation);

    const Json *saved = json_read::member(data, "profile");
    co_return saved && saved->is_object() ? *saved : record;
}

QCoro::Task<Json> MerchantService::saveProfile(Json company, Json extensions, Json legalPerson, Json shop)
{
    Json record = Json::object();
    record["legal_person"] = std::move(legalPerson);
    record["company"] = std::move(company);
    record["shop"] = std::move(shop);
    record["extensions"] = std::move(extensions);
    return saveProfileJson(std::move(record));
}

QCoro::Task<UploadFileModel> MerchantService::uploadFile(QString filePath, DocumentType documentType, QString field,
                                                         QString mediaTypeFallback, HttpProgress onProgress)
{
    const QString base = AppConfig::zemblyBaseUrl();
    const QString fileName = fileNameOf(filePath);
    HttpRequest request;
    request.method = "POST";
    request.url = base + kUploadPath + QString::fromLatin1(QUrl::toPercentEncoding(field));
    request.body = HttpMultipartBody{
        {HttpMultipartField::file("files", filePath, fileName, contentTypeFor(fileName))}};
    request.timeouts = timeouts(20s, 600s, 600s, merchant_backend::kUploadDeadline);
    request.onUploadProgress = std::move(onProgress);
    const Exchange ex = co_await exchange(m_http, std::move(request), kActionUpload);

    const std::optional<Json> decoded = decodeObject(ex.response.body);
    const Json body = decoded.value_or(Json::object());
    if (!decoded || !isProfileResponseSuccess(body)) {
        const std::optional<QString> message = responseErrorMessage(ex.response.body);
        throw MerchantServiceException(message ? kActionUpload + QStringLiteral("：") + *message
                                               : QStringLiteral("上传文件失败（HTTP %1）").arg(ex.response.status));
    }
    const Json data = requireObject(body, "data", ex, kActionUpload, "\"data\"");
    const Json files = requireList(data, "files", ex, kActionUpload, "\"data\".\"files\"");

    // The backend answers with the whole list; the newest entry of this slot is ours.
    Json payload;
    for (const Json &entry : files) {
        const Json *entryField = json_read::member(entry, "field");
        if (entryField && json_read::textOf(*entryField) == field)
            payload = entry;
    }
    if (payload.is_null()) {
        payload = Json::object();
        payload["field"] = field.toStdString();
        payload["name"] = fileName.toStdString();
    }
    co_return UploadFileModel::fromUploadedEntry(payload, base,
                                                 UploadedFileFallbacks{fileName, field, mediaTypeFallback, documentType});
}

QCoro::Task<void> MerchantService::deleteFile(QString fileId)
{
    const QString base = AppConfig::zemblyBaseUrl();
    bool isInteger = false;
    const qlonglong numericId = fileId.trimmed().toLongLong(&isInteger, 10);
    Json payload = Json::object();
    payload["id"] = isInteger ? Json(numericId) : Json(fileId.toStdString());

    HttpRequest request;
    request.method = "POST";
    request.url = base + kDeletePath;
    request.body = HttpJsonBody{std::move(payload)};
    request.timeouts = timeouts(10s, std::nullopt, 30s);
    const Exchange ex = co_await exchange(m_http, std::move(request), kActionDelete);

    const Json body = readBody(ex, kActionDelete);
    if (!isSuccessCode(body))
        throw MerchantServiceException(nonBlankText(body, "msg").value_or(kActionDelete));
}

QCoro::Task<QByteArray> MerchantService::fetchUrlBytes(QString address, HttpHeaders headers)
{
    HttpRequest request;
    request.url = address;
    request.headers = std::move(headers);
    request.timeouts = timeouts(15s, std::nullopt, 60s);
    request.maxBodyBytes = merchant_backend::kMaxAttachmentBytes;
    const Exchange ex = co_await exchange(m_http, std::move(request), kActionFetch);
    if (ex.response.body.isEmpty())
        throw MerchantServiceException(QStringLiteral("附件内容为空"));
    co_return ex.response.body;
}

QCoro::Task<Json> MerchantService::recognizeDocument(QString documentType, QString fileId, QString requestId)
{
    const QString id = fileId.trimmed();
    if (id.isEmpty())
        throw MerchantServiceException(QStringLiteral("请选择证件图片"));

    const QString base = AppConfig::zemblyBaseUrl();
    HttpRequest request;
    request.method = "POST";
    request.url = base + kOcrPath;
    request.body = HttpMultipartBody{{HttpMultipartField::text("document_type", documentType.toUtf8()),
                                      HttpMultipartField::text("request_id", requestId.toUtf8()),
                                      HttpMultipartField::text("file_id", id.toUtf8())}};
    request.timeouts = timeouts(20s, 60s, 60s);
    request.acceptStatus = &belowServerError;
    const Exchange ex = co_await exchange(m_http, std::move(request), kActionRecognize);

    const Json body = readRecognitionBody(ex, kActionRecognize);
    const int status = ex.response.status;
    if (status == 202)
        throw DocumentOCRPendingException(nonBlankText(body, "message").value_or(QStringLiteral("识别结果确认中，请稍后查询")));
    if (status == 401 || status == 429)
        throw MerchantServiceException(
            nonBlankText(body, "message").value_or(QStringLiteral("证件识别服务暂时不可用，请稍后重试")));
    if (status != 200 || !isSuccessCode(body))
        throw DocumentOCRFailedException(
            nonBlankText(body, "message").value_or(QStringLiteral("证件识别失败，请重试或手工填写")));

    const Json data = requireObject(body, "data", ex, kActionRecognize, "\"data\"");
    const Json fields = requireObject(data, "fields", ex, kActionRecognize, "\"data\".\"fields\"");
    if (fields.empty())
        throw MerchantServiceException(QStringLiteral("未识别到有效证件信息，请上传更清晰的图片"));
    co_return fields;
}

QCoro::Task<Json> MerchantService::queryRecognizeDocument(QString requestId)
{
    const QString base = AppConfig::zemblyBaseUrl();
    HttpRequest request;
    request.url = base + kOcrPath + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(requestId));
    request.timeouts = timeouts(20s, std::nullopt, 30s);
    request.acceptStatus = &belowServerError;
    const Exchange ex = co_await exchange(m_http, std::move(request), kActionQuery);

    const Json body = readRecognitionBody(ex, kActionQuery);
    const int status = ex.response.status;
    if (status == 401 || status == 429)
        throw MerchantServiceException(
            nonBlankText(body, "message").value_or(QStringLiteral("查询证件识别结果暂时不可用，请稍后重试")));
    if (status >= 400)
        throw DocumentOCRFailedException(
            nonBlankText(body, "message").value_or(QStringLiteral("查询证件识别结果失败，请稍后重试")));

    std::optional<QString> state = nonBlankText(body, "status");
    if (!state)
        state = nonBlankText(json_read::objectOrEmpty(body, "data"), "status");
    const QString statusText = state.value_or(status == 200 ? QStringLiteral("succeeded") : QStringLiteral("unknown"));

    Json result = Json::object();
    if (statusText == QLatin1String("succeeded")) {
        const Json data = requireObject(body, "data", ex, kActionQuery, "\"data\"");
        const Json fields = requireObject(data, "fields", ex, kActionQuery, "\"data\".\"fields\"");
        if (fields.empty())
            throw DocumentOCRFailedException(QStringLiteral("未识别到有效证件信息，请上传更清晰的图片"));
        result["status"] = "succeeded";
        result["fields"] = fields;
    } else if (statusText == QLatin1String("processing") || statusText == QLatin1String("unknown")) {
        result["status"] = statusText.toStdString();
        result["request_id"] = requestId.toStdString();
    } else {
        throw DocumentOCRFailedException(
            nonBlankText(body, "message").value_or(QStringLiteral("证件识别失败，请重试或手工填写")));
    }
    co_return result;
}
