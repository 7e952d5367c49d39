#pragma once

// Starts the merchant-backend stand-in (sim/merchant-backend) on a free loopback port with its
// own temporary data folder, for tests that need the real flows. Header-only so any test target
// can use it without a build change.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <memory>

class MerchantBackendSim {
public:
    MerchantBackendSim() = default;
    ~MerchantBackendSim() { stop(); }
    MerchantBackendSim(const MerchantBackendSim &) = delete;
    MerchantBackendSim &operator=(const MerchantBackendSim &) = delete;

    // Starts `node src/server.js --port 0 --data <temp>` plus `extraArgs` (e.g. "--control",
    // "--ocr-pending-polls", "0") and waits for its start lines. False with errorText() set when
    // it does not come up within `timeoutMs`.
    bool start(const QStringList &extraArgs = {}, int timeoutMs = 15000)
    {
        stop();
        m_error.clear();
        m_values.clear();
        m_dataDir = std::make_unique<QTemporaryDir>();
        if (!m_dataDir->isValid())
            return fail(QStringLiteral("no temporary data folder"));
        m_process = std::make_unique<QProcess>();
        m_process->setWorkingDirectory(simDirectory());
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{QStringLiteral("src/server.js"), QStringLiteral("--port"), QStringLiteral("0"),
                         QStringLiteral("--data"), m_dataDir->path()};
        args += extraArgs;
        m_process->start(QStringLiteral("node"), args);
        if (!m_process->waitForStarted(timeoutMs))
            return fail(QStringLiteral("node did not start: ") + m_process->errorString());

        // One "KEY value" per line; "CONTROL" is the last start line.
        QByteArray pending;
        QDeadlineTimer deadline(timeoutMs);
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
        if (!baseUrl().isValid() || baseUrl().port() <= 0)
            return fail(QStringLiteral("bad LISTENING line: ") + value(QStringLiteral("LISTENING")));
        return true;
    }

    void stop()
    {
        if (m_process) {
            if (m_process->state() != QProcess::NotRunning) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
            m_process.reset();
        }
    }

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    QString errorText() const { return m_error; }

    // "http://127.0.0.1:PORT", no trailing slash: the value for zemblyBaseUrl.
    QString baseUrlText() const { return value(QStringLiteral("LISTENING")); }
    QUrl baseUrl() const { return QUrl(baseUrlText()); }
    QString username() const { return value(QStringLiteral("DEMO_USERNAME")); }
    QString password() const { return value(QStringLiteral("DEMO_PASSWORD")); }
    // The demo merchant's device address (the open-account base).
    QString deviceUrl() const { return value(QStringLiteral("DEVICE")); }
    QString dataDir() const { return m_dataDir ? m_dataDir->path() : QString(); }
    // Any start line by its key.
    QString value(const QString &key) const { return m_values.value(key); }

    static QString simDirectory() { return QStringLiteral(VELTARO_SOURCE_DIR "/sim/merchant-backend"); }

private:
    bool fail(const QString &text)
    {
        m_error = text;
        stop();
        return false;
    }

    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<QProcess> m_process;
    QHash<QString, QString> m_values;
    QString m_error;
};
