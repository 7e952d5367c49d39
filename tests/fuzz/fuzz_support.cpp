// The fuzz target exercises readers only; the agent folder lookup (and the process tools behind
// it) stays out of the build.
#include "services/app_install_paths.h"

QString AppInstallPaths::executableDirectory()
{
    return QStringLiteral(".");
}

QStringList AppInstallPaths::agentDirectoryCandidatePaths()
{
    return {};
}
