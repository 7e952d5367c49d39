#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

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

    // Tests point the install at a temporary folder; an empty text restores the real one.
    static void setExecutableDirectoryOverride(const QString &dir);
};
