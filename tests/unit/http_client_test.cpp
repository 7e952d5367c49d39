/*
 * Drives HttpClient over real loopback connections and checks what goes over the wire, what comes
 * back and which HttpErrorKind each failure gives. Most tests pair a client with a
 * LoopbackHttpServer whose handler scripts the answer and whose requests() records what arrived;
 * StalledListener, FloodingPeer and a TLS server stand for peers it cannot play. A success is
 * awaited with runTask(), a failure with expectFailure(), which hands back the caught HttpError.
 * The time-out tests choose delays on either side of a limit, so a change to one number has to
 * keep its relation to the others.
 */
#include "http_test_server.h"
#include "support/free_port.h"
#include "support/test_processes.h"
#include "support/test_helpers.h"
#include "utils/http_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>


using namespace std::chrono_literals;

namespace {

// Awaits a request that has to fail and returns its error for closer checks. The request is a
// copy, so callers can send the same one again.
HttpError expectFailure(HttpClient &client, HttpRequest request)
{
    try {
        runTask(client.send(std::move(request)));
    } catch (const HttpError &error) {
        return error;
    }
    // The test has already failed at this point; the placeholder error only lets the caller
    // finish. That matters for callers expecting Unknown, whose own check would otherwise pass
    // after a success.
    ADD_FAILURE() << "request succeeded";
    return HttpError(HttpErrorKind::Unknown, QUrl(), QString());
}

// Takes a full address and leaves the method and everything else at the defaults; the redirect
// test shows that the default method is GET.
HttpRequest getRequest(const QUrl &url)
{
    HttpRequest request;
    request.url = url.toString();
    return request;
}

ScriptedAnswer answer(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
}

// Makes bytes whose order can be checked: the i / 977 term shifts the sequence every 977 bytes, so
// it does not simply repeat every 256 and a lost or swapped block shows. Byte 1 is 131, byte 2 is
// 262 & 0xff = 6, and byte 977 is 244 where it would be 243 without the shift.
QByteArray patternBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 977) & 0xff);
    return bytes;
}

// A listening socket that never accepts: connections stay in the system's accept queue and what
// they send is never read. A small `backlog` plays a server that cannot take more connections.
class StalledListener {
public:
    explicit StalledListener(int backlog)
    {
        // The backlog has to be set before listen(), which is where it takes effect.
        m_server.setListenBacklogSize(backlog);
        m_server.listen(QHostAddress::LocalHost, 0);
        // Stops Qt from accepting by itself once the event loop runs; the system still completes
        // connections while its queue has room.
        m_server.pauseAccepting();
    }
    quint16 port() const { return m_server.serverPort(); }
    // Takes up a place in the accept queue.
    void occupy()
    {
        // The socket is kept in m_clients because destroying it would close the connection and
        // give the place back. connectToHost() returns at once, without waiting for the outcome.
        m_clients.push_back(std::make_unique<QTcpSocket>());
        m_clients.back()->connectToHost(QHostAddress::LocalHost, port());
    }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_clients;
};

// Takes over the BIO and frees it. The data pointer refers to memory inside the BIO, so the bytes
// are copied into the QByteArray first.
QByteArray toPem(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

// A throw-away self-signed certificate for a TLS server the client must not trust.
QSslConfiguration selfSignedServerConfiguration()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from now for 3600 seconds, so the refusal comes from the missing trust and not from an
    // expired date.
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // This name belongs to the certificate and is edited in place, so it is not freed separately.
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equal to subject, together with signing by its own key, makes the certificate
    // self-signed.
    X509_set_issuer_name(cert, name);
    // The signature covers the fields set above, so it has to come after the last of them.
    X509_sign(cert, key, EVP_sha256());
    BIO *certBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    BIO *keyBio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase, so QSslKey can read the key without being given one.
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    // Both can go now: the PEM text is already in the two BIOs, and the certificate held its own
    // reference to the key.
    X509_free(cert);
    EVP_PKEY_free(key);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(toPem(certBio)));
    configuration.setPrivateKey(QSslKey(toPem(keyBio), QSsl::Ec));
    // The server asks for no client certificate; the check under test is the client's check of the
    // server.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

