// The SQLite functions the stores call, opened with the library on first use (lazy_library.h).
// Without the library each reports a failure the stores already handle: a store that cannot open.
#include "module/lazy_library.h"

#include <sqlite3.h>

namespace {

#define VELTARO_SQLITE_FUNCTIONS(X)                                                                                    \
    X(sqlite3_bind_blob)                                                                                               \
    X(sqlite3_bind_text)                                                                                               \
    X(sqlite3_busy_timeout)                                                                                            \
    X(sqlite3_close)                                                                                                   \
    X(sqlite3_column_blob)                                                                                             \
    X(sqlite3_column_bytes)                                                                                            \
    X(sqlite3_column_int)                                                                                              \
    X(sqlite3_errmsg)                                                                                                  \
    X(sqlite3_errstr)                                                                                                  \
    X(sqlite3_exec)                                                                                                    \
    X(sqlite3_finalize)                                                                                                \
    X(sqlite3_open_v2)                                                                                                 \
    X(sqlite3_prepare_v2)                                                                                              \
    X(sqlite3_step)

VELTARO_LAZY_LIBRARY(VELTARO_SQLITE_FUNCTIONS, VELTARO_SQLITE_LIBRARY_FILE)

} // namespace

extern "C" {

int sqlite3_open_v2(const char *filename, sqlite3 **db, int flags, const char *vfs)
{
    if (!library().open()) {
        if (db)
            *db = nullptr;
        return SQLITE_CANTOPEN;
    }
    return VELTARO_REAL(sqlite3_open_v2)(filename, db, flags, vfs);
}

const char *sqlite3_errmsg(sqlite3 *db)
{
    // Asked for when the open failed, with no connection: the loader's reason is the message.
    if (!library().open())
        return library().failure().c_str();
    return VELTARO_REAL(sqlite3_errmsg)(db);
}

const char *sqlite3_errstr(int code)
{
    if (!library().open())
        return library().failure().c_str();
    return VELTARO_REAL(sqlite3_errstr)(code);
}

int sqlite3_close(sqlite3 *db)
{
    // Without the library no connection exists to close.
    return library().open() ? VELTARO_REAL(sqlite3_close)(db) : SQLITE_OK;
}

int sqlite3_finalize(sqlite3_stmt *statement)
{
    return library().open() ? VELTARO_REAL(sqlite3_finalize)(statement) : SQLITE_OK;
}

int sqlite3_busy_timeout(sqlite3 *db, int ms)
{
    return library().open() ? VELTARO_REAL(sqlite3_busy_timeout)(db, ms) : SQLITE_MISUSE;
}

int sqlite3_exec(sqlite3 *db, const char *sql, int (*callback)(void *, int, char **, char **), void *context,
                 char **error)
{
    if (!library().open()) {
        if (error)
            *error = nullptr;
        return SQLITE_MISUSE;
    }
    return VELTARO_REAL(sqlite3_exec)(db, sql, callback, context, error);
}

int sqlite3_prepare_v2(sqlite3 *db, const char *sql, int bytes, sqlite3_stmt **statement, const char **tail)
{
    if (!library().open()) {
        if (statement)
            *statement = nullptr;
        return SQLITE_MISUSE;
    }
    return VELTARO_REAL(sqlite3_prepare_v2)(db, sql, bytes, statement, tail);
}

int sqlite3_bind_blob(sqlite3_stmt *statement, int index, const void *value, int bytes, void (*destructor)(void *))
{
    return library().open() ? VELTARO_REAL(sqlite3_bind_blob)(statement, index, value, bytes, destructor)
                            : SQLITE_MISUSE;
}

int sqlite3_bind_text(sqlite3_stmt *statement, int index, const char *value, int bytes, void (*destructor)(void *))
{
    return library().open() ? VELTARO_REAL(sqlite3_bind_text)(statement, index, value, bytes, destructor)
                            : SQLITE_MISUSE;
}

int sqlite3_step(sqlite3_stmt *statement)
{
    return library().open() ? VELTARO_REAL(sqlite3_step)(statement) : SQLITE_MISUSE;
}

const void *sqlite3_column_blob(sqlite3_stmt *statement, int column)
{
    return library().open() ? VELTARO_REAL(sqlite3_column_blob)(statement, column) : nullptr;
}

int sqlite3_column_bytes(sqlite3_stmt *statement, int column)
{
    return library().open() ? VELTARO_REAL(sqlite3_column_bytes)(statement, column) : 0;
}

int sqlite3_column_int(sqlite3_stmt *statement, int column)
{
    return library().open() ? VELTARO_REAL(sqlite3_column_int)(statement, column) : 0;
}

} // extern "C"
