#include "services/app_install_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

QString &executableDirectoryOverride()
{
    static QString value;
    return value;
}

const QChar kSep = QDir::separator();

// Joins without normalising "..": the candidate texts keep the shape they were built from.
QString joinPath(const QString &dir, const QString &name)
{
    if (dir.endsWith(u'/') || dir.endsWith(kSep))
        return dir + name;
    return dir + kSep + name;
}

QString absoluteFrom(const QString &base, const QString &path)
{
    if (QDir::isAbsolutePath(path))
        return QDir::toNativeSeparators(path);
    return QDir::toNativeSeparators(joinPath(base, path));
}

QString parentOf(const QString &dir)
{
    const QString parent = QFileInfo(dir).dir().absolutePath();
    return QDir::toNativeSeparators(parent.isEmpty() ? dir : parent);
}

void appendAncestors(QStringList &out, const QString &start)
{
    constexpr int kMaxAncestors = 12;
    QString dir = QDir::toNativeSeparators(QDir::cleanPath(QDir(start).absolutePath()));
    for (int i = 0; i < kMaxAncestors; ++i) {
        out << joinPath(dir, QStringLiteral("agent"));
        const QString parent = parentOf(dir);
        if (parent == dir)
            break;
        dir = parent;
    }
}

} // namespace

QString AppInstallPaths::executableDirectory()
{
    if (!executableDirectoryOverride().isEmpty())
        return executableDirectoryOverride();
    const QString exe = QCoreApplication::applicationFilePath();
    if (!exe.isEmpty()) {
        const QString resolved = QFileInfo(exe).canonicalFilePath();
        if (!resolved.isEmpty())
            return QFileInfo(resolved).absolutePath();
    }
    return QDir::currentPath();
}

void AppInstallPaths::setExecutableDirectoryOverride(const QString &dir)
{
    executableDirectoryOverride() = dir;
}

bool AppInstallPaths::looksLikeAgentRoot(const QString &dir)
{
    const QDir d(dir);
    if (dir.isEmpty() || !d.exists())
        return false;
    return QFileInfo::exists(d.filePath(QStringLiteral("package.json")))
        || QFileInfo::exists(d.filePath(QStringLiteral("run.cjs")))
        || QFileInfo::exists(d.filePath(QStringLiteral("src/index.js")));
}

bool AppInstallPaths::shouldPreferCurrentDirectory(const QString &currentDir)
{
    const QDir cur(currentDir);
    // The source tree's top-level build manifest marks a development checkout.
    return QFileInfo(cur.filePath(QStringLiteral("CMakeLists.txt"))).isFile()
        && looksLikeAgentRoot(cur.filePath(QStringLiteral("agent")));
}

QStringList AppInstallPaths::prioritizeAgentDirectoryPaths(const QString &currentDir, const QString &executableDir,
                                                           bool preferCurrentDirectory)
{
    const QString c = QDir::toNativeSeparators(currentDir);
    const QString e = QDir::toNativeSeparators(executableDir);
    const QString agent = QStringLiteral("agent");
    const QString upAgent = QStringLiteral("..") + kSep + agent;

    QStringList raw;
    if (preferCurrentDirectory)
        raw << joinPath(c, agent) << joinPath(c, upAgent) << joinPath(e, agent) << joinPath(e, upAgent);
    else
        raw << joinPath(e, agent) << joinPath(c, agent) << joinPath(e, upAgent) << joinPath(c, upAgent);
    appendAncestors(raw, e);
    appendAncestors(raw, c);

    QStringList out;
    QSet<QString> seen;
    for (const QString &entry : raw) {
        const QString abs = absoluteFrom(QDir::currentPath(), entry);
        if (seen.contains(abs))
            continue;
        seen.insert(abs);
        out << abs;
    }
    return out;
}

QStringList AppInstallPaths::agentDirectoryCandidatePaths()
{
    const QString cur = QDir::currentPath();
    return prioritizeAgentDirectoryPaths(cur, executableDirectory(), shouldPreferCurrentDirectory(cur));
}

QList<QDir> AppInstallPaths::agentDirectoryCandidates()
{
    QList<QDir> out;
    for (const QString &p : agentDirectoryCandidatePaths())
        out << QDir(p);
    return out;
}
