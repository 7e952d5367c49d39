// port_holder listen <port> | connect <port>
// Prints "READY" once it listens or is connected, then stays until killed.
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QByteArray mode = argv[1];
    const quint16 port = static_cast<quint16>(QByteArray(argv[2]).toUInt());
    QTcpServer server;
    QTcpSocket socket;
    if (mode == "listen") {
        if (!server.listen(QHostAddress::LocalHost, port))
            return 1;
    } else {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return 1;
    }
    std::puts("READY");
    std::fflush(stdout);
    return app.exec();
}
