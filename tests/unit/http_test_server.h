#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// A scripted HTTP/1.1 server on loopback for client tests. Each connection carries one request
// and is closed after the answer.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct ScriptedAnswer {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;       // before the status line
    bool never = false;    // read the request, answer nothing
    int chunkCount = 1;    // body sent in this many pieces...
    int chunkGapMs = 0;    // ...this far apart
    bool stallAfterHead = false; // status line and headers, then silence
    bool noLength = false;       // no Content-Length: the body ends with the connection
};

class LoopbackHttpServer : public QTcpServer {
public:
    using Handler = std::function<ScriptedAnswer(const RecordedRequest &)>;

    explicit LoopbackHttpServer(Handler handler = {});
    QUrl url(const QString &path = QStringLiteral("/")) const;
    const QList<RecordedRequest> &requests() const { return m_requests; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Handler m_handler;
    QList<RecordedRequest> m_requests;
};

// Minimal multipart/form-data reader for checking what the client sent.
struct ReceivedPart {
    QByteArray disposition;
    QByteArray contentType;
    QByteArray body;
};
QList<ReceivedPart> parseMultipart(const QByteArray &contentType, const QByteArray &body);