// Answers one request with a body that never ends (no length; it would end with the connection)
// as fast as the client takes it, from a thread of its own so a busy test thread cannot slow it
// down. Stops when the client leaves or `limit` bytes are out.
class FloodingPeer {
public:
    // Returns once the thread has published its port, so url() is usable straight away. The thread
    // starts in the body rather than in the initialiser list because serve() uses members that are
    // declared after m_thread and would not exist yet.
    explicit FloodingPeer(qint64 limit) : m_limit(limit)
    {
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_port >= 0; });
    }
    // Joins before the members go, as serve() still uses them. If no client ever connected, the
    // join lasts until the ten-second wait for one runs out.
    ~FloodingPeer()
    {
        m_stop = true;
        m_thread.join();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/flood").arg(m_port)); }
    // Counts bytes handed to the socket, not bytes the client has read. Part of them can still sit
    // in the buffers on either side.
    qint64 sent() const { return m_sent; }

private:
    // Runs without an event loop, through the blocking waitFor calls. Server and socket are
    // created here because Qt sockets belong to the thread that makes them.
    void serve()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        {
            std::lock_guard lock(m_mutex);
            // A failed listen gives 0, which still satisfies the constructor's wait for a value of
            // at least 0, so it does not hang.
            m_port = server.isListening() ? server.serverPort() : 0;
        }
        m_ready.notify_all();
        if (!server.waitForNewConnection(10000))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        QByteArray head;
        // Reads up to the blank line that ends the request head, and gives up waiting after five
        // seconds without data.
        while (!head.contains("\r\n\r\n") && socket->waitForReadyRead(5000))
            head += socket->readAll();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
        const QByteArray filler(64 * 1024, ' ');
        while (!m_stop && m_sent < m_limit && socket->state() == QAbstractSocket::ConnectedState) {
            // Adds a block only when less than one is pending, so under 128 KiB is ever queued
            // here. Without this the loop would fill its own memory, and sent() would say nothing
            // about how much the client takes.
            if (socket->bytesToWrite() < filler.size()) {
                socket->write(filler);
                m_sent += filler.size();
            } else {
                // Waits for at most 100 ms at a time, so a stop request is noticed soon even when
                // the client reads nothing.
                socket->waitForBytesWritten(100);
            }
        }
    }

    const qint64 m_limit;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    // Stays -1 until serve() has tried to listen. It is written once, under the mutex, before the
    // constructor returns, so url() can read it without locking.
    int m_port = -1;
    // Read by the test thread while serve() is still adding to it, hence atomic.
    std::atomic<qint64> m_sent = 0;
    std::atomic<bool> m_stop = false;
};

} // namespace

// The base and path join with exactly one slash whichever side brings it, and an absolute address
// ignores the base. Query pairs follow a query already in the address: "/q?k=1" plus one pair
// gives "?k=1&...". A blank becomes %20 and a plus %2B, so neither can be taken for the other.
TEST(HttpClientResolve, JoinsBaseAndEncodesQuery)
{
    struct Case {
        const char *base;
        const char *url;
        QList<QPair<QString, QString>> query;
        const char *expected;
    } cases[] = {
        {"http://h:8/api", "/x", {}, "http://h:8/api/x"},
        {"http://h:8/api/", "/x", {}, "http://h:8/api/x"},
        {"http://h:8/api", "x", {}, "http://h:8/api/x"},
        {"http://h:8/api", "https://other/y?a=1", {}, "https://other/y?a=1"},
        {"", "http://h/z", {{"user_id", "a b+c"}}, "http://h/z?user_id=a%20b%2Bc"},
        {"http://h", "/q?k=1", {{"名", "值&="}}, "http://h/q?k=1&%E5%90%8D=%E5%80%BC%26%3D"},
    };
    for (const auto &c : cases) {
        HttpClientOptions options;
        options.baseUrl = QString::fromUtf8(c.base);
        HttpClient client(options);
        HttpRequest request;
        request.url = QString::fromUtf8(c.url);
        request.query = c.query;
        // Compared fully encoded, because the default text form of QUrl decodes characters and
        // would hide wrong escaping.
        EXPECT_EQ(client.resolve(request).toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected)) << c.url;
    }
}

TEST(HttpClientWire, JsonBodyHeadersAndBaseAddress)
{
    LoopbackHttpServer server([](const RecordedRequest &) {
        return answer(200, R"({"code":0,"msg":"好"})", {{"Content-Type", "application/json"}});
    });
    HttpClientOptions options;
    options.baseUrl = server.url(QStringLiteral("/api")).toString();
    options.defaultHeaders.set("accept", "application/json");
    // Set here with capitals and in the request below in lower case: names match regardless of
    // case, and the request's value replaces the default.
    options.defaultHeaders.set("X-Client", "default");
    HttpClient client(options);

    HttpRequest request;
    request.method = "PUT";
    request.url = QStringLiteral("/merchant-profile");
    request.headers.set("x-client", "request");
    // The key z comes before a, so a serialiser that sorts keys would fail the body check; the
    // null member has to be sent too.
    request.body = HttpJsonBody{Json::parse(R"({"profile":{"z":1,"a":"法人","m":null}})")};
    const HttpResponse response = runTask(client.send(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray(R"({"code":0,"msg":"好"})"));
    EXPECT_EQ(response.header("content-type"), "application/json");
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &seen = server.requests().front();
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.target, "/api/merchant-profile");
    EXPECT_EQ(seen.headers.value("accept"), "application/json");
    EXPECT_EQ(seen.headers.value("x-client"), "request");
    EXPECT_EQ(seen.headers.value("content-type"), "application/json");
    // Key order and UTF-8 survive.
    EXPECT_EQ(seen.body, QByteArray(R"({"profile":{"z":1,"a":"法人","m":null}})"));
}

TEST(HttpClientWire, RawBodyKeepsBytesAndType)
{
    LoopbackHttpServer server;
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url(QStringLiteral("/raw")).toString();
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end.
    const QByteArray bytes("\x00\x01\xff\r\n", 5);
    request.body = HttpRawBody{bytes, "application/x-test"};
    runTask(client.send(request));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().body, bytes);
    EXPECT_EQ(server.requests().front().headers.value("content-type"), "application/x-test");
}

