#pragma once

#include "utils/app_exception.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <optional>

enum class HttpErrorKind {
    ConnectTimeout, // no connection (TLS included) within the connect time-out
    SendTimeout,    // the request body stalled longer than the send time-out
    ReceiveTimeout, // the answer (head or next chunk) stalled longer than the receive time-out
    DeadlineExceeded, // the whole exchange, redirects included, took longer than its overall deadline
    BodyTooLarge,   // the answer's body is larger than the request's cap
    BadCertificate, // the server's certificate was rejected
    BadResponse,    // an answer whose status the accepted-status rule refused
    Cancelled,      // cancelled through the request's cancel token
    ConnectionError, // refused, unreachable, name not resolved, closed by the peer
    Unknown,
};

// Short stable name of a kind, for logs and test output.
const char *httpErrorKindName(HttpErrorKind kind);

// The answer as it came off the wire; the body is empty when it was written to a file.
struct HttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl url; // the address that answered, after redirects

    // First header of that name, compared without case; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// Every failure of HttpClient. `message()` is the underlying error text in English (what a user
// sees after an action's own wording when no better text exists); `url()` is the address the
// caller asked for, before redirects.
class HttpError : public AppException {
public:
    HttpError(HttpErrorKind kind, QUrl url, QString message, std::optional<HttpResponse> response = std::nullopt);

    HttpErrorKind kind() const { return m_kind; }
    const QUrl &url() const { return m_url; }
    // Present for BadResponse: status, headers and body of the refused answer.
    const std::optional<HttpResponse> &response() const { return m_response; }
    std::optional<int> status() const;

private:
    HttpErrorKind m_kind;
    QUrl m_url;
    std::optional<HttpResponse> m_response;
};
