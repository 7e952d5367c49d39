#pragma once

// A loopback port nobody listens on right now, taken from below the range the system hands out
// for outgoing connections. A port inside that range with no listener can be chosen as a
// connection's own source port, and the connection then reaches itself (TCP simultaneous open):
// a test polling an agent that has just stopped would wait on its own request forever.
// Header-only: the benchmarks use it without the test library.

#include <QFile>
#include <QTcpServer>

#include <random>

namespace free_port_detail {

// The low end of the system's range for outgoing ports; Linux's default where it cannot be read.
inline int outgoingRangeStart()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low = QString::fromLatin1(file.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
        if (ok && low > 0)
            return low;
    }
    return 32768;
}

} // namespace free_port_detail

inline int freePort()
{
    // Above the agent's fixed port, which the whole-program journeys use beside these tests.
    constexpr int lowest = 20000;
    const int highest = free_port_detail::outgoingRangeStart() - 1;
    if (highest > lowest) {
        static std::mt19937 pick{std::random_device{}()};
        std::uniform_int_distribution<int> ports(lowest, highest);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int port = ports(pick);
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, quint16(port)))
                return port;
        }
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
