#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// A C library the app module opens on first use instead of having the loader map it with the
// module: the module's entry points of the same names forward to it. Opening takes milliseconds
// (symbol look-ups across every library already in the process); on first use it happens on the
// pool thread that opens the stores, beside the sign-in screen's set-up instead of before it.
class LazyLibrary {
public:
    // `fileName` as the platform's loader looks it up; `symbols` and `entries` are `count` long.
    LazyLibrary(const char *fileName, const char *const *symbols, void **entries, std::size_t count);

    // Opens the library and fills every slot, once, on whichever thread asks first; the others
    // wait. False when the library or one of its functions is missing: then every slot is null.
    bool open();
    // Why open() failed ("Cannot load <file>: <reason>"); empty while it has not.
    const std::string &failure() const { return m_failure; }
    const char *fileName() const { return m_fileName; }

private:
    void load();

    const char *m_fileName;
    const char *const *m_symbols;
    void **m_entries;
    std::size_t m_count;
    std::once_flag m_once;
    bool m_open = false;
    std::string m_failure;
};

// Inside an unnamed namespace: the table behind one library's entry points, from an X-macro list
// of its function names: an index per function, their names, the entries and `library()`.
// VELTARO_REAL(name) is then the library's own function.
#define VELTARO_LAZY_INDEX(name) Index_##name,
#define VELTARO_LAZY_NAME(name) #name,
#define VELTARO_LAZY_LIBRARY(FUNCTIONS, FILE_NAME)                                                                     \
    enum Index { FUNCTIONS(VELTARO_LAZY_INDEX) kCount };                                                               \
    const char *const kNames[] = {FUNCTIONS(VELTARO_LAZY_NAME)};                                                       \
    void *g_entries[kCount];                                                                                           \
    LazyLibrary &library()                                                                                             \
    {                                                                                                                  \
        static LazyLibrary instance(FILE_NAME, kNames, g_entries, kCount);                                             \
        return instance;                                                                                               \
    }
#define VELTARO_REAL(name) reinterpret_cast<decltype(&::name)>(g_entries[Index_##name])
