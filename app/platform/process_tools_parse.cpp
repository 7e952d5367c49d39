#include "platform/process_tools.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace process_tools {
namespace {

std::vector<std::string> fields(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

bool allDigits(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

template<typename T>
void addUnique(std::vector<T> &list, T value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

} // namespace

std::vector<long> parseNetstatListeningPids(const std::string &output, int port)
{
    // Only the owners of the listening socket: a findstr on ":port" also matches clients connected
    // to the agent (foreign address) and other ports that merely start with the same digits.
    const std::string suffix = ":" + std::to_string(port);
    std::vector<long> pids;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = fields(line);
        if (f.size() < 5 || !allDigits(f.back()))
            continue;
        std::string proto = f[0];
        std::transform(proto.begin(), proto.end(), proto.begin(), [](unsigned char c) { return std::toupper(c); });
        const std::string &local = f[1];
        if (proto.rfind("TCP", 0) != 0 || f[3] != "LISTENING")
            continue;
        if (local.size() < suffix.size() || local.compare(local.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        addUnique(pids, std::strtol(f.back().c_str(), nullptr, 10));
    }
    return pids;
}

std::vector<unsigned long> parseProcNetTcpListeningInodes(const std::string &content, int port)
{
    constexpr const char *kListenState = "0A";
    std::vector<unsigned long> inodes;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const auto f = fields(line);
        if (f.size() < 10 || f[3] != kListenState)
            continue;
        const auto colon = f[1].rfind(':');
        if (colon == std::string::npos)
            continue;
        char *end = nullptr;
        const long localPort = std::strtol(f[1].c_str() + colon + 1, &end, 16);
        if (end == f[1].c_str() + colon + 1 || localPort != port || !allDigits(f[9]))
            continue;
        const unsigned long inode = std::strtoul(f[9].c_str(), nullptr, 10);
        if (inode != 0)
            addUnique(inodes, inode);
    }
    return inodes;
}

bool isSystemProcessId(long pid)
{
#ifdef _WIN32
    return pid <= 0 || pid == 4; // the idle process and System
#else
    return pid <= 1; // init
#endif
}

bool isSelfOrDescendant(long pid)
{
    const long self = currentProcessId();
    // A bounded walk: ids can be reused, so a chain is never trusted to end by itself.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == self)
            return true;
        const std::optional<long> parent = parentProcessId(pid);
        if (!parent || *parent == pid)
            return false;
        pid = *parent;
    }
    return false;
}

} // namespace process_tools