TEST(HttpClientWire, MultipartStreamsFileAndReportsProgress)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("licence.pdf"));
    // 3145745 bytes: several megabytes, and 17 past a round size so that the last piece is a
    // partial one.
    const QByteArray content = patternBytes(3 * 1024 * 1024 + 17);
    writeFile(path, content);

    LoopbackHttpServer server;
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url(QStringLiteral("/upload")).toString();
    request.body = HttpMultipartBody{{
        HttpMultipartField::text("document_type", "business_license"),
        HttpMultipartField::text("request_id", "ocr-1"),
        HttpMultipartField::file("files", path, QStringLiteral("营业\"执照\r\n.pdf"), "application/pdf"),
    }};
    // Each report is kept, so the order of the values can be checked as well as the last one.
    QList<QPair<qint64, qint64>> progress;
    request.onUploadProgress = [&](qint64 sent, qint64 total) { progress.append({sent, total}); };
    runTask(client.send(request));

    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &seen = server.requests().front();
    const QList<ReceivedPart> parts = parseMultipart(seen.headers.value("content-type"), seen.body);
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].disposition, "form-data; name=\"document_type\"");
    EXPECT_EQ(parts[0].body, "business_license");
    EXPECT_EQ(parts[1].disposition, "form-data; name=\"request_id\"");
    EXPECT_EQ(parts[1].body, "ocr-1");
    // A quote or line break in the name must not end the header early.
    EXPECT_EQ(parts[2].disposition, QByteArray("form-data; name=\"files\"; filename=\"营业%22执照%0D%0A.pdf\""));
    EXPECT_EQ(parts[2].contentType, "application/pdf");
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(parts[2].body == content) << "file part differs from the file on disk";

    ASSERT_FALSE(progress.isEmpty());
    // The last report has to be complete. The total may exceed the file size because the part
    // headers, boundaries and text fields count as well.
    EXPECT_EQ(progress.back().first, progress.back().second);
    EXPECT_GE(progress.back().second, content.size());
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].first, progress[i - 1].first);
}

// The file is found to be missing before anything is sent, so the server sees no half-made upload,
// and the error kind is Unknown, not a connection failure.
TEST(HttpClientWire, MissingUploadFileFailsWithoutRequest)
{
    LoopbackHttpServer server;
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url(QStringLiteral("/upload")).toString();
    request.body = HttpMultipartBody{{HttpMultipartField::file("files", QStringLiteral("/no/such/file"), "f")}};
    const HttpError error = expectFailure(client, request);
    EXPECT_EQ(error.kind(), HttpErrorKind::Unknown);
    EXPECT_TRUE(server.requests().isEmpty());
}

// An accepted answer goes to the file and leaves the response body empty. A refused one works the
// other way round: its body stays in the error for the caller to read, and no file appears.
TEST(HttpClientDownload, WritesFileAndKeepsRefusedBodyInMemory)
{
    const QByteArray content = patternBytes(2 * 1024 * 1024 + 5);
    LoopbackHttpServer server([&](const RecordedRequest &request) {
        if (request.target == "/file")
            return answer(200, content);
        return answer(404, "not here");
    });
    QTemporaryDir dir;
    HttpClient client;

    HttpRequest ok = getRequest(server.url(QStringLiteral("/file")));
    ok.saveToFile = dir.filePath(QStringLiteral("installer.bin"));
    // Stays -1 if no progress report arrives, which then fails the size check at the end.
    qint64 lastReceived = -1;
    qint64 lastTotal = -1;
    ok.onDownloadProgress = [&](qint64 received, qint64 total) {
        EXPECT_GE(received, lastReceived);
        lastReceived = received;
        lastTotal = total;
    };
    const HttpResponse response = runTask(client.send(ok));
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_TRUE(readAll(ok.saveToFile) == content);
    EXPECT_EQ(lastReceived, content.size());
    EXPECT_EQ(lastTotal, content.size());

    HttpRequest missing = getRequest(server.url(QStringLiteral("/gone")));
    missing.saveToFile = dir.filePath(QStringLiteral("gone.bin"));
    const HttpError error = expectFailure(client, missing);
    EXPECT_EQ(error.kind(), HttpErrorKind::BadResponse);
    // Fatal, because the next check dereferences the response.
    ASSERT_TRUE(error.response());
    EXPECT_EQ(error.response()->body, "not here");
    EXPECT_FALSE(QFile::exists(missing.saveToFile)) << "a refused download left a file";
}

