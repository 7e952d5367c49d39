#pragma once

#include <QCoro/QCoroTask>
#include <QDir>
#include <QString>
#include <QStringList>

#include <optional>

// Where the installed program and its parts are.
class AppInstallPaths {
public:
    // Folder of the running executable with symbolic links resolved; the current folder when unknown.
    static QString executableDirectory();

    // Folders that may hold the agent, most likely first, without duplicates.
    static QList<QDir> agentDirectoryCandidates();
    static QStringList agentDirectoryCandidatePaths();
    // The candidate list for the given current and executable folders; pure, so it can be checked anywhere.
    static QStringList prioritizeAgentDirectoryPaths(const QString &currentDir, const QString &executableDir,
                                                     bool preferCurrentDirectory);

    // A folder holding package.json, run.cjs or src/index.js.
    static bool looksLikeAgentRoot(const QString &dir);
    // True in a development checkout: the source manifest and an agent project in the current folder.
    static bool shouldPreferCurrentDirectory(const QString &currentDir);

    // The first candidate that exists and looks like an agent root.
    static QCoro::Task<std::optional<QString>> findBundledAgentDirectory();
    static std::optional<QString> findBundledAgentDirectorySync();

    // The program search path as the user's shell would see it: the process PATH, then the
    // machine and user registry values where there is a registry. Absolute, no duplicates.
    static QCoro::Task<QStringList> windowsEffectivePathDirectories();
    static QStringList effectivePathDirectoriesSync();

    // Node.js runtime installed on the machine, or none.
    static std::optional<QString> resolveWindowsNodeExecutable();
    static std::optional<QString> resolveSystemNodeExecutable() { return resolveWindowsNodeExecutable(); }
    // npm beside that runtime, or none.
    static std::optional<QString> resolveWindowsNpmCmd();

    // File names of the runtime, npm and packaged agent on this platform.
    static QString nodeExecutableName();
    static QString npmCommandName();
    static QString packagedAgentName();

    // The directories of a `reg query ... /v Path` output; empty when no Path line is found.
    static QStringList _parsePathValueFromRegStdout(const QString &output);
    // Replaces %NAME% by the variable NAME (or NAME in upper case); unknown names stay as written.
    static QString _expandWindowsPercents(const QString &text);

    // Tests point the install at a temporary folder; an empty text restores the real one.
    static void setExecutableDirectoryOverride(const QString &dir);

    // Whether the agent and Node may also come from a development checkout, the folders above the
    // working folder and the user's search path. Off in released builds: the app then runs only
    // what its install folder and the machine-wide Node locations hold, whatever the environment
    // says. Builds with the development switches (and debug builds) let VELTARO_DEV_AGENT_LOOKUP=1
    // (or 0) decide for one run; debug builds look there by default.
    static bool developmentLookup();
    // The decision itself, from the build's two settings and the variable's value.
    static bool developmentLookupFor(bool switchesHonoured, bool onByDefault, const QByteArray &environmentValue);
    // True in builds that honour the development switches.
    static bool developmentSwitchesHonoured();
    // Tests fix the answer; none returns to the build and environment.
    static void setDevelopmentLookupOverride(std::optional<bool> enabled);
    static std::optional<bool> developmentLookupOverrideForTests();
    // Machine-wide places a Node runtime is installed to, in the order they are tried: on Windows
    // the system's Program Files folders (not the environment's %ProgramFiles%).
    static QStringList machineNodeDirectories();
};
