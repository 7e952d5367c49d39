#pragma once

// Process and port facilities the agent launcher needs, without Qt, so the Windows side can be
// compile-checked by a cross compiler that has no Qt.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace process_tools {

long currentProcessId();

// Ids of the processes holding a listening TCP socket (IPv4 or IPv6) on `port`. Processes that
// merely connect to the port are not included. May include our own id; callers filter it. 0 stands
// for a listener whose owner the system does not name (wine names none) or that could not be
// looked up: empty means nobody listens.
std::vector<long> pidsListeningOnPort(int port);

// The parent of `pid`, or none when the process is gone or cannot be looked at.
std::optional<long> parentProcessId(long pid);

// True when `pid` is this process or one it started, directly or through others.
bool isSelfOrDescendant(long pid);

// Ids a sweep must never kill: the system's own processes, and 0, which is also what some
// systems report for a listener whose owner they cannot name.
bool isSystemProcessId(long pid);

// Kills at once, without a chance to clean up. With `withChildren`, what the process started goes
// too (its process group where it leads one, its tree on Windows). False when the kill failed or
// `pid` is a system id.
bool forceKill(long pid, bool withChildren);

// Raw outputs of the registry queries for the machine and the user `Path` values, machine first;
// a query that fails contributes nothing. Always empty where there is no registry.
std::vector<std::string> registryPathQueryOutputs();

// Asks the system where `name` is, searching `pathDirs` (the process PATH when empty). The first
// existing file, or none.
std::optional<std::string> locateExecutable(const std::string &name, const std::vector<std::string> &pathDirs);

struct CommandResult {
    int exitCode = 1;
    std::string output; // standard output and error together
};

// Runs `program` (a full path, no shell, no window) with `args` and collects what it prints. None
// when it could not start, or had not ended within `limit`: it is then killed, so a hung system
// tool holds the calling thread no longer than that. Output past 1 MiB is dropped, and output is
// read only while the program runs (a grandchild keeping the pipe open does not hold us).
std::optional<CommandResult> runCommand(const std::string &program, const std::vector<std::string> &args,
                                        std::chrono::milliseconds limit);

// Parsers, pure so they are checked on every platform.

// `netstat -ano` lines: the pids of TCP sockets in LISTENING state whose local address ends in
// ":<port>". Lines whose last field is not a number are skipped.
std::vector<long> parseNetstatListeningPids(const std::string &output, int port);

// `/proc/net/tcp` or `tcp6` content: the socket inodes in LISTEN state on local `port`.
std::vector<unsigned long> parseProcNetTcpListeningInodes(const std::string &content, int port);

} // namespace process_tools
