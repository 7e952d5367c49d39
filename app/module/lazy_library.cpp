#include "module/lazy_library.h"

#include "utils/startup_log.h"

#include <QString>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
std::string lastError()
{
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return message.toStdString();
}
#endif

} // namespace

LazyLibrary::LazyLibrary(const char *fileName, const char *const *symbols, void **entries, std::size_t count)
    : m_fileName(fileName), m_symbols(symbols), m_entries(entries), m_count(count)
{
}

bool LazyLibrary::open()
{
    std::call_once(m_once, [this] { load(); });
    return m_open;
}

void LazyLibrary::load()
{
#ifdef _WIN32
    // The same search as for the module's own imports: the program's folder first.
    HMODULE handle = LoadLibraryA(m_fileName);
    auto lookUp = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(handle, name)); };
#else
    void *handle = dlopen(m_fileName, RTLD_NOW | RTLD_LOCAL);
    auto lookUp = [&](const char *name) { return dlsym(handle, name); };
#endif
    if (!handle) {
#ifdef _WIN32
        m_failure = std::string("Cannot load ") + m_fileName + ": " + lastError();
#else
        const char *reason = dlerror();
        m_failure = std::string("Cannot load ") + m_fileName + ": " + (reason ? reason : "unknown error");
#endif
    } else {
        for (std::size_t i = 0; i < m_count && m_failure.empty(); ++i) {
            m_entries[i] = lookUp(m_symbols[i]);
            if (!m_entries[i])
                m_failure = std::string("Cannot load ") + m_fileName + ": it has no " + m_symbols[i];
        }
    }
    if (!m_failure.empty()) {
        // Half a library is no library: every entry point reports the failure instead.
        for (std::size_t i = 0; i < m_count; ++i)
            m_entries[i] = nullptr;
        startup_log::post(QStringLiteral("NativeLibrary"), QString::fromStdString(m_failure));
        return;
    }
    // Never closed: the library stays for the life of the process, as a linked one would.
    m_open = true;
}
