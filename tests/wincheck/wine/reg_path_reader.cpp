// Prints the folders the app takes from a saved `reg query ... /v Path` output, one a line, so
// that output captured under wine goes through the app's own reading.
#include "services/app_install_paths.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    for (const QString &dir : AppInstallPaths::_parsePathValueFromRegStdout(QString::fromUtf8(file.readAll())))
        std::printf("%s\n", dir.toUtf8().constData());
    return 0;
}
