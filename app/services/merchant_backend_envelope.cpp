#include "services/merchant_backend_envelope.h"

#include <QRegularExpression>

namespace merchant_backend {

std::optional<Json> decodeObject(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return std::nullopt;
    std::optional<Json> decoded = json_read::parse(body);
    if (!decoded || !decoded->is_object())
        return std::nullopt;
    return decoded;
}

Json asJsonMap(const QByteArray &body)
{
    return decodeObject(body).value_or(Json::object());
}

bool isSuccessCode(const Json &body)
{
    const Json *code = json_read::member(body, "code");
    if (!code)
        return false;
    if (code->is_number())
        return code->get<double>() == 0.0;
    if (code->is_string()) {
        bool ok = false;
        const qlonglong value = QString::fromStdString(code->get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok && value == 0;
    }
    return false;
}

bool isProfileResponseSuccess(const Json &body)
{
    const Json *code = json_read::member(body, "code");
    if (!code || code->is_null())
        return json_read::member(body, "data") != nullptr;
    return isSuccessCode(body);
}

bool isProfileSaveSuccess(const Json &body)
{
    if (isProfileResponseSuccess(body))
        return true;
    const Json *code = json_read::member(body, "code");
    return code && code->is_number() && code->get<double>() == 200.0;
}

std::optional<QString> firstPresentText(const Json &object, std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys) {
        const Json *value = json_read::member(object, key);
        if (value && !value->is_null())
            return json_read::textOf(*value);
    }
    return std::nullopt;
}

std::optional<QString> nonBlankText(const Json &object, std::string_view key)
{
    const QString value = json_read::text(object, key);
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

namespace {

std::optional<QString> nonBlank(std::optional<QString> text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(std::move(trimmed));
}

std::optional<QString> envelopeMessage(const Json &body)
{
    return nonBlank(firstPresentText(body, {"msg", "message", "error"}));
}

QString head(const QString &action, const QString &address)
{
    return action + QStringLiteral("（请求地址：") + address + QStringLiteral("）");
}

} // namespace

std::optional<QString> tryExtractMessage(const QByteArray &body)
{
    const std::optional<Json> object = decodeObject(body);
    return object ? envelopeMessage(*object) : std::nullopt;
}

std::optional<QString> responseErrorMessage(const QByteArray &body)
{
    if (const std::optional<Json> object = decodeObject(body)) {
        if (auto message = envelopeMessage(*object))
            return message;
        const Json *data = json_read::member(*object, "data");
        return data && data->is_object() ? envelopeMessage(*data) : std::nullopt;
    }
    // Not a JSON object: a proxy's plain-text answer says more than nothing.
    if (json_read::parse(body))
        return std::nullopt;
    return nonBlank(readableText(QString::fromUtf8(body)));
}

QString readableText(const QString &text)
{
    // A page's markup is no message: its words are, collapsed and cut to a line's length.
    static const QRegularExpression blocks(QStringLiteral("<(script|style|head)\\b[^>]*>.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString out = text;
    out.remove(blocks);
    out.replace(tags, QStringLiteral(" "));
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    out = out.replace(space, QStringLiteral(" ")).trimmed();
    constexpr int kMaxLength = 120;
    if (out.size() > kMaxLength)
        out = out.left(kMaxLength).trimmed() + QStringLiteral("…");
    return out;
}

QString describeNetworkError(const QString &action, const HttpError &error)
{
    const QString prefix = head(action, error.url().toString(QUrl::FullyEncoded));
    // Only a JSON message counts: an HTML error page is no message for the user.
    if (error.response()) {
        if (auto message = tryExtractMessage(error.response()->body))
            return prefix + QStringLiteral("：") + *message;
    }
    switch (error.kind()) {
    case HttpErrorKind::ConnectTimeout:
        return prefix + QStringLiteral("：连接超时");
    case HttpErrorKind::SendTimeout:
        return prefix + QStringLiteral("：发送超时");
    case HttpErrorKind::ReceiveTimeout:
        return prefix + QStringLiteral("：接收超时");
    case HttpErrorKind::DeadlineExceeded:
        return prefix + QStringLiteral("：请求超时");
    case HttpErrorKind::BodyTooLarge:
        return prefix + QStringLiteral("：服务端返回的内容过大");
    case HttpErrorKind::BadCertificate:
        return prefix + QStringLiteral("：证书校验失败");
    case HttpErrorKind::BadResponse: {
        const std::optional<int> status = error.status();
        return prefix + QStringLiteral("：服务端响应异常（HTTP %1）")
                            .arg(status ? QString::number(*status) : QStringLiteral("unknown"));
    }
    case HttpErrorKind::Cancelled:
        return prefix + QStringLiteral("：请求已取消");
    case HttpErrorKind::ConnectionError:
        return prefix + QStringLiteral("：连接失败，请检查隧道地址或网络");
    case HttpErrorKind::Unknown:
        break;
    }
    const QString underlying = error.message().trimmed();
    return prefix + QStringLiteral("：") + (underlying.isEmpty() ? QStringLiteral("未知错误") : underlying);
}

QString describeUnreadableAnswer(const QString &action, const QUrl &address, const QString &detail)
{
    return head(action, address.toString(QUrl::FullyEncoded)) + QStringLiteral("：") + detail;
}

std::optional<Json> objectMember(const Json &object, std::string_view key)
{
    const Json *value = json_read::member(object, key);
    if (!value || value->is_null())
        return Json::object();
    if (value->is_object())
        return *value;
    return std::nullopt;
}

std::optional<Json> listMember(const Json &object, std::string_view key)
{
    const Json *value = json_read::member(object, key);
    if (!value || value->is_null())
        return Json::array();
    if (value->is_array())
        return *value;
    return std::nullopt;
}

} // namespace merchant_backend
