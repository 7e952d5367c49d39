#include "services/app_install_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString AppInstallPaths::executableDirectory()
{
    const QString exe = QCoreApplication::applicationFilePath();
    if (!exe.isEmpty()) {
        const QString resolved = QFileInfo(exe).canonicalFilePath();
        if (!resolved.isEmpty())
            return QFileInfo(resolved).absolutePath();
    }
    return QDir::currentPath();
}
