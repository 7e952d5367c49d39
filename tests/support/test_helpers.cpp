#include "support/test_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QDir>
#include <QFileInfo>
#include <QFile>

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

QString beyondAgentWalk(const QString &root)
{
    // Short names: Windows paths past 260 characters need special handling.
    const QString deep = QDir(root).filePath(QStringLiteral("d/d/d/d/d/d/d/d/d/d/d/d"));
    QDir().mkpath(deep);
    return deep;
}

ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name), m_old(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::ScopedEnv(const char *name)
    : m_name(name), m_old(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
{
    qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_wasSet)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

ScopedCwd::ScopedCwd(const QString &path) : m_old(QDir::currentPath())
{
    QDir::setCurrent(path);
}

ScopedCwd::~ScopedCwd() { QDir::setCurrent(m_old); }

namespace {
QString &scratchLogPath()
{
    static QString path;
    return path;
}
} // namespace

QString scratchStartupLog() { return scratchLogPath(); }
void setScratchStartupLog(const QString &path) { scratchLogPath() = path; }

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QByteArray sendRequest(const QUrl &base, const QByteArray &verb, const QString &path, const QByteArray &body)
{
    QNetworkAccessManager network;
    QNetworkRequest request(base.resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A peer that stops answering fails the test with its address instead of stalling it until
    // the runner's own limit.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->error() == QNetworkReply::OperationCanceledError)
        qWarning("test request timed out: %s %s", verb.constData(), qPrintable(request.url().toString()));
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}
