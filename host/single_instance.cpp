#include "single_instance.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QWidget>

#ifdef Q_OS_WIN
#include <QEvent>
#endif

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() { release(); }

#ifndef Q_OS_WIN

namespace {

QString runtimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

} // namespace

SingleInstance::Result SingleInstance::acquire()
{
    const QString folder = runtimeFolder();
    QDir().mkpath(folder);
    m_lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + m_name + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // a lock whose owner died is taken over, never waited out
    if (!m_lock->tryLock(0)) {
        const auto error = m_lock->error();
        m_lock.reset();
        return error == QLockFile::LockFailedError ? Result::AlreadyRunning : Result::Failed;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_name); // a socket left behind by a crashed instance
    if (!m_server->listen(m_name))
        return Result::Acquired; // activation from a second start is a nicety; the lock is what counts
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->readAll().contains("activate")) {
                    raiseWindow();
                    emit activationRequested();
                }
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return Result::Acquired;
}

void SingleInstance::activateRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(1000))
        return;
    socket.write("activate\n");
    socket.waitForBytesWritten(1000);
    socket.waitForDisconnected(1000);
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

#else

SingleInstance::Result SingleInstance::acquire()
{
    const std::wstring name = L"Local\\" + m_name.toStdWString();
    switch (win_single_instance::acquire(name, &m_lock)) {
    case win_single_instance::Outcome::Acquired: return Result::Acquired;
    case win_single_instance::Outcome::AlreadyRunning: return Result::AlreadyRunning;
    default: return Result::Failed;
    }
}

void SingleInstance::activateRunningInstance()
{
    win_single_instance::activateRunningInstance(L"Local\\" + m_name.toStdWString());
}

void SingleInstance::setWindow(QWidget *window)
{
    if (m_published)
        m_published->removeEventFilter(this);
    m_window = window;
    m_published = window;
    if (!window || !m_lock.mutex)
        return;
    // A later start finds the window through the lock, by its native handle, which Qt may
    // replace while the window lives.
    window->installEventFilter(this);
    win_single_instance::setWindow(&m_lock, reinterpret_cast<void *>(window->winId()));
}

bool SingleInstance::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_published && event->type() == QEvent::WinIdChange && m_published->internalWinId())
        win_single_instance::setWindow(&m_lock, reinterpret_cast<void *>(m_published->internalWinId()));
    return QObject::eventFilter(watched, event);
}

void SingleInstance::release()
{
    if (m_published)
        m_published->removeEventFilter(this);
    m_published = nullptr;
    win_single_instance::release(&m_lock);
}

#endif

void SingleInstance::raiseWindow()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    QApplication::alert(m_window, 0);
}
