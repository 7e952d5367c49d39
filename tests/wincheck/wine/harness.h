#pragma once

// A small test runner for the Win32 code, built with mingw-w64 and run under wine (or Windows).
// Cases register themselves; so do the child modes the cases start this program in.

#include <winsock2.h> // before windows.h, which would bring the old winsock
#include <windows.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace wincheck {

using CaseFunction = void (*)();
using ChildFunction = int (*)(const std::vector<std::wstring> &args);

struct CaseRegistrar {
    CaseRegistrar(const char *name, CaseFunction run);
};
struct ChildRegistrar {
    ChildRegistrar(const wchar_t *mode, ChildFunction run);
};

#define WINCHECK_JOIN2(a, b) a##b
#define WINCHECK_JOIN(a, b) WINCHECK_JOIN2(a, b)
#define WINCHECK_CASE(name)                                                                              \
    static void WINCHECK_JOIN(case_, __LINE__)();                                                        \
    static const ::wincheck::CaseRegistrar WINCHECK_JOIN(case_registrar_, __LINE__)(name,                \
                                                                                   &WINCHECK_JOIN(case_, __LINE__)); \
    static void WINCHECK_JOIN(case_, __LINE__)()
#define WINCHECK_CHILD(mode)                                                                             \
    static int WINCHECK_JOIN(child_, __LINE__)(const std::vector<std::wstring> &args);                   \
    static const ::wincheck::ChildRegistrar WINCHECK_JOIN(child_registrar_, __LINE__)(                   \
        mode, &WINCHECK_JOIN(child_, __LINE__));                                                         \
    static int WINCHECK_JOIN(child_, __LINE__)([[maybe_unused]] const std::vector<std::wstring> &args)

// Records a failure of the running case and goes on with it.
void fail(const char *file, int line, const std::string &message);
// A line of explanation printed with the case (where wine differs from Windows, say).
void note(const std::string &message);

template<typename T>
std::string show(const T &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}
std::string show(const std::wstring &value);
std::string show(const std::string &value);
std::string show(const char *value);
template<typename T>
std::string show(const std::optional<T> &value)
{
    return value ? show(*value) : std::string("(none)");
}
template<typename T>
std::string show(const std::vector<T> &values)
{
    std::string out = "{";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + show(values[i]);
    return out + "}";
}

#define CHECK(cond)                                                                                      \
    do {                                                                                                 \
        if (!(cond))                                                                                     \
            ::wincheck::fail(__FILE__, __LINE__, "CHECK(" #cond ")");                                    \
    } while (0)
#define CHECK_EQ(actual, expected)                                                                       \
    do {                                                                                                 \
        const auto &wincheck_a = (actual);                                                               \
        const auto &wincheck_e = (expected);                                                             \
        if (!(wincheck_a == wincheck_e))                                                                 \
            ::wincheck::fail(__FILE__, __LINE__,                                                         \
                             #actual " is " + ::wincheck::show(wincheck_a) + ", expected "               \
                                 + ::wincheck::show(wincheck_e));                                        \
    } while (0)
// Stops the case: what follows depends on it.
#define REQUIRE(cond)                                                                                    \
    do {                                                                                                 \
        if (!(cond)) {                                                                                   \
            ::wincheck::fail(__FILE__, __LINE__, "REQUIRE(" #cond ")");                                  \
            return;                                                                                      \
        }                                                                                                \
    } while (0)

// Text helpers.
std::string narrow(const std::wstring &text);
std::wstring widen(const std::string &text);
std::vector<std::string> splitLines(const std::string &text); // on "\r\n" or "\n"

// True under wine: some system tools and tables differ from Windows there.
bool underWine();

// Files and folders, all below one folder of this run that is removed at the end.
std::wstring runFolder();
std::wstring newFolder(const std::wstring &name); // a fresh folder below runFolder()
bool writeFile(const std::wstring &path, const std::string &bytes);
std::optional<std::string> readFile(const std::wstring &path);
bool isFolder(const std::wstring &path);
bool removeTree(const std::wstring &path);
std::wstring selfPath();

// A child process of this program (or of a copy of it), its standard streams on pipes unless
// the options say otherwise. Killed when the object goes.
struct ChildOptions {
    std::wstring program;          // default: this program
    std::wstring workingFolder;    // default: inherited
    bool detached = false;         // no console at all (DETACHED_PROCESS)
    bool pipes = true;             // standard input and output on pipes to us
};

class Child {
public:
    Child() = default;
    Child(const std::wstring &mode, const std::vector<std::wstring> &args, const ChildOptions &options = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return m_process != nullptr; }
    DWORD pid() const { return m_pid; }
    HANDLE handle() const { return m_process; }
    // The next output line (without its line end), or none after `timeoutMs` or at the end.
    std::optional<std::string> readLine(DWORD timeoutMs = 20000);
    // Everything up to the end of the output.
    std::string readAll(DWORD timeoutMs = 20000);
    bool send(const std::string &line);
    // The exit code, or none when it is still running after `timeoutMs`.
    std::optional<DWORD> wait(DWORD timeoutMs = 20000);
    bool running() const;

private:
    bool fill(DWORD timeoutMs);

    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
    HANDLE m_in = nullptr;
    HANDLE m_out = nullptr;
    std::string m_buffer;
    bool m_ended = false;
};

// Sets a registry value for the length of a case and puts back what was there.
class ScopedRegistryValue {
public:
    ScopedRegistryValue(HKEY root, const std::wstring &key, const std::wstring &name);
    ~ScopedRegistryValue();
    bool setDword(DWORD value);
    bool setString(const std::wstring &value, DWORD type = REG_SZ);
    bool remove();

private:
    HKEY m_root;
    std::wstring m_key;
    std::wstring m_name;
    bool m_keyExisted = false;
    bool m_valueExisted = false;
    DWORD m_type = 0;
    std::vector<BYTE> m_data;
};

// Sets an environment variable of this process for the length of a case.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::wstring &name, const std::optional<std::wstring> &value);
    ~ScopedEnvironment();

private:
    std::wstring m_name;
    std::optional<std::wstring> m_old;
};

// Options given on the command line, "--name value".
std::optional<std::wstring> option(const std::wstring &name);

} // namespace wincheck
