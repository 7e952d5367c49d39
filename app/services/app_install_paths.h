#pragma once

#include <QString>

// Where the installed program and its parts are.
class AppInstallPaths {
public:
    // Folder of the running executable with symbolic links resolved; the current folder when unknown.
    static QString executableDirectory();
};
