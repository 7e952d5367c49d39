#include "platform/file_sync.h"

#include <QFile>
#include <QFileDevice>
#include <QString>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

bool syncToDisk(QFileDevice &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
#ifdef Q_OS_WIN
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

bool restrictToOwner(const QString &path, bool isDirectory)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    Q_UNUSED(isDirectory);
    return true; // the per-user profile folder is already private
#else
    return ::chmod(QFile::encodeName(path).constData(), isDirectory ? 0700 : 0600) == 0;
#endif
}

} // namespace platform
