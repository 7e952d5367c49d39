#include "native_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "platform/win/native_log_win.h"
#endif

namespace native_log {
namespace {

#ifndef Q_OS_WIN
bool appendLine(const QString &path, const QByteArray &line)
{
    if (path.isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool written = file.write(line) == line.size();
    return file.flush() && written;
}

QString executableDirectory()
{
    // Before QApplication exists, applicationDirPath() is unknown; read the link directly.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (dir.isEmpty()) {
        const QFileInfo self(QStringLiteral("/proc/self/exe"));
        if (self.exists())
            dir = QFileInfo(self.canonicalFilePath()).absolutePath();
    }
    return dir;
}
#endif

} // namespace

QByteArray formatLine(const QString &message)
{
    const QDateTime now = QDateTime::currentDateTime();
    return (QLatin1Char('[') + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("] ") + message
            + QStringLiteral("\r\n"))
        .toUtf8();
}

#ifdef Q_OS_WIN
// The Win32 writer knows the executable's folder before QApplication exists, so the first lines
// and a crash line land beside tavrel.exe too.
QString primaryTarget() { return QString::fromStdWString(win_native_log::primaryTarget()); }

QString fallbackTarget() { return QString::fromStdWString(win_native_log::fallbackTarget()); }

void write(const QString &message)
{
    try {
        win_native_log::write(message.toStdWString());
    } catch (...) {
        // The log never fails towards its caller.
    }
}
#else
QString primaryTarget()
{
    const QString dir = executableDirectory();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/native_startup.log");
}

QString fallbackTarget()
{
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.trimmed().isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/Quorvex/Installation/logs/native_startup.log");
}

void write(const QString &message)
{
    try {
        const QByteArray line = formatLine(message);
        if (!appendLine(primaryTarget(), line))
            appendLine(fallbackTarget(), line);
    } catch (...) {
        // The log never fails towards its caller.
    }
}
#endif

QString describeRect(const QString &label, int left, int top, int right, int bottom)
{
    return QStringLiteral("%1 left=%2 top=%3 right=%4 bottom=%5 width=%6 height=%7")
        .arg(label)
        .arg(left)
        .arg(top)
        .arg(right)
        .arg(bottom)
        .arg(right - left)
        .arg(bottom - top);
}

} // namespace native_log
