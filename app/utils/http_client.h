#pragma once

#include "utils/http_error.h"
#include "utils/json_read.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Header list that keeps the order it was given; names compare without case.
class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<QPair<QByteArray, QByteArray>> list);

    // Replaces every header of that name.
    void set(const QByteArray &name, const QByteArray &value);
    void remove(const QByteArray &name);
    bool contains(const QByteArray &name) const;
    QByteArray value(const QByteArray &name) const;
    const QList<QPair<QByteArray, QByteArray>> &list() const { return m_list; }

private:
    QList<QPair<QByteArray, QByteArray>> m_list;
};

// Each time-out is optional; none means wait for ever. Connect covers the TCP and TLS set-up;
// send and receive are the longest pause while the body goes out or the answer comes in, so a
// large transfer that keeps moving is never cut off by them. Total is the overall deadline of
// the whole exchange, redirects included: a peer that keeps trickling bytes ends there.
struct HttpTimeouts {
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> send;
    std::optional<std::chrono::milliseconds> receive;
    std::optional<std::chrono::milliseconds> total;
};

// What a client keeps of one answer's body when nobody said otherwise: no peer may fill the
// memory with an answer that never ends.
inline constexpr qint64 kHttpDefaultMaxBodyBytes = qint64(64) << 20;

struct HttpMultipartField {
    QByteArray name;
    // A text field, or a file read from disk while the body is sent.
    QByteArray value;
    QString filePath;     // set for a file part
    QString fileName;     // name sent for a file part
    QByteArray contentType; // of a file part; application/octet-stream when empty

    static HttpMultipartField text(QByteArray name, QByteArray value);
    static HttpMultipartField file(QByteArray name, QString filePath, QString fileName, QByteArray contentType = {});
    bool isFile() const { return !filePath.isEmpty(); }
};

struct HttpJsonBody {
    Json value;
};
struct HttpRawBody {
    QByteArray bytes;
    QByteArray contentType; // application/octet-stream when empty
};
struct HttpMultipartBody {
    QList<HttpMultipartField> fields; // sent in this order
};
using HttpBody = std::variant<std::monostate, HttpJsonBody, HttpRawBody, HttpMultipartBody>;

using HttpProgress = std::function<void(qint64 done, qint64 total)>;
using HttpStatusRule = std::function<bool(int status)>;

// Lets a caller stop requests it started. Copies share one state; cancelling is permanent.
class HttpCancelToken {
public:
    HttpCancelToken();
    void cancel();
    bool isCancelled() const;

    // For HttpClient: runs `listener` on cancel() until unsubscribed.
    quint64 subscribe(std::function<void()> listener) const;
    void unsubscribe(quint64 id) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct HttpRequest {
    QByteArray method = "GET";
    // Absolute, or appended to the client's base address.
    QString url;
    // Appended to the address, each name and value percent-encoded (so "+" and blanks survive).
    QList<QPair<QString, QString>> query;
    HttpHeaders headers; // win over the client's default headers
    HttpBody body;
    // Each set member overrides the client's time-out of that kind.
    HttpTimeouts timeouts;
    HttpStatusRule acceptStatus; // overrides the client's rule when set
    std::optional<bool> followRedirects;
    HttpProgress onUploadProgress;
    HttpProgress onDownloadProgress;
    // When set, an accepted answer's body is written to this file as it arrives (replaced
    // atomically at the end; a failed download leaves no file). Refused answers stay in memory.
    QString saveToFile;
    // The most body bytes taken from one answer, in memory or into `saveToFile` (the client's cap
    // when not set). A larger answer fails with BodyTooLarge as soon as it is known to be larger:
    // from its Content-Length, else when the bytes past the cap arrive.
    std::optional<qint64> maxBodyBytes;
    std::optional<HttpCancelToken> cancelToken;
};

// What one send puts on the wire; request hooks may change its headers.
struct HttpOutgoing {
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
};

struct HttpHook {
    // Runs before every send: the first one, each redirect hop and a resend.
    std::function<void(HttpOutgoing &outgoing)> onRequest;
    // Runs when a request failed; true sends the whole request again. A request is resent at
    // most once, whichever hook asks.
    std::function<QCoro::Task<bool>(const HttpError &error)> onError;
};

struct HttpClientOptions {
    QString baseUrl;
    HttpTimeouts timeouts;
    HttpHeaders defaultHeaders;
    bool followRedirects = true;
    int maxRedirects = 5;
    HttpStatusRule acceptStatus; // 2xx when not set
    // The cap of every answer's body; a request's own cap wins.
    qint64 maxBodyBytes = kHttpDefaultMaxBodyBytes;
};

// The one HTTP client of the app, over QNetworkAccessManager. HTTP/1.1 only and never a proxy.
// Redirects are followed here, hop by hop, so hooks see every address and credentials never
// follow a redirect to another origin. A request in flight keeps the client's network state
// alive, so a caller may drop the client while awaiting.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const HttpClientOptions &options() const;
    void addHook(HttpHook hook);

    // Throws HttpError on every failure, including a status the accepted-status rule refuses.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    QCoro::Task<HttpResponse> get(const QString &url);
    QCoro::Task<HttpResponse> postJson(const QString &url, Json body);
    QCoro::Task<HttpResponse> putJson(const QString &url, Json body);

    // The address a request goes to: base address plus the relative one, then the query.
    QUrl resolve(const HttpRequest &request) const;

    static bool isSuccessStatus(int status) { return status >= 200 && status < 300; }

    struct Impl; // shared with the requests in flight

private:
    std::shared_ptr<Impl> d;
};
