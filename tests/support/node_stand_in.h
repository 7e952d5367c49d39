#pragma once

// A Node stand-in under sim/ started for a test: `node src/server.js` with the given arguments in
// its folder, its "KEY value" start lines read until the one that comes last. Header-only.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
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
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    QString errorText() const { return m_error; }
    QString value(const QString &key) const { return m_values.value(key); }

    bool fail(const QString &text)
    {
        m_error = text;
        stop();
        return false;
    }

private:
    std::unique_ptr<QProcess> m_process;
    QHash<QString, QString> m_values;
    QString m_error;
};