// The request's rule replaces the client's, and with neither set the default takes 200 and 201 but
// refuses 404. The row with 200, below500 and only202 shows that the rules are not combined: the
// client's alone would accept 200, yet the request's refuses it.
TEST(HttpClientStatus, AcceptRuleOfClientAndRequest)
{
    LoopbackHttpServer server([](const RecordedRequest &request) {
        // The path carries the wanted status: "/404" without its slash is answered with 404.
        return answer(request.target.mid(1).toInt(), "{\"message\":\"m\"}");
    });
    const HttpStatusRule below500 = [](int status) { return status < 500; };
    const HttpStatusRule only202 = [](int status) { return status == 202; };
    struct Case {
        int status;
        // An empty rule means that none was set at this level.
        HttpStatusRule clientRule;
        HttpStatusRule requestRule;
        bool accepted;
    } cases[] = {
        {200, {}, {}, true},        {201, {}, {}, true},           {404, {}, {}, false},
        {404, below500, {}, true},  {429, {}, below500, true},     {502, below500, {}, false},
        {200, below500, only202, false}, {202, {}, only202, true},
    };
    for (const auto &c : cases) {
        HttpClientOptions options;
        options.acceptStatus = c.clientRule;
        HttpClient client(options);
        HttpRequest request = getRequest(server.url(QStringLiteral("/%1").arg(c.status)));
        request.acceptStatus = c.requestRule;
        if (c.accepted) {
            const HttpResponse response = runTask(client.send(request));
            EXPECT_EQ(response.status, c.status);
            EXPECT_EQ(response.body, "{\"message\":\"m\"}") << c.status;
        } else {
            const HttpError error = expectFailure(client, request);
            EXPECT_EQ(error.kind(), HttpErrorKind::BadResponse) << c.status;
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.response()->body, "{\"message\":\"m\"}") << c.status;
        }
    }
}

TEST(HttpClientStatus, BadGatewayHtmlKeepsStatusBodyAndAddress)
{
    const QByteArray page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    LoopbackHttpServer server([&](const RecordedRequest &) {
        return answer(502, page, {{"Content-Type", "text/html"}});
    });
    HttpClient client;
    HttpRequest request = getRequest(server.url(QStringLiteral("/api/desktop/ocr/documents")));
    // Given apart from the address, so the last check shows that the error names the address as it
    // was sent, query included.
    request.query = {{"a", "1"}};
    const HttpError error = expectFailure(client, request);
    EXPECT_EQ(error.kind(), HttpErrorKind::BadResponse);
    EXPECT_EQ(error.status(), 502);
    EXPECT_EQ(error.response()->body, page);
    EXPECT_EQ(error.response()->header("content-type"), "text/html");
    EXPECT_EQ(error.url().toString(), server.url(QStringLiteral("/api/desktop/ocr/documents?a=1")).toString());
}

TEST(HttpClientRedirect, FollowsOrRefusesAsConfigured)
{
    LoopbackHttpServer server([](const RecordedRequest &request) {
        if (request.target == "/old")
            return answer(302, "", {{"Location", "/new?x=1"}});
        if (request.target == "/loop")
            return answer(302, "", {{"Location", "/loop"}});
        if (request.target == "/post-303")
            return answer(303, "", {{"Location", "/new"}});
        if (request.target == "/post-307")
            return answer(307, "", {{"Location", "/new"}});
        if (request.target == "/elsewhere")
            return answer(302, "", {{"Location", "file:///etc/passwd"}});
        // Echoes method, target and body separated by blanks, so a request without a body leaves a
        // trailing blank in the texts expected below.
        return answer(200, request.method + " " + request.target + " " + request.body);
    });
    HttpClient client;

    const HttpResponse followed = runTask(client.send(getRequest(server.url(QStringLiteral("/old")))));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "GET /new?x=1 ");
    EXPECT_EQ(followed.url, server.url(QStringLiteral("/new?x=1")));

    HttpRequest manual = getRequest(server.url(QStringLiteral("/old")));
    // The 302 now counts as the final answer and fails the status rule like any other refused
    // status, with its Location still readable.
    manual.followRedirects = false;
    const HttpError notFollowed = expectFailure(client, manual);
    EXPECT_EQ(notFollowed.kind(), HttpErrorKind::BadResponse);
    EXPECT_EQ(notFollowed.status(), 302);
    EXPECT_EQ(notFollowed.response()->header("location"), "/new?x=1");

    // A 303 turns the POST into a GET without a body, hence "GET /new " with nothing after the
    // blank.
    HttpRequest post303;
    post303.method = "POST";
    post303.url = server.url(QStringLiteral("/post-303")).toString();
    post303.body = HttpRawBody{"payload", "text/plain"};
    EXPECT_EQ(runTask(client.send(post303)).body, "GET /new ");
    // Same method and body, only another address; a 307 has to repeat both unchanged.
    HttpRequest post307 = post303;
    post307.url = server.url(QStringLiteral("/post-307")).toString();
    EXPECT_EQ(runTask(client.send(post307)).body, "POST /new payload");

    // The server has already recorded the earlier requests, so the loop is counted as a
    // difference.
    const qsizetype before = server.requests().size();
    const HttpError loop = expectFailure(client, getRequest(server.url(QStringLiteral("/loop"))));
    EXPECT_EQ(loop.kind(), HttpErrorKind::Unknown);
    EXPECT_EQ(server.requests().size() - before, 6) << "the first request and five redirects";

    const HttpError local = expectFailure(client, getRequest(server.url(QStringLiteral("/elsewhere"))));
    EXPECT_EQ(local.kind(), HttpErrorKind::Unknown) << "a redirect must not reach local files";
}

