/*
 * Gives HTTP failures a printable kind and access to the answer they carry. A switch maps a kind
 * to a fixed string, header lookup scans the stored list in order, and an HttpError moves its
 * arguments in so that status() answers from the stored response alone.
 */
#include "utils/http_error.h"

const char *httpErrorKindName(HttpErrorKind kind)
{
    switch (kind) {
    case HttpErrorKind::ConnectTimeout:
        return "connectTimeout";
    case HttpErrorKind::SendTimeout:
        return "sendTimeout";
    case HttpErrorKind::ReceiveTimeout:
        return "receiveTimeout";
    case HttpErrorKind::DeadlineExceeded:
        return "deadlineExceeded";
    case HttpErrorKind::BodyTooLarge:
        return "bodyTooLarge";
    case HttpErrorKind::BadCertificate:
        return "badCertificate";
    case HttpErrorKind::BadResponse:
        return "badResponse";
    case HttpErrorKind::Cancelled:
        return "cancelled";
    case HttpErrorKind::ConnectionError:
        return "connectionError";
    case HttpErrorKind::Unknown:
        // No default label, so a compiler that checks enum switches can point out a kind added
        // without a name.
        break;
    }
    return "unknown";
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpError::HttpError(HttpErrorKind kind, QUrl url, QString message, std::optional<HttpResponse> response)
    : AppException(QStringLiteral("HttpError"), std::move(message)), m_kind(kind), m_url(std::move(url)),
      m_response(std::move(response))
{
}

std::optional<int> HttpError::status() const
{
    // An error without a response yields nullopt, which stays distinct from a response whose
    // status is 0.
    if (!m_response)
        return std::nullopt;
    return m_response->status;
}
