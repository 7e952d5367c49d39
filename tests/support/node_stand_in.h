#pragma once

// A Node stand-in under sim/ started for a test: `node src/server.js` with the given arguments in
// its folder, its "KEY value" start lines read until the one that comes last. Header-only.
//
// Under wine the stand-ins run on the Linux side: the runner (tests/windows/run_under_wine.py)
// starts them on request at VELTARO_STAND_IN_LAUNCHER. Wine can start a Linux program, but its
// process handle reads as ended at once, so it could be neither waited for nor killed.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

class NodeStandIn {
public:
    NodeStandIn() = default;
    ~NodeStandIn() { stop(); }
    NodeStandIn(const NodeStandIn &) = delete;
    NodeStandIn &operator=(const NodeStandIn &) = delete;

    // False with errorText() set when `lastKey` did not arrive within `timeoutMs`.
    bool start(const QString &folder, const QStringList &args, const QString &lastKey, int timeoutMs)
    {
        stop();
        m_error.clear();
        m_values.clear();
        if (!launcherUrl().isEmpty())
            return startThroughLauncher(folder, args, lastKey, timeoutMs);
        m_process = std::make_unique<QProcess>();
        m_process->setWorkingDirectory(folder);
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->start(QStringLiteral("node"), QStringList{QStringLiteral("src/server.js")} + args);
        if (!m_process->waitForStarted(timeoutMs))
            return fail(QStringLiteral("node did not start: ") + m_process->errorString());
        QByteArray pending;
        QDeadlineTimer deadline(timeoutMs);
        while (!m_values.contains(lastKey)) {
            if (deadline.hasExpired() || m_process->state() != QProcess::Running)
                return fail(QStringLiteral("no start lines; stderr: ")
                            + QString::fromUtf8(m_process->readAllStandardError()));
            m_process->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            pending += m_process->readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(end)).trimmed();
                pending.remove(0, end + 1);
                const qsizetype space = line.indexOf(QLatin1Char(' '));
                if (space > 0)
                    m_values.insert(line.left(space), line.mid(space + 1).trimmed());
            }
        }
        return true;
    }

    void stop()
    {
        if (m_launchedId > 0)
            askLauncher(QStringLiteral("/stop"), QJsonObject{{QStringLiteral("id"), m_launchedId}}, 10000);
        m_launchedId = 0;
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    bool isRunning() const
    {
        if (m_launchedId > 0)
            return askLauncher(QStringLiteral("/running"), QJsonObject{{QStringLiteral("id"), m_launchedId}}, 10000)
                .value(QStringLiteral("running"))
                .toBool();
        return m_process && m_process->state() == QProcess::Running;
    }
    QString errorText() const { return m_error; }
    QString value(const QString &key) const { return m_values.value(key); }

    bool fail(const QString &text)
    {
        m_error = text;
        stop();
        return false;
    }

private:
    static QString launcherUrl() { return qEnvironmentVariable("VELTARO_STAND_IN_LAUNCHER"); }

    static QJsonObject askLauncher(const QString &route, const QJsonObject &body, int timeoutMs)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(launcherUrl() + route));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        if (reply->error() != QNetworkReply::NoError)
            answer = {{QStringLiteral("error"), QStringLiteral("stand-in launcher: ") + reply->errorString()}};
        reply->deleteLater();
        return answer;
    }

    bool startThroughLauncher(const QString &folder, const QStringList &args, const QString &lastKey, int timeoutMs)
    {
        const QJsonObject answer = askLauncher(QStringLiteral("/start"),
                                               {{QStringLiteral("folder"), folder},
                                                {QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                                {QStringLiteral("lastKey"), lastKey},
                                                {QStringLiteral("timeoutMs"), timeoutMs}},
                                               timeoutMs + 5000);
        if (!answer.value(QStringLiteral("ok")).toBool())
            return fail(answer.value(QStringLiteral("error")).toString());
        m_launchedId = answer.value(QStringLiteral("id")).toInt();
        const QJsonObject values = answer.value(QStringLiteral("values")).toObject();
        for (auto it = values.begin(); it != values.end(); ++it)
            m_values.insert(it.key(), it.value().toString());
        return true;
    }

    int m_launchedId = 0;
    std::unique_ptr<QProcess> m_process;
    QHash<QString, QString> m_values;
    QString m_error;
};