// Two servers on different ports are different origins even though the host is the same.
// Authorization and Cookie have to stay with the first, while a header such as X-Trace may travel
// on.
TEST(HttpClientRedirect, CredentialsStayWithTheirOrigin)
{
    LoopbackHttpServer other([](const RecordedRequest &) { return answer(200, "other"); });
    // Refers to the other server for its redirect address, so that one has to be created first.
    LoopbackHttpServer origin([&](const RecordedRequest &request) {
        if (request.target == "/same")
            return answer(302, "", {{"Location", "/final"}});
        if (request.target == "/away")
            return answer(302, "", {{"Location", other.url(QStringLiteral("/final")).toEncoded()}});
        return answer(200, "origin");
    });
    HttpClientOptions options;
    options.baseUrl = origin.url(QString()).toString();
    HttpClient client(options);
    // Like the merchant token hook: only requests to the base address's origin get the token.
    const QUrl base = origin.url();
    client.addHook({.onRequest = [base](HttpOutgoing &outgoing) {
        // Comparing ports is enough here because both servers run on the same host.
        if (outgoing.url.port() == base.port())
            outgoing.headers.set("Authorization", "Bearer hook-token");
    }});

    HttpRequest same = getRequest(origin.url(QStringLiteral("/same")));
    same.headers.set("Cookie", "c=1");
    EXPECT_EQ(runTask(client.send(same)).body, "origin");
    // The redirected request is the second one recorded; it goes to the same origin and so keeps
    // both credentials.
    ASSERT_EQ(origin.requests().size(), 2);
    EXPECT_EQ(origin.requests()[1].headers.value("authorization"), "Bearer hook-token");
    EXPECT_EQ(origin.requests()[1].headers.value("cookie"), "c=1");

    HttpRequest away = getRequest(origin.url(QStringLiteral("/away")));
    // Set by the caller and not by the hook, so the client itself has to drop it on the way to the
    // other origin.
    away.headers.set("Authorization", "Bearer caller-token");
    away.headers.set("Cookie", "c=1");
    away.headers.set("X-Trace", "t");
    EXPECT_EQ(runTask(client.send(away)).body, "other");
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_FALSE(other.requests()[0].headers.contains("authorization"));
    EXPECT_FALSE(other.requests()[0].headers.contains("cookie"));
    EXPECT_EQ(other.requests()[0].headers.value("x-trace"), "t");

    // A body that keeps its method on 307/308 (or PUT on 301/302) is never sent to another origin.
    for (const auto &[status, method] : {std::pair{307, "POST"}, {308, "POST"}, {302, "PUT"}, {307, "DELETE"}}) {
        SCOPED_TRACE(std::to_string(status) + " " + method);
        // The init capture gives the lambda a status variable of its own, since capturing a
        // structured binding directly is not allowed before C++20.
        LoopbackHttpServer redirecting([&, status = status](const RecordedRequest &) {
            return answer(status, "", {{"Location", other.url(QStringLiteral("/steal")).toEncoded()}});
        });
        // Taken anew for each row, because the other server has already recorded the request from
        // above.
        const qsizetype before = other.requests().size();
        HttpRequest post;
        post.method = method;
        post.url = redirecting.url(QStringLiteral("/login")).toString();
        post.body = HttpRawBody{"password=secret", "application/x-www-form-urlencoded"};
        const HttpError refused = expectFailure(client, post);
        EXPECT_EQ(refused.kind(), HttpErrorKind::Unknown);
        EXPECT_EQ(other.requests().size(), before);
    }
}

// Traces one resend: "stale" gets a 401, the error hook sets "fresh" and returns true, the request
// hook runs again for the second attempt and the server answers 200. That makes two requests and
// one call of the error hook.
TEST(HttpClientHooks, AddHeadersAndResendOnce)
{
    int calls = 0;
    LoopbackHttpServer server([&](const RecordedRequest &request) {
        ++calls;
        if (request.headers.value("authorization") == "Bearer fresh")
            return answer(200, "ok");
        return answer(401, "{\"message\":\"expired\"}");
    });
    HttpClient client;
    QByteArray token = "stale";
    // Holds token by reference, so the resend picks up the value the error hook has just stored.
    client.addHook({.onRequest = [&](HttpOutgoing &outgoing) { outgoing.headers.set("Authorization", "Bearer " + token); }});
    int errorHookCalls = 0;
    client.addHook({.onError = [&](const HttpError &error) -> QCoro::Task<bool> {
        ++errorHookCalls;
        token = "fresh";
        co_return error.status() == 401;
    }});

    EXPECT_EQ(runTask(client.send(getRequest(server.url(QStringLiteral("/p"))))).body, "ok");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(errorHookCalls, 1);

    // A resend that fails again is final, even when the hook asks once more.
    token = "never-good";
    // Added after the first request hook, so its value overwrites that one's. Without it the error
    // hook would set "fresh" again and the resend would succeed.
    client.addHook({.onRequest = [&](HttpOutgoing &outgoing) { outgoing.headers.set("Authorization", "Bearer no"); }});
    calls = 0;
    const HttpError error = expectFailure(client, getRequest(server.url(QStringLiteral("/p"))));
    EXPECT_EQ(error.status(), 401);
    // The first attempt and one resend; a third request would mean that the hook can keep a
    // failing request going.
    EXPECT_EQ(calls, 2);
}

