// The app's Win32 process tools against real processes, sockets, registry and system commands.
#include "harness.h"

#include "platform/process_tools.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>

using namespace wincheck;
namespace pt = process_tools;

namespace {

struct Winsock {
    Winsock()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

// The loopback address of either family with `port`; its length goes to `length`.
sockaddr_storage loopback(bool v6, int port, int *length)
{
    sockaddr_storage address{};
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(u_short(port));
        *length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(u_short(port));
        *length = sizeof *a;
    }
    return address;
}

// A listening socket on loopback, any free port; 0 on failure.
int listenOn(bool v6, SOCKET *out)
{
    const SOCKET s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return 0;
    int length = 0;
    sockaddr_storage address = loopback(v6, 0, &length);
    if (bind(s, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(s, 4) != 0
        || getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        closesocket(s);
        return 0;
    }
    *out = s;
    return ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                    : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

SOCKET connectTo(bool v6, int port)
{
    const SOCKET s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int length = 0;
    const sockaddr_storage address = loopback(v6, port, &length);
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool waitGone(DWORD pid, DWORD timeoutMs)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return true;
    const bool gone = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

void killQuietly(DWORD pid)
{
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(process, 9);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

bool waitNoListener(int port, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!pt::pidsListeningOnPort(port).empty()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(50);
    }
    return true;
}

} // namespace

// args: "v4" or "v6", then optionally "with-child". Prints "<port> <child pid or 0>" and waits.
WINCHECK_CHILD(L"listen")
{
    Winsock winsock;
    SOCKET s = INVALID_SOCKET;
    const int port = listenOn(!args.empty() && args[0] == L"v6", &s);
    if (!port)
        return 1;
    DWORD grandchild = 0;
    if (args.size() > 1 && args[1] == L"with-child") {
        ChildOptions options;
        options.pipes = false;
        // Never destroyed: its destructor would end the grandchild, which must outlive this
        // process unless the kill takes it along.
        static Child *child = new Child(L"sleep", {}, options);
        grandchild = child->pid();
    }
    std::printf("%d %lu\n", port, grandchild);
    std::fflush(stdout);
    Sleep(60000);
    return 0;
}

WINCHECK_CHILD(L"sleep")
{
    Sleep(60000);
    return 0;
}

// Stands in for where.exe, which wine has only as a stub that prints nothing: the files named by
// the arguments in the folders of this process's PATH, one full path a line.
WINCHECK_CHILD(L"where")
{
    const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(n, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
    bool found = false;
    for (const auto &name : args) {
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find(L';', start);
            if (end == std::wstring::npos)
                end = path.size();
            const std::wstring folder = path.substr(start, end - start);
            start = end + 1;
            if (folder.empty())
                continue;
            const std::wstring candidate = folder + L"\\" + name;
            const DWORD attributes = GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                std::printf("%s\r\n", narrow(candidate).c_str());
                found = true;
            }
        }
    }
    if (!found)
        std::fprintf(stderr, "INFO: Could not find files for the given pattern(s).\r\n");
    return found ? 0 : 1;
}

WINCHECK_CASE("process_tools: the port sweep finds a listener, not a client, and the kill ends it")
{
    Winsock winsock;
    for (const wchar_t *family : {L"v4", L"v6"}) {
        const bool v6 = std::wstring(family) == L"v6";
        const std::string label = narrow(family) + ": ";
        Child listener(L"listen", {family});
        REQUIRE(listener.started());
        const auto line = listener.readLine();
        REQUIRE(line.has_value());
        const int port = std::stoi(*line);
        const long pid = long(listener.pid());

        const std::vector<long> found = pt::pidsListeningOnPort(port);
        if (underWine()) {
            // wine keeps the socket in its server process and reports owner 0 for it.
            note(label + "wine's TCP table gives the listener's owner as " + show(found));
            if (found != std::vector<long>{pid} && found != std::vector<long>{0})
                fail(__FILE__, __LINE__, label + "listeners " + show(found));
        } else if (found != std::vector<long>{pid}) {
            fail(__FILE__, __LINE__, label + "listeners " + show(found) + ", expected {" + std::to_string(pid) + "}");
        }
        // A pid of 0 must never pass for one of ours.
        CHECK(!pt::isSelfOrDescendant(0));

        const SOCKET client = connectTo(v6, port);
        CHECK(client != INVALID_SOCKET);
        const std::vector<long> withClient = pt::pidsListeningOnPort(port);
        CHECK(std::find(withClient.begin(), withClient.end(), pt::currentProcessId()) == withClient.end());
        closesocket(client);

        CHECK_EQ(pt::parentProcessId(pid), std::optional<long>(pt::currentProcessId()));
        CHECK(pt::isSelfOrDescendant(pid));
        CHECK(pt::forceKill(pid, false));
        if (!listener.wait(15000).has_value())
            fail(__FILE__, __LINE__, label + "the listener outlived the kill");
        CHECK(waitNoListener(port, 15000));
    }
}

WINCHECK_CASE("process_tools: the kill's answer is the truth, with and without what the process started")
{
    struct Case {
        const char *name;
        long pid;
    };
    // Not the id of a process that just ended: wine hands a freed id to the next process at once,
    // which would be the taskkill started here.
    for (const Case &c : {Case{"pid 0", 0}, Case{"a negative pid", -5}, Case{"a pid no process has", 0x7FFFFFFC}})
        if (pt::forceKill(c.pid, false) || pt::forceKill(c.pid, true))
            fail(__FILE__, __LINE__, std::string("a kill of ") + c.name + " reported success");

    Child listener(L"listen", {L"v4", L"with-child"});
    REQUIRE(listener.started());
    const auto line = listener.readLine();
    REQUIRE(line.has_value());
    const DWORD grandchild = DWORD(std::stoul(line->substr(line->find(' ') + 1)));
    REQUIRE(grandchild != 0);

    const bool killed = pt::forceKill(long(listener.pid()), true);
    const bool listenerGone = listener.wait(5000).has_value();
    CHECK_EQ(killed, listenerGone);
    if (underWine()) {
        // wine's taskkill knows no /T: it refuses the whole command.
        note("a kill with children under wine: reported " + std::string(killed ? "success" : "failure"));
    } else {
        CHECK(killed);
        CHECK(waitGone(grandchild, 15000));
    }
    killQuietly(grandchild);
}

WINCHECK_CASE("process_tools: reg query output of the user's Path, and nothing for a missing value")
{
    const std::wstring value = option(L"--reg-path-value").value_or(L"C:\\Veltaro Tools\\bin;;  C:\\tools\\node  ;");
    ScopedRegistryValue path(HKEY_CURRENT_USER, L"Environment", L"Path");
    struct Case {
        const char *name;
        DWORD type;
        std::wstring value;
        std::string line;
    };
    const Case cases[] = {
        {"expandable", REG_EXPAND_SZ, value, "    Path    REG_EXPAND_SZ    " + narrow(value)},
        {"plain", REG_SZ, L"%SystemRoot%\\plain;D:\\x", "    Path    REG_SZ    %SystemRoot%\\plain;D:\\x"},
    };
    for (const Case &c : cases) {
        REQUIRE(path.setString(c.value, c.type));
        const std::vector<std::string> outputs = pt::registryPathQueryOutputs();
        if (outputs.size() != 2) {
            fail(__FILE__, __LINE__, std::string(c.name) + ": outputs " + show(outputs));
            continue;
        }
        CHECK(outputs[0].find("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment")
              != std::string::npos);
        const auto lines = splitLines(outputs[1]);
        CHECK(std::find(lines.begin(), lines.end(), "HKEY_CURRENT_USER\\Environment") != lines.end());
        if (std::find(lines.begin(), lines.end(), c.line) == lines.end())
            fail(__FILE__, __LINE__, std::string(c.name) + ": no line " + show(c.line) + " in " + show(outputs[1]));
        if (c.type == REG_EXPAND_SZ)
            if (const auto file = option(L"--reg-output"))
                CHECK(writeFile(*file, outputs[1]));
    }

    // reg fails for the missing value; only the machine's output is left.
    REQUIRE(path.remove());
    const std::vector<std::string> outputs = pt::registryPathQueryOutputs();
    REQUIRE(outputs.size() == 1);
    CHECK(outputs[0].find("HKEY_LOCAL_MACHINE") != std::string::npos);
}

WINCHECK_CASE("process_tools: the Node lookup finds node.exe in the given folders, else on the PATH")
{
    const std::wstring empty = newFolder(L"path without node");
    const std::wstring withNode = newFolder(L"path with node");
    const std::wstring node = withNode + L"\\node.exe";
    REQUIRE(writeFile(node, "MZ"));

    // The lookup asks where.exe from the system folder only (never one the environment points at),
    // and wine's where.exe prints nothing: there, every lookup finds nothing; Windows finds node.exe.
    const bool whereAnswers = !underWine();
    if (!whereAnswers)
        note("wine's where.exe prints nothing, and only the system folder's is asked: nothing is found");

    struct Case {
        const char *name;
        std::vector<std::string> folders;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"second of two folders", {narrow(empty), narrow(withNode)},
         whereAnswers ? std::optional<std::string>(narrow(node)) : std::nullopt},
        {"only a folder without it", {narrow(empty)}, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto found = pt::locateExecutable("node.exe", c.folders);
        if (found != c.found)
            fail(__FILE__, __LINE__, std::string(c.name) + ": " + show(found) + ", expected " + show(c.found));
    }
    CHECK_EQ(pt::locateExecutable("veltaro-no-such-tool.exe", {narrow(withNode)}), std::optional<std::string>());

    // No folders given: the process PATH.
    const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring oldPath(n, L'\0');
    oldPath.resize(GetEnvironmentVariableW(L"PATH", oldPath.data(), n));
    ScopedEnvironment path(L"PATH", empty + L";" + withNode + L";" + oldPath);
    CHECK_EQ(pt::locateExecutable("node.exe", {}),
             whereAnswers ? std::optional<std::string>(narrow(node)) : std::optional<std::string>());
    // A where.exe the environment's WINDIR points at is never asked.
    const std::wstring windows = newFolder(L"windows");
    CreateDirectoryW((windows + L"\\System32").c_str(), nullptr);
    REQUIRE(CopyFileW(selfPath().c_str(), (windows + L"\\System32\\where.exe").c_str(), FALSE));
    ScopedEnvironment windir(L"WINDIR", windows);
    CHECK_EQ(pt::locateExecutable("node.exe", {}),
             whereAnswers ? std::optional<std::string>(narrow(node)) : std::optional<std::string>());
}
