/*
 * Sends HTTP requests as coroutines over QNetworkAccessManager and turns failures into HttpError.
 * Control runs inwards through three layers: sendWithHooks resolves the address, fixes the
 * deadline and may resend once; sendFollowing walks the redirect chain and rewrites the request
 * between hops; sendHop does one exchange on the wire. Inside sendHop, reply signals, timers and
 * the cancel token all act on the local variables of one coroutine frame, so the order in which
 * those are declared and destroyed matters. The client's Impl is passed down as a shared pointer
 * and outlives the HttpClient while a request is running.
 */
#include "utils/http_client.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslError>
#include <QTimer>

#include <map>

// ---------------------------------------------------------------------------------------------
// Headers, bodies, cancel token

HttpHeaders::HttpHeaders(std::initializer_list<QPair<QByteArray, QByteArray>> list)
{
    // Goes through set(), so when the list repeats a name in any letter case, the last value wins.
    for (const auto &[name, value] : list)
        set(name, value);
}

void HttpHeaders::set(const QByteArray &name, const QByteArray &value)
{
    // Removing first keeps at most one entry per name. A replaced header therefore moves to the
    // end of the list instead of keeping its old place.
    remove(name);
    m_list.append({name, value});
}

void HttpHeaders::remove(const QByteArray &name)
{
    m_list.removeIf([&](const auto &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool HttpHeaders::contains(const QByteArray &name) const
{
    return std::any_of(m_list.cbegin(), m_list.cend(),
                       [&](const auto &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// A missing header and one with an empty value both give an empty result; contains() tells them
// apart.
QByteArray HttpHeaders::value(const QByteArray &name) const
{
    for (const auto &[key, value] : m_list) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Leaves filePath empty, which is what makes isFile() false and has sendHop send the value itself.
HttpMultipartField HttpMultipartField::text(QByteArray name, QByteArray value)
{
    HttpMultipartField field;
    field.name = std::move(name);
    field.value = std::move(value);
    return field;
}

// The file is not touched here; sendHop opens it, so an unreadable path shows up as an HttpError
// at send time. An empty filePath would make this a text field, since isFile() looks at nothing
// else.
HttpMultipartField HttpMultipartField::file(QByteArray name, QString filePath, QString fileName,
                                            QByteArray contentType)
{
    HttpMultipartField field;
    field.name = std::move(name);
    field.filePath = std::move(filePath);
    field.fileName = std::move(fileName);
    field.contentType = std::move(contentType);
    return field;
}

// Shared by all copies of a token. Ids start at 1, which leaves 0 free to mean "not subscribed",
// and the map's key order makes listeners run in the order they subscribed.
struct HttpCancelToken::State {
    bool cancelled = false;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> listeners;
};

HttpCancelToken::HttpCancelToken() : m_state(std::make_shared<State>()) {}

void HttpCancelToken::cancel()
{
    // A second cancel() does nothing, so listeners are not called twice.
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Iterates over a copy because a listener may subscribe or unsubscribe, which would change the
    // map under the loop.
    const auto listeners = m_state->listeners;
    for (const auto &[id, listener] : listeners)
        listener();
}

bool HttpCancelToken::isCancelled() const { return m_state->cancelled; }

// Does not look at the cancelled flag: a listener added after cancel() is not called. Callers
// check isCancelled() first, as sendHop does. It can be const because it changes the shared state,
// not the token.
quint64 HttpCancelToken::subscribe(std::function<void()> listener) const
{
    const quint64 id = m_state->nextId++;
    m_state->listeners[id] = std::move(listener);
    return id;
}

void HttpCancelToken::unsubscribe(quint64 id) const { m_state->listeners.erase(id); }

// ---------------------------------------------------------------------------------------------

namespace {

using namespace std::chrono_literals;

bool hasScheme(const QString &url)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(url).hasMatch();
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int defaultA = a.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const int defaultB = b.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultA) == b.port(defaultB);
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Errors QNetworkReply derives from an HTTP status; the status itself is what counts then.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // NoError is included so that a plain 200 takes the same path as a 404. The two ranges depend
    // on the numeric order of Qt's enum, and ProtocolInvalidOperationError is listed apart because
    // Qt reports status 400 with it.
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Content-Disposition values as browsers send them: UTF-8, with quote and line breaks escaped
// so a file name cannot end the header early.
QByteArray dispositionValue(const QByteArray &value)
{
    // For example, the name a"b becomes a%22b. Other bytes pass through unchanged, so UTF-8 names
    // stay readable.
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

QString timeoutText(const char *what, std::chrono::milliseconds limit)
{
    return QStringLiteral("%1 time-out after %2 ms").arg(QLatin1String(what)).arg(limit.count());
}

// The request as it stands at one point of the redirect chain. sendFollowing changes it between
// hops while the caller's HttpRequest stays as it was, which is what lets a resend start afresh.
struct Hop {
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    HttpBody body;
};

// When redirectTo is set, the response holds status, address and headers but no body, and
// sendFollowing goes on to the next hop.
struct HopResult {
    HttpResponse response;
    std::optional<QUrl> redirectTo;
};

// The most of a body Qt holds ahead of our reads, so also how far past a cap it can get.
constexpr qint64 kReadBufferBytes = 1 << 20;

QByteArray randomBoundary()
{
    // The 12 bytes are filled completely as three 32-bit words, so the size must stay a multiple
    // of 4. In hex they give 24 characters, 36 with the prefix, well under the 70 that a multipart
    // boundary may have.
    QByteArray bytes(12, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return "----veltaro-" + bytes.toHex();
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct HttpClient::Impl {
    HttpClientOptions options;
    QList<HttpHook> hooks;
    QNetworkAccessManager nam;

    explicit Impl(HttpClientOptions o) : options(std::move(o))
    {
        // Set explicitly, because otherwise Qt could pick up a proxy configured for the
        // application.
        nam.setProxy(QNetworkProxy::NoProxy);
        nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    QUrl resolve(const HttpRequest &request) const
    {
        QString address = request.url;
        if (!hasScheme(address) && !options.baseUrl.isEmpty()) {
            QString base = options.baseUrl;
            if (address.isEmpty())
                address = base;
            else if (base.endsWith(QLatin1Char('/')) && address.startsWith(QLatin1Char('/')))
                address = base + address.mid(1);
            else if (!base.endsWith(QLatin1Char('/')) && !address.startsWith(QLatin1Char('/')))
                address = base + QLatin1Char('/') + address;
            else
                address = base + address;
        }
        QUrl url(address);
        if (!request.query.isEmpty()) {
            // Starts from the query already in the address, so "x?a=1" with an added b=2 ends up
            // as "a=1&b=2".
            QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
            for (const auto &[name, value] : request.query) {
                if (!query.isEmpty())
                    query += '&';
                // Encoding each piece separately turns "a b+c" into "a%20b%2Bc", so a "&" or "="
                // inside a value cannot split it.
                query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
            }
            // The text is already encoded; StrictMode makes QUrl take the percent sequences as
            // they are.
            url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        }
        return url;
    }

    // The request's rule comes before the client's, and 2xx is the fallback, so the returned
    // function can be called without a check.
    HttpStatusRule acceptRule(const HttpRequest &request) const
    {
        if (request.acceptStatus)
            return request.acceptStatus;
        if (options.acceptStatus)
            return options.acceptStatus;
        return &HttpClient::isSuccessStatus;
    }

    // Merges limit by limit: with a client at connect 5 s and receive 30 s, a request that sets
    // receive to 60 s gets 5 s and 60 s. An unset member means "inherit", so a request can change
    // a client's limit but not switch it off.
    HttpTimeouts timeouts(const HttpRequest &request) const
    {
        HttpTimeouts t = options.timeouts;
        if (request.timeouts.connect)
            t.connect = request.timeouts.connect;
        if (request.timeouts.send)
            t.send = request.timeouts.send;
        if (request.timeouts.receive)
            t.receive = request.timeouts.receive;
        if (request.timeouts.total)
            t.total = request.timeouts.total;
        return t;
    }
};

namespace {

using ImplPtr = std::shared_ptr<HttpClient::Impl>;
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

} // namespace

// One exchange on the wire: no redirects, no resend.
static QCoro::Task<HopResult> sendHop(ImplPtr d, const HttpRequest &request, const QUrl &original, Hop hop,
                                      bool followRedirects, Deadline deadline)
{
    // Also catches a relative address with no base to complete it, and a redirect that leads to
    // some other scheme.
    if (!isWebScheme(hop.url) || hop.url.host().isEmpty())
        throw HttpError(HttpErrorKind::Unknown, original,
                        QStringLiteral("unsupported address: ") + hop.url.toString(QUrl::FullyEncoded));

    // A copy for the hooks, so what they add lasts for this hop only and they run again on the
    // next. Of their changes only the headers are used: the request below is built from hop.url
    // and hop.method.
    HttpOutgoing outgoing{hop.method, hop.url, hop.headers};
    std::unique_ptr<QHttpMultiPart> multipart;
    QByteArray payload;
    bool hasBody = false;
    if (const auto *json = std::get_if<HttpJsonBody>(&hop.body)) {
        // With the replace handler, invalid UTF-8 in a string becomes a replacement character
        // instead of making dump() throw.
        payload = QByteArray::fromStdString(json->value.dump(-1, ' ', false, Json::error_handler_t::replace));
        // The caller's own Content-Type stays in place for JSON and raw bodies. The multipart
        // branch overwrites it, because the header has to name the boundary generated there.
        if (!outgoing.headers.contains("Content-Type"))
            outgoing.headers.set("Content-Type", "application/json");
        hasBody = true;
    } else if (const auto *raw = std::get_if<HttpRawBody>(&hop.body)) {
        payload = raw->bytes;
        if (!outgoing.headers.contains("Content-Type"))
            outgoing.headers.set("Content-Type", raw->contentType.isEmpty() ? "application/octet-stream"
                                                                              : raw->contentType);
        hasBody = true;
    } else if (const auto *form = std::get_if<HttpMultipartBody>(&hop.body)) {
        multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        const QByteArray boundary = randomBoundary();
        multipart->setBoundary(boundary);
        for (const auto &field : form->fields) {
            QHttpPart part;
            QByteArray disposition = "form-data; name=\"" + dispositionValue(field.name) + '"';
            if (field.isFile()) {
                disposition += "; filename=\"" + dispositionValue(field.fileName.toUtf8()) + '"';
                part.setRawHeader("Content-Type",
                                  field.contentType.isEmpty() ? "application/octet-stream" : field.contentType);
                // The multipart object owns the file, and further down the reply becomes owner of
                // the multipart. The file thus stays open for as long as Qt may read from it, and
                // is closed if an exception leaves this function earlier.
                auto *file = new QFile(field.filePath, multipart.get());
                if (!file->open(QIODevice::ReadOnly))
                    throw HttpError(HttpErrorKind::Unknown, original,
                                    QStringLiteral("cannot read %1: %2").arg(field.filePath, file->errorString()));
                part.setBodyDevice(file); // read in chunks while the body goes out
            } else {
                part.setBody(field.value);
            }
            part.setRawHeader("Content-Disposition", disposition);
            multipart->append(part);
        }
        outgoing.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
        hasBody = true;
    }

    for (const auto &hook : d->hooks) {
        if (hook.onRequest)
            hook.onRequest(outgoing);
    }

    QNetworkRequest qreq(hop.url);
    qreq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 only: it reports when the request has gone out, which the time-outs rely on.
    qreq.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto &[name, value] : outgoing.headers.list())
        qreq.setRawHeader(name, value);

    // Opened before sending so a bad target fails without a request.
    std::unique_ptr<QSaveFile> target;
    if (!request.saveToFile.isEmpty()) {
        // QSaveFile writes to a temporary file and replaces the target only on commit(). On a
        // redirect, a refused status or an exception it is destroyed uncommitted, and an existing
        // file at that path keeps its content.
        target = std::make_unique<QSaveFile>(request.saveToFile);
        if (!target->open(QIODevice::WriteOnly))
            throw HttpError(HttpErrorKind::Unknown, original,
                            QStringLiteral("cannot write %1: %2").arg(request.saveToFile, target->errorString()));
    }

    // There is no co_await between this check and the subscribe() below, so a cancel on this
    // thread cannot slip in between and be missed.
    if (request.cancelToken && request.cancelToken->isCancelled())
        throw HttpError(HttpErrorKind::Cancelled, original, QStringLiteral("request cancelled"));
    const HttpTimeouts limits = d->timeouts(request);
    std::chrono::milliseconds remaining{0};
    if (deadline) {
        // Each hop gets only what is left: with a total of 10 s and 4 s spent on earlier hops, 6 s
        // remain. Less than a whole millisecond rounds down to 0 and counts as expired.
        remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            throw HttpError(HttpErrorKind::DeadlineExceeded, original, timeoutText("overall", *limits.total));
    }

    QNetworkReply *raw = nullptr;
    if (multipart) {
        // Qt does not take ownership of the multipart, yet reads from it during the upload. Making
        // it a child of the reply keeps it alive until the reply itself is deleted.
        raw = d->nam.sendCustomRequest(qreq, hop.method, multipart.get());
        multipart.release()->setParent(raw);
    } else if (hasBody) {
        // The body decides before the method does, so a GET that has a body is sent this way too.
        raw = d->nam.sendCustomRequest(qreq, hop.method, payload);
    } else if (hop.method == "GET") {
        raw = d->nam.get(qreq);
    } else if (hop.method == "HEAD") {
        raw = d->nam.head(qreq);
    } else {
        raw = d->nam.sendCustomRequest(qreq, hop.method);
    }
    // Deleted later because this coroutine is resumed from the reply's own finished signal; a
    // direct delete would destroy the object while it is still emitting.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) { r->deleteLater(); });
    // Every body goes through a bounded buffer. Without one Qt's network thread reads on while
    // this thread is busy, and holds readyRead back for as long as more data is queued behind it:
    // a fast peer then piles the body up in memory unseen by the cap and the receive time-out
    // (under wine an endless answer got 7 MB in before the first readyRead, or none at all).
    reply->setReadBufferSize(kReadBufferBytes);

    const HttpStatusRule accept = d->acceptRule(request);
    // A cap of zero or less means no limit, since both checks below ask for cap > 0.
    const qint64 cap = request.maxBodyBytes.value_or(d->options.maxBodyBytes);
    qint64 received = 0;
    // Moves forward only, from Connecting through Sending to Receiving, and decides which timer
    // applies. Sending is passed through at once when there is no body.
    enum class Phase { Connecting, Sending, Receiving } phase = Phase::Connecting;
    enum class Sink { Memory, File, Discard } sink = Sink::Memory;
    std::optional<HttpErrorKind> stoppedBy;
    QStringList certificateErrors;
    QByteArray body;
    bool writeFailed = false;

    // Connections die with `scope`, before the reply that deleteLater() keeps around a while.
    QObject scope;
    QTimer connectTimer, sendTimer, receiveTimer, totalTimer;
    for (QTimer *timer : {&connectTimer, &sendTimer, &receiveTimer, &totalTimer})
        timer->setSingleShot(true);

    QPointer<QNetworkReply> guard(reply.get());
    // The first reason wins: if the receive time-out fires and the caller cancels before the
    // queued abort runs, the error is still ReceiveTimeout. The abort makes the reply finish,
    // which wakes the co_await below, where stoppedBy is turned into the exception.
    const auto stop = [&](HttpErrorKind kind) {
        if (!stoppedBy)
            stoppedBy = kind;
        // Queued: aborting from inside a timer would resume this coroutine in the timer's signal.
        QMetaObject::invokeMethod(
            reply.get(), [guard] { if (guard) guard->abort(); }, Qt::QueuedConnection);
    };
    if (limits.connect) {
        connectTimer.setInterval(*limits.connect);
        QObject::connect(&connectTimer, &QTimer::timeout, &scope, [&] { stop(HttpErrorKind::ConnectTimeout); });
        // Counted from the connection attempt: Qt keeps a seventh request to one host waiting in
        // its queue until a connection is free, and that wait is no sign of a dead server.
        QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, &scope, [&] {
            // Qt may announce more than one connection attempt for a reply; the isActive() test
            // keeps a later one from restarting the limit.
            if (phase == Phase::Connecting && !connectTimer.isActive())
                connectTimer.start();
        });
    }
    if (limits.send) {
        sendTimer.setInterval(*limits.send);
        QObject::connect(&sendTimer, &QTimer::timeout, &scope, [&] { stop(HttpErrorKind::SendTimeout); });
    }
    if (limits.receive) {
        receiveTimer.setInterval(*limits.receive);
        QObject::connect(&receiveTimer, &QTimer::timeout, &scope, [&] { stop(HttpErrorKind::ReceiveTimeout); });
    }
    if (deadline) {
        totalTimer.setInterval(remaining);
        QObject::connect(&totalTimer, &QTimer::timeout, &scope, [&] { stop(HttpErrorKind::DeadlineExceeded); });
        totalTimer.start();
    }

    // Starts the receive limit as soon as the request is out, so it also covers the wait for the
    // server's first byte.
    const auto enterReceiving = [&] {
        if (phase == Phase::Receiving)
            return;
        phase = Phase::Receiving;
        connectTimer.stop();
        sendTimer.stop();
        if (limits.receive)
            receiveTimer.start();
    };
    const auto connected = [&] {
        if (phase != Phase::Connecting)
            return;
        connectTimer.stop();
        phase = Phase::Sending;
        if (!hasBody)
            enterReceiving();
        else if (limits.send)
            sendTimer.start();
    };
    // An answer can begin before the upload is complete, for example an early refusal. This then
    // ends the sending phase, and late upload progress no longer starts the send timer. Restarting
    // the receive timer on each arrival makes it measure the longest pause, not the whole
    // download.
    const auto answerArriving = [&] {
        connected();
        enterReceiving();
        if (limits.receive)
            receiveTimer.start();
    };
    // Counts a chunk before looking at the sink, so discarded redirect bodies fall under the cap
    // as well. With a cap of 1000 and 900 bytes received, a chunk of 200 makes 1100: the request
    // is stopped and nothing of that chunk is stored. Once stopped, further data is read and
    // dropped.
    const auto drain = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || stoppedBy)
            return;
        received += chunk.size();
        if (cap > 0 && received > cap) {
            stop(HttpErrorKind::BodyTooLarge);
            return;
        }
        if (sink == Sink::Memory)
            body += chunk;
        else if (sink == Sink::File && target->write(chunk) != chunk.size())
            writeFailed = true;
    };

    // Marks the end of the TLS handshake. Plain http has no such signal and leaves the connecting
    // phase through requestSent or the first upload progress.
    QObject::connect(reply.get(), &QNetworkReply::encrypted, &scope, connected);
    // Emitted once the head is out; a body may still be on its way.
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &scope, connected);
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &scope, [&](qint64 sent, qint64 total) {
        // Of 3000 bytes, progress at 1000 restarts the send timer and progress at 3000 switches to
        // waiting for the answer. With an unknown total, the switch happens when the answer
        // arrives.
        if (sent > 0) {
            connected();
            if (phase == Phase::Sending) {
                if (total > 0 && sent >= total)
                    enterReceiving();
                else if (limits.send)
                    sendTimer.start();
            }
        }
        // Qt ends with (0, 0), which would reset a progress bar.
        if (request.onUploadProgress && total > 0)
            request.onUploadProgress(sent, total);
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &scope, [&] {
        answerArriving();
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid())
            return;
        const int status = statusValue.toInt();
        // An answer that announces more than the cap is refused before its body is read.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // HEAD is exempt because its Content-Length describes a body that is not sent.
        if (cap > 0 && hop.method != "HEAD" && length.isValid() && length.toLongLong() > cap)
            stop(HttpErrorKind::BodyTooLarge);
        // The sink has to be chosen here, before the first chunk is drained. A refused status goes
        // to memory even when a target file is open, so that the error can carry the body.
        if (followRedirects && isRedirectStatus(status) && reply->hasRawHeader("Location"))
            sink = Sink::Discard;
        else if (target && accept(status))
            sink = Sink::File;
        else
            sink = Sink::Memory;
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &scope, [&] {
        answerArriving();
        drain();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &scope, [&](qint64 received, qint64 total) {
        // Redirect bodies are not reported, so the caller sees progress for the final answer only.
        // The parameters are Qt's own counts and hide the outer received.
        if (sink != Sink::Discard && request.onDownloadProgress)
            request.onDownloadProgress(received, total);
    });
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, &scope, [&](const QList<QSslError> &errors) {
        // Only collects the texts. Nothing tells Qt to ignore the errors, so the handshake fails
        // and the texts end up in the BadCertificate error below.
        for (const auto &error : errors)
            certificateErrors.append(error.errorString());
    });

    quint64 cancelId = 0;
    if (request.cancelToken)
        cancelId = request.cancelToken->subscribe([&] { stop(HttpErrorKind::Cancelled); });
    // Declared after everything the listener refers to, so it is destroyed first, also when an
    // exception is thrown. Otherwise a later cancel() would call into a coroutine frame that is
    // gone.
    struct Unsubscribe {
        const HttpRequest &request;
        quint64 id;
        ~Unsubscribe()
        {
            if (id)
                request.cancelToken->unsubscribe(id);
        }
    } unsubscribe{request, cancelId};

    // A reply that is already finished will not emit finished again, and waiting for it would
    // hang.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    // Fetches what arrived after the last readyRead. It has to come before the stoppedBy test,
    // because these bytes can still exceed the cap.
    drain();
    connectTimer.stop();
    sendTimer.stop();
    receiveTimer.stop();
    totalTimer.stop();

    // Tested before the reply's own error, since an abort would otherwise look like a plain
    // OperationCanceledError. The limits can be dereferenced here because each timer is connected
    // only when its limit is set, and a deadline exists only with a total.
    if (stoppedBy) {
        switch (*stoppedBy) {
        case HttpErrorKind::ConnectTimeout:
            throw HttpError(*stoppedBy, original, timeoutText("connect", *limits.connect));
        case HttpErrorKind::SendTimeout:
            throw HttpError(*stoppedBy, original, timeoutText("send", *limits.send));
        case HttpErrorKind::ReceiveTimeout:
            throw HttpError(*stoppedBy, original, timeoutText("receive", *limits.receive));
        case HttpErrorKind::DeadlineExceeded:
            throw HttpError(*stoppedBy, original, timeoutText("overall", *limits.total));
        case HttpErrorKind::BodyTooLarge:
            throw HttpError(*stoppedBy, original, QStringLiteral("answer larger than %1 bytes").arg(cap));
        default:
            throw HttpError(HttpErrorKind::Cancelled, original, QStringLiteral("request cancelled"));
        }
    }

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Both conditions are needed: a 200 whose connection breaks halfway through the body has a
    // status, but must end as a ConnectionError below.
    if (statusValue.isValid() && isStatusError(error)) {
        HopResult result;
        result.response.status = statusValue.toInt();
        result.response.url = hop.url;
        for (const auto &pair : reply->rawHeaderPairs())
            result.response.headers.append(pair);
        const QByteArray location = reply->rawHeader("Location");
        if (followRedirects && isRedirectStatus(result.response.status) && !location.isEmpty()) {
            result.redirectTo = hop.url.resolved(QUrl::fromEncoded(location));
            co_return result;
        }
        if (!accept(result.response.status)) {
            result.response.body = body;
            throw HttpError(HttpErrorKind::BadResponse, original,
                            QStringLiteral("status %1 not accepted").arg(result.response.status),
                            std::move(result.response));
        }
        if (target) {
            // After a failed write, commit() is not even tried, so an incomplete download does not
            // replace the target.
            if (writeFailed || !target->commit())
                throw HttpError(HttpErrorKind::Unknown, original,
                                QStringLiteral("cannot write %1: %2").arg(request.saveToFile, target->errorString()));
        } else {
            result.response.body = body;
        }
        co_return result;
    }

    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        // Qt uses the same error code for an untrusted certificate and for other handshake
        // failures; the collected texts tell them apart.
        if (!certificateErrors.isEmpty())
            throw HttpError(HttpErrorKind::BadCertificate, original, certificateErrors.join(QStringLiteral("; ")));
        throw HttpError(HttpErrorKind::ConnectionError, original, reply->errorString());
    case QNetworkReply::TimeoutError:
        // This is a time-out reported by Qt itself, not by the timers above, so the phase decides
        // which kind it is.
        throw HttpError(phase == Phase::Connecting ? HttpErrorKind::ConnectTimeout : HttpErrorKind::ReceiveTimeout,
                        original, reply->errorString());
    case QNetworkReply::OperationCanceledError:
        throw HttpError(HttpErrorKind::Cancelled, original, reply->errorString());
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        throw HttpError(HttpErrorKind::ConnectionError, original, reply->errorString());
    default:
        throw HttpError(HttpErrorKind::Unknown, original, reply->errorString());
    }
}

// Follows redirects hop by hop; headers that carry credentials never go to another origin.
static QCoro::Task<HttpResponse> sendFollowing(ImplPtr d, const HttpRequest &request, QUrl original,
                                               Deadline deadline)
{
    const bool follow = request.followRedirects.value_or(d->options.followRedirects);
    // The upper-case method is what the comparisons with "GET", "HEAD" and "POST" rely on. Default
    // headers go in first so that the request's headers replace those of the same name.
    Hop hop{request.method.toUpper(), original, d->options.defaultHeaders, request.body};
    for (const auto &[name, value] : request.headers.list())
        hop.headers.set(name, value);

    for (int redirects = 0;; ++redirects) {
        HopResult result = co_await sendHop(d, request, original, hop, follow, deadline);
        if (!result.redirectTo)
            co_return std::move(result.response);
        const QUrl next = *result.redirectTo;
        // With maxRedirects at 5, five redirects are followed and the sixth throws; at 0 the first
        // one throws.
        if (redirects >= d->options.maxRedirects)
            throw HttpError(HttpErrorKind::Unknown, original, QStringLiteral("too many redirects"));
        // Refuses the step from https to anything else even on the same host. Going from http to
        // https is allowed.
        if (hop.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
            next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            throw HttpError(HttpErrorKind::Unknown, original,
                            QStringLiteral("refused redirect to ") + next.toString(QUrl::FullyEncoded));
        if (!sameOrigin(hop.url, next)) {
            // Removed from the hop itself, so the caller's credentials stay off for the rest of
            // the chain, even if a later redirect returns to the first origin.
            for (const char *name : {"Authorization", "Cookie", "Proxy-Authorization"})
                hop.headers.remove(name);
        }
        const int status = result.response.status;
        // A 303 turns everything but HEAD into a GET without body, while 301 and 302 do so for
        // POST only. A PUT answered with 302, or any request answered with 307 or 308, keeps its
        // method and body.
        if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body = std::monostate{};
            hop.headers.remove("Content-Type");
        }
        // A request that still carries its method and body (passwords, profiles, files) stays with
        // the origin it was meant for.
        if (hop.method != "GET" && hop.method != "HEAD" && !sameOrigin(hop.url, next))
            throw HttpError(HttpErrorKind::Unknown, original,
                            QStringLiteral("refused redirect to ") + next.toString(QUrl::FullyEncoded));
        // Changed last, because the checks above compare the address just left with the new one.
        hop.url = next;
    }
}

// Takes the request by value: the inner coroutines hold references to it, and this frame outlives
// them.
static QCoro::Task<HttpResponse> sendWithHooks(ImplPtr d, HttpRequest request)
{
    const QUrl original = d->resolve(request);
    // One deadline for the request: its redirects and a resend a hook asks for all count.
    Deadline deadline;
    if (const auto total = d->timeouts(request).total)
        deadline = std::chrono::steady_clock::now() + *total;
    for (bool resent = false;; resent = true) {
        // Kept outside the try block because C++ does not allow co_await inside a catch handler,
        // and the hooks below have to be awaited.
        std::optional<HttpError> failure;
        try {
            co_return co_await sendFollowing(d, request, original, deadline);
        } catch (const HttpError &error) {
            failure = error;
        }
        // A second failure is thrown as it is, and a cancellation is not offered to the hooks, so
        // they cannot revive a request the caller gave up.
        if (resent || failure->kind() == HttpErrorKind::Cancelled)
            throw *failure;
        bool again = false;
        // A copy, since addHook() may change the list while a hook is being awaited.
        const auto hooks = d->hooks;
        for (const auto &hook : hooks) {
            // The first hook that answers true settles it and later ones are not asked. The resend
            // starts again from the original address, method and headers, not from the hop that
            // failed.
            if (hook.onError && co_await hook.onError(*failure)) {
                again = true;
                break;
            }
        }
        if (!again)
            throw *failure;
    }
}

// ---------------------------------------------------------------------------------------------

HttpClient::HttpClient(HttpClientOptions options) : d(std::make_shared<Impl>(std::move(options))) {}

// Defined here, where Impl is a complete type. It drops only the client's own reference; running
// requests hold theirs.
HttpClient::~HttpClient() = default;

const HttpClientOptions &HttpClient::options() const { return d->options; }

// Hooks run in the order they were added. One added while a request is under way also applies to
// that request's next hop.
void HttpClient::addHook(HttpHook hook) { d->hooks.append(std::move(hook)); }

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) { return sendWithHooks(d, std::move(request)); }

// Not a coroutine itself: the address is copied before the task is returned, so the caller's
// string need not outlive the call.
QCoro::Task<HttpResponse> HttpClient::get(const QString &url)
{
    HttpRequest request;
    request.url = url;
    return send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::postJson(const QString &url, Json body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = HttpJsonBody{std::move(body)};
    return send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::putJson(const QString &url, Json body)
{
    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.body = HttpJsonBody{std::move(body)};
    return send(std::move(request));
}

// The same function send() uses, so the result matches the first address on the wire, before any
// redirect.
QUrl HttpClient::resolve(const HttpRequest &request) const { return d->resolve(request); }