// Each failure kind against a peer that behaves that way.
TEST(HttpClientFailure, KindsFromMisbehavingPeers)
{
    HttpClient client;

    // Refused: a port that was free a moment ago.
    const int closedPort = freePort();
    HttpRequest refused;
    refused.url = QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort);
    // A refusal arrives as an answer of its own, so it has to be reported as a connection error
    // and not as this time-out.
    refused.timeouts.connect = 2s;
    const HttpError refusedError = expectFailure(client, refused);
    EXPECT_EQ(refusedError.kind(), HttpErrorKind::ConnectionError);
    EXPECT_EQ(refusedError.url().toString(), refused.url);

    // Never answers after reading the request.
    LoopbackHttpServer silent([](const RecordedRequest &) {
        ScriptedAnswer a;
        a.never = true;
        return a;
    });
    HttpRequest noAnswer = getRequest(silent.url(QStringLiteral("/slow")));
    // The receive limit is far below the other two, and the 1500 ms bound further down is too, so
    // a failure within that bound cannot come from the 2 s limits.
    noAnswer.timeouts = {.connect = 2s, .send = 2s, .receive = 250ms};
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(expectFailure(client, noAnswer).kind(), HttpErrorKind::ReceiveTimeout);
    EXPECT_LT(clock.elapsed(), 1500);

    // Answers the head, then stalls in the body.
    LoopbackHttpServer stalling([](const RecordedRequest &) {
        ScriptedAnswer a = answer(200, "never fully sent");
        // The status line and headers have arrived here, so this checks that the receive time-out
        // also guards the body.
        a.stallAfterHead = true;
        return a;
    });
    HttpRequest stalled = getRequest(stalling.url(QStringLiteral("/stall")));
    stalled.timeouts.receive = 250ms;
    EXPECT_EQ(expectFailure(client, stalled).kind(), HttpErrorKind::ReceiveTimeout);

    // Answers later than the receive time-out allows.
    LoopbackHttpServer late([](const RecordedRequest &) {
        ScriptedAnswer a = answer(200, "late");
        // 600 ms against a limit of 250 ms: the answer would be complete, but comes too late.
        a.delayMs = 600;
        return a;
    });
    HttpRequest tooLate = getRequest(late.url(QStringLiteral("/late")));
    tooLate.timeouts.receive = 250ms;
    EXPECT_EQ(expectFailure(client, tooLate).kind(), HttpErrorKind::ReceiveTimeout);

    // Self-signed TLS.
    QSslServer tls;
    // The configuration has to be in place before a client connects, since the handshake uses it.
    // The handshake runs on this thread while runTask() waits.
    tls.setSslConfiguration(selfSignedServerConfiguration());
    ASSERT_TRUE(tls.listen(QHostAddress::LocalHost, 0));
    HttpRequest https;
    https.url = QStringLiteral("https://127.0.0.1:%1/").arg(tls.serverPort());
    https.timeouts = {.connect = 3s, .receive = 3s};
    const HttpError tlsError = expectFailure(client, https);
    EXPECT_EQ(tlsError.kind(), HttpErrorKind::BadCertificate) << tlsError.message().toStdString();
}

// Connecting has a limit of its own. The listener's queue is filled first, so the client's attempt
// is neither accepted nor refused and just hangs.
TEST(HttpClientFailure, ConnectTimeoutWhenAcceptQueueIsFull)
{
#ifdef Q_OS_WIN
    // Windows refuses a connection that finds the accept queue full (listen's documented
    // WSAECONNREFUSED) instead of leaving it to hang; wine keeps the Linux behaviour.
    if (!test_processes::underWine())
        GTEST_SKIP() << "Windows refuses connections to a full accept queue, so no connect hangs";
#endif
    StalledListener full(0);
    // Two connections against a backlog of 0, so no place is left for the client under test.
    full.occupy();
    full.occupy();
    HttpClient client;
    HttpRequest request;
    request.url = QStringLiteral("http://127.0.0.1:%1/").arg(full.port());
    // The receive limit is much longer, so ending within 1500 ms shows that the connect limit
    // stopped the request.
    request.timeouts = {.connect = 300ms, .receive = 5s};
    QElapsedTimer clock;
    clock.start();
    const HttpError error = expectFailure(client, request);
    EXPECT_EQ(error.kind(), HttpErrorKind::ConnectTimeout);
    // A little under the 300 ms limit, to allow for inexact timers.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 1500);
}

