#pragma once

#include "utils/http_error.h"
#include "utils/json_read.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <string_view>

// What every merchant-backend client shares: reading answer bodies, the envelope's success
// rules ({"code", "msg"/"message", "data"}) and the wording of a failed exchange.
namespace merchant_backend {

// What a merchant-backend answer may bring into memory. The largest real answers are the
// attachments read back for a preview, which the upload slots keep under 10 MB; the JSON answers
// (profile, file lists, recognition) are a few kilobytes to some hundred.
inline constexpr qint64 kMaxJsonAnswerBytes = qint64(4) << 20;
inline constexpr qint64 kMaxAttachmentBytes = qint64(11) << 20;
// The overall deadline of one exchange besides its idle time-outs; an upload of 10 MB on a slow
// line gets longer.
inline constexpr std::chrono::milliseconds kRequestDeadline = std::chrono::minutes(2);
inline constexpr std::chrono::milliseconds kUploadDeadline = std::chrono::minutes(30);

// The body when it decodes to a JSON object; none when it is blank, not JSON, or another kind
// of JSON value.
std::optional<Json> decodeObject(const QByteArray &body);
// As decodeObject, but anything that is not an object reads as an empty one.
Json asJsonMap(const QByteArray &body);

// "code" is 0 as a number, or a text whose trimmed form is a decimal integer equal to 0.
bool isSuccessCode(const Json &body);
// Reads: without a "code" (or with a null one) the answer counts when it has a "data" member.
bool isProfileResponseSuccess(const Json &body);
// Saves: as reads, and a numeric "code" of 200 counts too.
bool isProfileSaveSuccess(const Json &body);

// Text form of the first of `keys` present with a non-null value; none when that value has no
// text form or the object lacks them all.
std::optional<QString> firstPresentText(const Json &object, std::initializer_list<std::string_view> keys);
// Trimmed text of a member; none when absent, null, not a scalar, or blank.
std::optional<QString> nonBlankText(const Json &object, std::string_view key);

// "msg", "message" or "error" of a body that decodes to a JSON object.
std::optional<QString> tryExtractMessage(const QByteArray &body);
// Message of a refused upload: "msg"/"message"/"error" of the body or of its "data"; for a body
// that is not JSON, its trimmed text.
std::optional<QString> responseErrorMessage(const QByteArray &body);

// "{action}（请求地址：{address}）：" (the address percent-encoded as sent) followed by the server's message, or by the wording of the
// failure's kind.
QString describeNetworkError(const QString &action, const HttpError &error);
// For an answer that arrived but cannot be used (a member of the wrong kind): the same head,
// then the detail.
// Outside text made fit for a message: markup dropped, white space collapsed, at most 120
// characters.
QString readableText(const QString &text);

QString describeUnreadableAnswer(const QString &action, const QUrl &address, const QString &detail);

// The member when it is an object; an empty object when absent or null; none when it is of
// another kind.
std::optional<Json> objectMember(const Json &object, std::string_view key);
// The member when it is a list; an empty list when absent or null; none when of another kind.
std::optional<Json> listMember(const Json &object, std::string_view key);

} // namespace merchant_backend
