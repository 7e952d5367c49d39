/*
 * Accepts connections through the Qt event loop, collects bytes until one whole request has
 * arrived, records it and plays back the answer its handler returns. Data runs from the socket
 * through a buffer into a RecordedRequest, then to the handler, whose ScriptedAnswer drives the
 * timers that write the head and the body pieces. A test reads the recorded requests afterwards
 * and can split a multipart body with parseMultipart. Nothing is served unless the server's thread
 * runs an event loop.
 */
#include "http_test_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : m_handler(std::move(handler))
{
    // Port 0 lets the system pick a free port, so parallel test runs don't collide; url() reads
    // the chosen one back through serverPort().
    listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

} // namespace

void LoopbackHttpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    // One request may arrive over several readyRead signals, so the bytes and the answered flag
    // outlive each call, shared through the lambda's captures.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered] {
        *buffer += socket->readAll();
        if (*answered)
            return;
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        RecordedRequest request;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. A repeated header
        // keeps its last value.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank-line separator: with headEnd 50 and a length of 10, parsing waits
        // until 64 bytes are buffered.
        if (buffer->size() - headEnd - 4 < length)
            return;
        request.body = buffer->mid(headEnd + 4, length);
        *answered = true;
        // Recorded before the handler runs, so a request that is never answered still shows up in
        // requests().
        m_requests.append(request);

        const ScriptedAnswer answer = m_handler ? m_handler(request) : ScriptedAnswer{};
        if (answer.never)
            return;
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(answer.delayMs, socket, [guard, answer] {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
            bool hasLength = false;
            for (const auto &[name, value] : answer.headers) {
                head += name + ": " + value + "\r\n";
                hasLength |= name.compare("Content-Length", Qt::CaseInsensitive) == 0;
            }
            if (!hasLength && !answer.noLength)
                head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            guard->write(head);
            if (answer.stallAfterHead)
                return;
            const int pieces = std::max(1, answer.chunkCount);
            // Rounds up so the pieces cover the whole body: 10 bytes in 3 pieces give a step of 4,
            // sent as 4, 4 and 2. An empty body gives step 0, and the last piece still closes the
            // connection.
            const qsizetype step = (answer.body.size() + pieces - 1) / pieces;
            for (int i = 0; i < pieces; ++i) {
                QTimer::singleShot(i * answer.chunkGapMs, guard, [guard, answer, i, step, pieces] {
                    guard->write(answer.body.mid(i * step, step));
                    if (i == pieces - 1)
                        guard->disconnectFromHost();
                });
            }
        });
    });
}

QList<ReceivedPart> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    QList<ReceivedPart> parts;
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    QByteArray boundary = contentType.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        // A part ends at the CRLF before the next delimiter; that CRLF belongs to the delimiter,
        // not to the body.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd);
        if (headEnd < 0 || next < 0)
            break;
        ReceivedPart part;
        for (const QByteArray &line : body.mid(pos, headEnd - pos).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "content-disposition")
                part.disposition = line.mid(colon + 1).trimmed();
            else if (name == "content-type")
                part.contentType = line.mid(colon + 1).trimmed();
        }
        part.body = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Skips only the CRLF, leaving pos on the delimiter as the loop expects.
        pos = next + 2;
    }
    return parts;
}
