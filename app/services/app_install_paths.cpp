#include "services/app_install_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "platform/process_tools.h"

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

std::optional<QString> AppInstallPaths::findBundledAgentDirectorySync()
{
    for (const QString &path : agentDirectoryCandidatePaths())
        if (looksLikeAgentRoot(path))
            return path;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppInstallPaths::findBundledAgentDirectory()
{
    co_return findBundledAgentDirectorySync();
}

QString AppInstallPaths::_expandWindowsPercents(const QString &text)
{
    static const QRegularExpression reference(QStringLiteral("%([^%]+)%"));
    QString out;
    qsizetype last = 0;
    auto it = reference.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        const QByteArray key = name.toLocal8Bit();
        const QByteArray upper = name.toUpper().toLocal8Bit();
        if (qEnvironmentVariableIsSet(key.constData()))
            out += qEnvironmentVariable(key.constData());
        else if (qEnvironmentVariableIsSet(upper.constData()))
            out += qEnvironmentVariable(upper.constData());
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QStringList AppInstallPaths::_parsePathValueFromRegStdout(const QString &output)
{
    static const QRegularExpression pathLine(QStringLiteral("^\\s*Path\\s+REG_(?:EXPAND_)?SZ\\s+(.+)$"));
    static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
    for (const QString &raw : output.split(lineBreak)) {
        const auto m = pathLine.match(raw.trimmed());
        if (!m.hasMatch())
            continue;
        QStringList dirs;
        for (const QString &part : _expandWindowsPercents(m.captured(1).trimmed()).split(u';')) {
            const QString dir = part.trimmed();
            if (!dir.isEmpty())
                dirs << dir;
        }
        return dirs;
    }
    return {};
}

QStringList AppInstallPaths::effectivePathDirectoriesSync()
{
    QStringList dirs;
    auto add = [&dirs](const QString &entry) {
        const QString dir = entry.trimmed();
        if (dir.isEmpty())
            return;
        const QString abs = QDir::toNativeSeparators(QDir::current().absoluteFilePath(dir));
        if (!dirs.contains(abs))
            dirs << abs;
    };
    for (const QString &part : qEnvironmentVariable("PATH").split(QDir::listSeparator()))
        add(part);
    for (const std::string &output : process_tools::registryPathQueryOutputs())
        for (const QString &dir : _parsePathValueFromRegStdout(QString::fromStdString(output)))
            add(dir);
    return dirs;
}

QCoro::Task<QStringList> AppInstallPaths::windowsEffectivePathDirectories()
{
    co_return effectivePathDirectoriesSync();
}

QString AppInstallPaths::nodeExecutableName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("node.exe");
#else
    return QStringLiteral("node");
#endif
}

QString AppInstallPaths::npmCommandName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("npm.cmd");
#else
    return QStringLiteral("npm");
#endif
}

QString AppInstallPaths::packagedAgentName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("agent.exe");
#else
    return QStringLiteral("agent");
#endif
}

namespace {

bool isRunnableFile(const QString &path)
{
    const QFileInfo info(path);
#ifdef Q_OS_WIN
    return info.isFile();
#else
    return info.isFile() && info.isExecutable();
#endif
}

} // namespace

std::optional<QString> AppInstallPaths::resolveWindowsNodeExecutable()
{
    const QString node = nodeExecutableName();
    const QStringList pathDirs = effectivePathDirectoriesSync();

    QStringList fixed;
#ifdef Q_OS_WIN
    auto envOr = [](const char *name, const QString &fallback) {
        const QString value = qEnvironmentVariable(name);
        return value.isEmpty() ? fallback : value;
    };
    fixed << envOr("ProgramFiles", QStringLiteral("C:\\Program Files")) + QStringLiteral("\\nodejs")
          << envOr("ProgramFiles(x86)", QStringLiteral("C:\\Program Files (x86)")) + QStringLiteral("\\nodejs");
    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    if (!localAppData.isEmpty())
        fixed << localAppData + QStringLiteral("\\Programs\\node");
#endif
    for (const QString &dir : fixed + pathDirs) {
        const QString candidate = QDir::toNativeSeparators(QDir(dir).filePath(node));
        if (isRunnableFile(candidate))
            return candidate;
    }

    std::vector<std::string> dirs;
    for (const QString &dir : pathDirs)
        dirs.push_back(dir.toStdString());
    if (const auto found = process_tools::locateExecutable(node.toStdString(), dirs)) {
        const QString path = QString::fromStdString(*found);
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> AppInstallPaths::resolveWindowsNpmCmd()
{
    const auto node = resolveWindowsNodeExecutable();
    if (!node)
        return std::nullopt;
    const QString npm = QDir::toNativeSeparators(QFileInfo(*node).dir().filePath(npmCommandName()));
    if (QFileInfo(npm).isFile())
        return npm;
    return std::nullopt;
}
