#ifndef _WIN32

#include "platform/process_tools.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace process_tools {
namespace {

std::string readWhole(const char *path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool isExecutableFile(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

long currentProcessId()
{
    return static_cast<long>(::getpid());
}

std::optional<CommandResult> runCommand(const std::string &program, const std::vector<std::string> &args,
                                        std::chrono::milliseconds limit)
{
    constexpr size_t kOutputCap = 1024 * 1024;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    // Closed by a successful exec; a failed one writes to it.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {fds[0], fds[1], started[0], started[1]})
            ::close(fd);
        return std::nullopt;
    }
    if (pid == 0) {
        // Its own group, so that what it starts goes with it when it is killed.
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(program.c_str(), argv.data());
        const char failed = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(started[1], &failed, 1);
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(started[1]);
    char failed = 0;
    ssize_t got = 0;
    do
        got = ::read(started[0], &failed, 1);
    while (got < 0 && errno == EINTR);
    ::close(started[0]);
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    int status = 0;
    bool exited = false;
    bool open = true;
    char buffer[4096];
    for (;;) {
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        if (open) {
            pollfd readable{fds[0], POLLIN, 0};
            // Once it has ended, only what is already in the pipe is taken.
            if (::poll(&readable, 1, exited ? 0 : 10) > 0) {
                const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
                if (got > 0) {
                    if (output.size() < kOutputCap)
                        output.append(buffer, std::min(size_t(got), kOutputCap - output.size()));
                    continue;
                }
                if (got == 0 || errno != EINTR)
                    open = false;
            } else if (exited) {
                break;
            }
        } else if (!exited) {
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        if (exited && !open)
            break;
        if (!exited && std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(fds[0]);
            return std::nullopt;
        }
    }
    ::close(fds[0]);
    if (!WIFEXITED(status))
        return std::nullopt;
    return CommandResult{WEXITSTATUS(status), output};
}

std::optional<long> parentProcessId(long pid)
{
    const std::string stat = readWhole(("/proc/" + std::to_string(pid) + "/stat").c_str());
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent))
        return std::nullopt;
    return parent;
}

std::vector<long> pidsListeningOnPort(int port)
{
    std::vector<unsigned long> inodes = parseProcNetTcpListeningInodes(readWhole("/proc/net/tcp"), port);
    for (unsigned long inode : parseProcNetTcpListeningInodes(readWhole("/proc/net/tcp6"), port))
        if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end())
            inodes.push_back(inode);
    std::vector<long> pids;
    if (inodes.empty())
        return pids;

    std::vector<unsigned long> owned;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return {0};
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue; // gone, or not ours to look at
        bool holds = false;
        while (dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            char target[128];
            const std::string link = fdDir + "/" + fd->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1
                && std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) {
                holds = true;
                if (std::find(owned.begin(), owned.end(), inode) == owned.end())
                    owned.push_back(inode);
            }
        }
        ::closedir(fds);
        if (holds)
            pids.push_back(pid);
    }
    ::closedir(proc);
    // A listener whose holder cannot be seen (another user's process, a socket in flight between
    // processes) is somebody, not nobody.
    if (owned.size() < inodes.size())
        pids.push_back(0);
    return pids;
}

bool forceKill(long pid, bool withChildren)
{
    if (isSystemProcessId(pid))
        return false;
    const pid_t p = static_cast<pid_t>(pid);
    if (withChildren && ::getpgid(p) == p && p != ::getpgrp())
        return ::kill(-p, SIGKILL) == 0 || errno == ESRCH;
    return ::kill(p, SIGKILL) == 0 || errno == ESRCH;
}

std::vector<std::string> registryPathQueryOutputs()
{
    return {};
}

std::optional<std::string> locateExecutable(const std::string &name, const std::vector<std::string> &pathDirs)
{
    std::vector<std::string> dirs = pathDirs;
    if (dirs.empty()) {
        const char *path = std::getenv("PATH");
        std::istringstream in(path ? path : "");
        std::string part;
        while (std::getline(in, part, ':'))
            if (!part.empty())
                dirs.push_back(part);
    }
    for (const std::string &dir : dirs) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace process_tools

#endif
