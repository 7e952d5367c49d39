#include "utils/startup_log.h"

#include "platform/file_sync.h"
#include "services/app_install_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace startup_log {
namespace {

bool appendTo(const QString &path, const QByteArray &entry)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (file.write(entry) != entry.size())
        return false;
    if (!file.flush())
        return false;
    return platform::syncToDisk(file);
}

QStringList &targetsOverride()
{
    static QStringList list;
    return list;
}

void writeNow(const QString &tag, const QString &message, const QString &stackTrace)
{
    try {
        const QByteArray entry = formatEntry(currentTimestamp(), tag, message, stackTrace);
        appendToFirstWritable(targets(), entry);
    } catch (...) {
        // The log never reports its own failures.
    }
}

} // namespace

QString currentTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return formatTimestamp(QDateTime::fromMSecsSinceEpoch(us / 1000, Qt::LocalTime), int(us % 1000));
}

QString formatTimestamp(const QDateTime &localTime, int microsecondsWithinMillisecond)
{
    QString text = localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microsecondsWithinMillisecond != 0)
        text += QStringLiteral("%1").arg(microsecondsWithinMillisecond, 3, 10, QLatin1Char('0'));
    return text;
}

QByteArray formatEntry(const QString &timestamp, const QString &tag, const QString &message,
                       const QString &stackTrace)
{
    QByteArray entry = (QLatin1Char('[') + timestamp + QStringLiteral("] [") + tag + QStringLiteral("] ") + message)
                           .toUtf8();
    entry += '\n';
    if (!stackTrace.isNull()) {
        entry += stackTrace.toUtf8();
        entry += '\n';
    }
    return entry;
}

QStringList targetsFor(const QString &executableDirectory, const QString &localAppData, const QString &tempDirectory)
{
    QStringList list;
    list << executableDirectory + QStringLiteral("/startup.log");
    if (!localAppData.trimmed().isEmpty())
        list << localAppData + QStringLiteral("/Quorvex/Installation/logs/startup.log");
    list << tempDirectory + QStringLiteral("/quorvex_startup.log");
    return list;
}

QStringList targets()
{
    if (!targetsOverride().isEmpty())
        return targetsOverride();
    return targetsFor(AppInstallPaths::executableDirectory(), qEnvironmentVariable("LOCALAPPDATA"), QDir::tempPath());
}

int appendToFirstWritable(const QStringList &targets, const QByteArray &entry)
{
    for (int i = 0; i < targets.size(); ++i) {
        if (appendTo(targets[i], entry))
            return i;
    }
    return -1;
}

void overrideTargetsForTests(const QStringList &targets) { targetsOverride() = targets; }

QCoro::Task<void> write(QString tag, QString message, QString stackTrace)
{
    writeNow(tag, message, stackTrace);
    co_return;
}

void post(QString tag, QString message, QString stackTrace)
{
    writeNow(tag, message, stackTrace);
}

} // namespace startup_log
