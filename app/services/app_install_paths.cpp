/*
 * Works out where the agent folder, the Node runtime and npm are, by building ordered lists of
 * places and taking the first that passes a file check. One switch, the development lookup,
 * decides how wide both searches are: the install folder and machine-wide Node folders when off,
 * also the current folder, folders above and the search path when on. Results are not cached, so
 * each call looks at the disk again. The two overrides are process-wide and stay in force until
 * they are reset.
 */
#include "services/app_install_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "platform/known_folders.h"
#include "platform/process_tools.h"

namespace {

QString &executableDirectoryOverride()
{
    static QString value;
    return value;
}

const QChar kSep = QDir::separator();

// No value means the build settings and the environment decide; a held false is a real answer and
// turns the lookup off.
std::optional<bool> &developmentLookupOverride()
{
    static std::optional<bool> value;
    return value;
}

// Joins without normalising "..": the candidate texts keep the shape they were built from.
QString joinPath(const QString &dir, const QString &name)
{
    // A root already ends in a separator, so "/" and "agent" give "/agent" rather than "//agent".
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

// Expects no trailing separator: QFileInfo would take the part after it as an empty file name and
// return the same folder. At a root the result equals the input, which is what ends the walk in
// appendAncestors.
QString parentOf(const QString &dir)
{
    const QString parent = QFileInfo(dir).dir().absolutePath();
    return QDir::toNativeSeparators(parent.isEmpty() ? dir : parent);
}

// Adds the agent folder of the start folder itself, then of each folder above it, for at most 12
// levels. For /opt/app/bin that gives /opt/app/bin/agent, /opt/app/agent, /opt/agent and /agent,
// and then stops at the root.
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
        // The canonical path is empty when the file no longer exists; the current folder is then
        // used.
        const QString resolved = QFileInfo(exe).canonicalFilePath();
        if (!resolved.isEmpty())
            return QFileInfo(resolved).absolutePath();
    }
    return QDir::currentPath();
}

bool AppInstallPaths::developmentLookupFor(bool switchesHonoured, bool onByDefault, const QByteArray &environmentValue)
{
    if (!switchesHonoured)
        return false;
    // Surrounding blanks are ignored, so " 1 " counts as 1. An unset variable or another text,
    // such as "true", leaves the build's default in place.
    const QByteArray value = environmentValue.trimmed();
    if (value == "1")
        return true;
    if (value == "0")
        return false;
    return onByDefault;
}

bool AppInstallPaths::developmentSwitchesHonoured()
{
#ifdef VELTARO_DEV_SWITCHES
    return true;
#else
    return false;
#endif
}

bool AppInstallPaths::developmentLookup()
{
    // Checked first, so an override wins even in builds that ignore the development switches.
    if (developmentLookupOverride())
        return *developmentLookupOverride();
#ifdef VELTARO_DEV_AGENT_LOOKUP_DEFAULT
    constexpr bool onByDefault = true;
#else
    constexpr bool onByDefault = false;
#endif
    return developmentLookupFor(developmentSwitchesHonoured(), onByDefault, qgetenv("VELTARO_DEV_AGENT_LOOKUP"));
}

void AppInstallPaths::setDevelopmentLookupOverride(std::optional<bool> enabled)
{
    developmentLookupOverride() = enabled;
}

QStringList AppInstallPaths::machineNodeDirectories()
{
#ifdef Q_OS_WIN
    return {platform::programFilesFolder() + QStringLiteral("\\nodejs"),
            platform::programFilesX86Folder() + QStringLiteral("\\nodejs")};
#else
    return {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")};
#endif
}

std::optional<bool> AppInstallPaths::developmentLookupOverrideForTests() { return developmentLookupOverride(); }

void AppInstallPaths::setExecutableDirectoryOverride(const QString &dir)
{
    executableDirectoryOverride() = dir;
}

bool AppInstallPaths::looksLikeAgentRoot(const QString &dir)
{
    // QDir takes an empty path as the current folder, so without the empty check below that folder
    // would be tested instead.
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

// Order matters, because the search takes the first match. The preference only reorders the four
// nearest places; the folders above the executable come before those above the current folder in
// both cases.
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
        // Duplicates are found by text alone. With the executable in /opt/app/bin, the second
        // /opt/app/bin/agent is dropped, but /opt/app/bin/../agent and /opt/app/agent both stay
        // although they name one folder.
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
    if (!developmentLookup()) {
        // The install folder only: beside the executable, or beside its bin folder.
        const QString e = QDir::toNativeSeparators(executableDirectory());
        QStringList out{absoluteFrom(QDir::currentPath(), joinPath(e, QStringLiteral("agent")))};
        // For an executable folder at a root the parent is the same folder, so the check below
        // keeps the list at one entry.
        const QString up = joinPath(parentOf(e), QStringLiteral("agent"));
        if (!out.contains(up))
            out << up;
        return out;
    }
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
    // Nothing is awaited here, so the disk checks run in the caller's thread before the task is
    // handed back.
    co_return findBundledAgentDirectorySync();
}

QStringList AppInstallPaths::effectivePathDirectoriesSync()
{
    QStringList dirs;
    auto add = [&dirs](const QString &entry) {
        const QString dir = entry.trimmed();
        // An empty entry, as left by a doubled separator in PATH, would otherwise resolve to the
        // current folder and make it part of the search path.
        if (dir.isEmpty())
            return;
        const QString abs = QDir::toNativeSeparators(QDir::current().absoluteFilePath(dir));
        if (!dirs.contains(abs))
            dirs << abs;
    };
    // The process PATH goes in first, so its order wins and registry values only add folders it
    // lacks.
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
    QStringList fixed = machineNodeDirectories();
    // With the lookup off the search ends here, whether or not a runtime was found; PATH and the
    // registry are not read.
    if (!developmentLookup()) {
        for (const QString &dir : fixed) {
            const QString candidate = QDir::toNativeSeparators(QDir(dir).filePath(node));
            if (isRunnableFile(candidate))
                return candidate;
        }
        return std::nullopt;
    }
    const QStringList pathDirs = effectivePathDirectoriesSync();
#ifdef Q_OS_WIN
    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    if (!localAppData.isEmpty())
        fixed << localAppData + QStringLiteral("\\Programs\\node");
#else
    // Elsewhere the search path decides, as the user's shell would.
    fixed.clear();
#endif
    // On Windows the machine folders come first, then the per-user one, then the search path;
    // elsewhere the fixed list is empty by now.
    for (const QString &dir : fixed + pathDirs) {
        const QString candidate = QDir::toNativeSeparators(QDir(dir).filePath(node));
        if (isRunnableFile(candidate))
            return candidate;
    }

    std::vector<std::string> dirs;
    for (const QString &dir : pathDirs)
        dirs.push_back(dir.toStdString());
    // Last attempt, over the same search path folders, made only when the direct check found
    // nothing; its answer counts only if it names an existing file.
    if (const auto found = process_tools::locateExecutable(node.toStdString(), dirs)) {
        const QString path = QString::fromStdString(*found);
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

// Looks only in the folder of the chosen runtime, so npm and Node come from the same place: for
// /usr/bin/node the one candidate is /usr/bin/npm. An npm elsewhere on the search path is not
// used.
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
