#pragma once

// Reads a native startup log: "[YYYY-MM-DD HH:MM:SS.mmm] message" lines, each ended by CRLF.
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace wincheck {

struct LogLines {
    std::vector<std::string> stamps;   // "YYYY-MM-DD HH:MM:SS.mmm", comparable as text
    std::vector<std::string> messages;
};

// None when any line breaks the shape (a bare LF, a missing CRLF at the end, a bad stamp).
inline std::optional<LogLines> parseLogLines(const std::string &bytes)
{
    static const char kShape[] = "[dddd-dd-dd dd:dd:dd.ddd] ";
    constexpr size_t kPrefix = sizeof kShape - 1;
    LogLines out;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string line = bytes.substr(start, end - start);
        if (line.size() < kPrefix || line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
            return std::nullopt;
        for (size_t i = 0; i < kPrefix; ++i) {
            const bool ok = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == kShape[i];
            if (!ok)
                return std::nullopt;
        }
        const int month = std::stoi(line.substr(6, 2));
        const int day = std::stoi(line.substr(9, 2));
        const int hour = std::stoi(line.substr(12, 2));
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23)
            return std::nullopt;
        out.stamps.push_back(line.substr(1, kPrefix - 3));
        out.messages.push_back(line.substr(kPrefix));
        start = end + 2;
    }
    return out;
}

} // namespace wincheck
