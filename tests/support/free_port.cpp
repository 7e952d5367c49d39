#include "support/free_port.h"

#include <QFile>
#include <QTcpServer>

#include <random>

namespace {

// The low end of the system's range for outgoing ports; Linux's default where it cannot be read.
int outgoingRangeStart()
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

} // namespace

int freePort()
{
    // Above the agent's fixed port, which the whole-program journeys use beside these tests.
    constexpr int lowest = 20000;
    const int highest = outgoingRangeStart() - 1;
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
