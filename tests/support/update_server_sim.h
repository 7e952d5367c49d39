#pragma once

// Starts the update-server stand-in (sim/update-server) on a free loopback port. Header-only so
// any test target can use it.

#include "support/test_helpers.h"
#include "utils/json_read.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <memory>

class UpdateServerSim {
public:
    UpdateServerSim() = default;
    ~UpdateServerSim() { stop(); }
    UpdateServerSim(const UpdateServerSim &) = delete;
    UpdateServerSim &operator=(const UpdateServerSim &) = delete;

    // `node src/server.js --port 0 --quiet` plus `extraArgs` (e.g. "--release", "1.2.0"); waits
    // for its start lines. False with errorText() set when it does not come up in time.
    bool start(const QStringList &extraArgs = {}, int timeoutMs = 15000)
    {
        stop();
        m_values.clear();
        m_process = std::make_unique<QProcess>();
        m_process->setWorkingDirectory(QStringLiteral(VELTARO_SOURCE_DIR "/sim/update-server"));
        m_process->start(QStringLiteral("node"),
                         QStringList{QStringLiteral("src/server.js"), QStringLiteral("--port"), QStringLiteral("0"),
                                     QStringLiteral("--quiet")}
                             + extraArgs);
        if (!m_process->waitForStarted(timeoutMs))
            return fail(QStringLiteral("node did not start: ") + m_process->errorString());
        QByteArray pending;
        QDeadlineTimer deadline(timeoutMs);
        // "CONTROL" is the last start line.
        while (!m_values.contains(QStringLiteral("CONTROL"))) {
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
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    QString errorText() const { return m_error; }
    QUrl baseUrl() const { return QUrl(m_values.value(QStringLiteral("LISTENING"))); }
    QString manifestUrl() const { return m_values.value(QStringLiteral("MANIFEST")); }
    QString installerUrl() const { return m_values.value(QStringLiteral("INSTALLER")); }
    QString installerSha256() const { return m_values.value(QStringLiteral("SHA256")); }

    // A control route's answer as JSON (an empty object when it was not JSON).
    Json control(const QByteArray &verb, const QString &path, const Json &body = Json()) const
    {
        const QByteArray sent = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
        return json_read::parse(sendRequest(baseUrl(), verb, QStringLiteral("/__control/") + path, sent))
            .value_or(Json::object());
    }
    // Publishes an installer with these bytes as the offered release; its address and digest.
    Json publish(const QString &version, const QByteArray &bytes, bool force = false) const
    {
        Json body = Json::object();
        body["version"] = version.toStdString();
        body["contentBase64"] = bytes.toBase64().toStdString();
        body["force"] = force;
        return control("POST", QStringLiteral("releases"), body);
    }
    void addFault(const Json &rule) const { control("POST", QStringLiteral("faults"), rule); }
    // App-facing requests so far, whose path starts with `prefix`.
    int requestCount(const QString &prefix) const
    {
        const Json answer = control("GET", QStringLiteral("requests"));
        int n = 0;
        for (const Json &entry : json_read::listOrEmpty(answer, "requests"))
            if (json_read::text(entry, "path").startsWith(prefix))
                ++n;
        return n;
    }

private:
    bool fail(const QString &text)
    {
        m_error = text;
        stop();
        return false;
    }

    std::unique_ptr<QProcess> m_process;
    QHash<QString, QString> m_values;
    QString m_error;
};
