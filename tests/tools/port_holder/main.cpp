// port_holder listen <port> | connect <port> | idle <any>
// Prints "READY <pid>" once it listens or is connected (idle: at once), then stays until killed. A
// stand-in for `sleep` that also runs on Windows.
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
    } else if (mode == "connect") {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return 1;
    }
    // The id too: started through a shell, the holder is not the process its parent knows.
    std::printf("READY %lld\n", static_cast<long long>(QCoreApplication::applicationPid()));
    std::fflush(stdout);
    return app.exec();
}