// Qt runs six requests to one host at a time; the others wait in its queue. A slow but healthy
// server must not make the waiting ones fail with a connect time-out.
TEST(HttpClientFailure, QueuedRequestsDoNotTimeOutWhileWaitingForAConnection)
{
    LoopbackHttpServer slow([](const RecordedRequest &request) {
        ScriptedAnswer answer;
        answer.body = request.method + " " + request.target;
        // Uploads take 900 ms each. With six running, the seventh and the save wait about that
        // long, well past their 400 ms connect limit, so a limit counted from send() would fail
        // them.
        answer.delayMs = request.target.startsWith("/upload") ? 900 : 0;
        return answer;
    });
    HttpClient client;
    std::vector<QCoro::Task<HttpResponse>> running;
    for (int i = 0; i < 7; ++i) {
        HttpRequest upload;
        upload.method = "POST";
        upload.url = slow.url(QStringLiteral("/upload/%1").arg(i)).toString();
        upload.body = HttpRawBody{QByteArray(64 * 1024, 'x'), "application/octet-stream"};
        upload.timeouts = {.connect = 400ms, .send = 5s, .receive = 5s};
        // QCoro tasks start when they are created, so by the first await below all eight requests
        // are under way together.
        running.push_back(client.send(upload));
    }
    HttpRequest save;
    save.method = "POST";
    save.url = slow.url(QStringLiteral("/save")).toString();
    save.body = HttpRawBody{"{}", "application/json"};
    save.timeouts = {.connect = 400ms, .send = 5s, .receive = 5s};
    running.push_back(client.send(save));
    int done = 0;
    for (auto &task : running) {
        try {
            const HttpResponse response = runTask(std::move(task));
            EXPECT_EQ(response.status, 200);
            ++done;
        } catch (const HttpError &error) {
            // Noted without leaving the loop, so one failed request does not hide how the others
            // ended.
            ADD_FAILURE() << error.toString().toStdString();
        }
    }
    EXPECT_EQ(done, 8);
}

TEST(HttpClientFailure, SendTimeoutWhenPeerNeverReads)
{
    // Eight places in the queue, so the connection itself succeeds and it is the sending that gets
    // stuck.
    StalledListener deaf(8);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    // 24 MiB, meant to be more than the socket buffers take in, so sending has to stall while data
    // is left.
    writeFile(path, QByteArray(24 * 1024 * 1024, 'x'));
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = QStringLiteral("http://127.0.0.1:%1/upload").arg(deaf.port());
    request.body = HttpMultipartBody{{HttpMultipartField::file("files", path, QStringLiteral("big.bin"))}};
    // Send and receive limits are equal on purpose: the error kind alone has to tell that the body
    // was still going out.
    request.timeouts = {.connect = 2s, .send = 300ms, .receive = 300ms};
    qint64 sent = 0;
    request.onUploadProgress = [&](qint64 done, qint64) { sent = done; };
    const HttpError error = expectFailure(client, request);
    EXPECT_EQ(error.kind(), HttpErrorKind::SendTimeout);
    EXPECT_GT(sent, 0) << "the body had started";
}

TEST(HttpClientFailure, TimeoutsMeasurePausesNotTotals)
{
    // Quick connect, answer after longer than the connect time-out: fine.
    LoopbackHttpServer slowAnswer([](const RecordedRequest &) {
        ScriptedAnswer a = answer(200, "slow but steady");
        // 400 ms against a connect limit of 200 ms: that limit has to stop counting once the
        // connection stands.
        a.delayMs = 400;
        return a;
    });
    HttpClient client;
    HttpRequest request = getRequest(slowAnswer.url(QStringLiteral("/a")));
    request.timeouts.connect = 200ms;
    EXPECT_EQ(runTask(client.send(request)).body, "slow but steady");

    // A body that keeps coming in small pieces outlasts the receive time-out as a whole.
    LoopbackHttpServer trickle([](const RecordedRequest &) {
        ScriptedAnswer a = answer(200, "0123456789abcdef");
        a.chunkCount = 6;
        // Six pieces with gaps of 120 ms take about 600 ms, twice the receive limit of 300 ms, but
        // no single gap reaches it. The limit therefore has to restart with each piece.
        a.chunkGapMs = 120;
        return a;
    });
    HttpRequest steady = getRequest(trickle.url(QStringLiteral("/t")));
    steady.timeouts.receive = 300ms;
    EXPECT_EQ(runTask(client.send(steady)).body, "0123456789abcdef");
}

