// port_holder listen <port> | connect <port> | idle <any>
// Prints "READY <pid>" once it listens or is connected (idle: at once), then stays until killed. A
// stand-in for `sleep` that also runs on Windows.
// Started with any other arguments (a browser's), it is a browser that never comes up: it says
// nothing and ends after 20 s.
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (argc != 3 || (mode != "listen" && mode != "connect" && mode != "idle")) {
        QTimer::singleShot(20000, &app, &QCoreApplication::quit);
        return app.exec();
    }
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
