#pragma once

// A file's POSIX permission bits, or none on Windows, which has no such modes (there the user's
// profile folder's ACL is what keeps other users out). Tests check the mode only where it exists.

#include <QFile>
#include <QString>

#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

inline std::optional<unsigned> posixMode(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return std::nullopt;
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0u;
    return unsigned(st.st_mode & 0777);
#endif
}

// Checks `path`'s mode where the system has modes.
#define EXPECT_POSIX_MODE(path, mode)                                                              \
    do {                                                                                           \
        if (const std::optional<unsigned> actualMode_ = posixMode(path))                           \
            EXPECT_EQ(*actualMode_, unsigned(mode)) << (path).toStdString();                      \
    } while (false)