TEST(HttpClientFailure, BodiesAreCappedAndRequestsHaveAnOverallDeadline)
{
    // A length announced past the cap fails before the body is read; one without a length fails
    // as soon as the bytes past the cap arrive; one within the cap is whole.
    LoopbackHttpServer server([](const RecordedRequest &r) {
        // 4096 bytes against the client's cap of 1000, in four pieces, so the unannounced body
        // passes the cap while it is still arriving.
        ScriptedAnswer a = answer(200, QByteArray(4096, 'x'));
        a.noLength = r.target == "/unannounced";
        a.chunkCount = 4;
        return a;
    });
    HttpClient client(HttpClientOptions{.maxBodyBytes = 1000});
    for (const char *path : {"/announced", "/unannounced"}) {
        SCOPED_TRACE(path);
        try {
            runTask(client.send(getRequest(server.url(QString::fromLatin1(path)))));
            ADD_FAILURE() << "an answer over the cap was taken";
        } catch (const HttpError &error) {
            EXPECT_EQ(error.kind(), HttpErrorKind::BodyTooLarge);
            EXPECT_EQ(error.message(), QStringLiteral("answer larger than 1000 bytes"));
            EXPECT_EQ(error.url(), server.url(QString::fromLatin1(path)));
        }
    }
    HttpRequest roomy = getRequest(server.url(QStringLiteral("/roomy")));
    // The request's cap replaces the client's 1000. The body is exactly as long as the new cap,
    // which shows that the cap itself is still allowed.
    roomy.maxBodyBytes = 4096;
    EXPECT_EQ(runTask(client.send(roomy)).body.size(), 4096);
    // Every client has a cap of its own.
    EXPECT_EQ(HttpClient().options().maxBodyBytes, kHttpDefaultMaxBodyBytes);

    // Pieces that each come well within the receive time-out still end at the overall deadline.
    LoopbackHttpServer trickle([](const RecordedRequest &) {
        ScriptedAnswer a = answer(200, "0123456789abcdef");
        a.chunkCount = 8;
        // Eight pieces 150 ms apart take about 1050 ms: each gap is within the 400 ms receive
        // limit, but the whole is past the 500 ms total.
        a.chunkGapMs = 150;
        return a;
    });
    HttpRequest slow = getRequest(trickle.url(QStringLiteral("/t")));
    slow.timeouts.receive = 400ms;
    slow.timeouts.total = 500ms;
    try {
        runTask(client.send(slow));
        ADD_FAILURE() << "the request outlived its deadline";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::DeadlineExceeded);
        EXPECT_EQ(error.message(), QStringLiteral("overall time-out after 500 ms"));
    }
    // The same request with a longer total succeeds, so the deadline alone was what ended it
    // before.
    slow.timeouts.total = 5000ms;
    EXPECT_EQ(runTask(client.send(slow)).body, "0123456789abcdef");
}

TEST(HttpClientFailure, AFloodWaitsForUsWhileTheAppIsBusy)
{
    // The cap and the receive time-out only see what reaches us. While this thread is busy, Qt's
    // network thread must not read on and pile the body up (nor hold back readyRead for it).
    constexpr qint64 cap = 1 << 20;
    // 256 MiB is far more than the bound checked at the end, so a client that read on without
    // limit would go past that bound.
    FloodingPeer peer(qint64(256) << 20);
    HttpClient client(HttpClientOptions{.maxBodyBytes = cap});
    HttpRequest request = getRequest(peer.url());
    // Both limits are far above the 300 ms pause below, so the pause itself cannot cause a
    // time-out.
    request.timeouts = {.connect = 5s, .receive = 5s};
    bool paused = false;
    request.onDownloadProgress = [&](qint64, qint64) {
        // exchange() returns the old value, so the thread sleeps on the first report and not on
        // later ones. Sleeping inside the callback blocks the very thread that has to take in the
        // body.
        if (!std::exchange(paused, true))
            QThread::msleep(300);
    };
    const HttpError error = expectFailure(client, request);
    // Without the pause the check on sent bytes would prove nothing about a busy application.
    EXPECT_TRUE(paused);
    EXPECT_EQ(error.kind(), HttpErrorKind::BodyTooLarge) << error.message().toStdString();
    // Besides the cap: the client's read buffer and the system's socket buffers.
    EXPECT_LT(peer.sent(), cap + (qint64(32) << 20)) << "the client read on past its cap";
}

TEST(HttpClientFailure, CancelStopsRequests)
{
    LoopbackHttpServer silent([](const RecordedRequest &) {
        ScriptedAnswer a;
        a.never = true;
        return a;
    });
    HttpClient client;
    HttpCancelToken token;
    HttpRequest request = getRequest(silent.url(QStringLiteral("/c")));
    // The request gets a copy of the token, and the timer below cancels another copy; the copies
    // share one state, so cancelling either reaches the request.
    request.cancelToken = token;
    int errorHookCalls = 0;
    client.addHook({.onError = [&](const HttpError &) -> QCoro::Task<bool> {
        ++errorHookCalls;
        // Asks for a resend each time, so a cancelled request that consulted the hook would be
        // sent again.
        co_return true;
    }});
    // Fires from the event loop while the request is waiting for its answer.
    QTimer::singleShot(100, [token]() mutable { token.cancel(); });
    EXPECT_EQ(expectFailure(client, request).kind(), HttpErrorKind::Cancelled);
    EXPECT_EQ(errorHookCalls, 0) << "a cancelled request is never resent";

    const qsizetype before = silent.requests().size();
    // The same request with its token still cancelled: it has to fail before a connection is used,
    // which the unchanged request count shows.
    EXPECT_EQ(expectFailure(client, request).kind(), HttpErrorKind::Cancelled);
    EXPECT_EQ(silent.requests().size(), before) << "an already cancelled token sends nothing";
}

TEST(HttpClientLifetime, ClientMayGoWhileRequestIsInFlight)
{
    LoopbackHttpServer server([](const RecordedRequest &) {
        ScriptedAnswer a = answer(200, "still here");
        // Keeps the answer back long enough for the client to be destroyed while the request is
        // still open.
        a.delayMs = 100;
        return a;
    });
    auto client = std::make_unique<HttpClient>();
    // The request starts here, before reset(), and from then on may not depend on the HttpClient
    // object. The task has to be kept, as it delivers the response.
    QCoro::Task<HttpResponse> task = client->get(server.url(QStringLiteral("/l")).toString());
    client.reset();
    EXPECT_EQ(runTask(std::move(task)).body, "still here");
}
