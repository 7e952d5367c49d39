#ifndef _WIN32

#include "platform/process_tools.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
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
