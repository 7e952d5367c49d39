#include "single_instance.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

#ifdef Q_OS_WIN
#include <QEvent>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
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

// Owned by this user and closed to everyone else, as the session's runtime folder is.
bool isPrivateFolder(const QString &folder)
{
    const QFileInfo info(folder);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    return info.isDir() && info.ownerId() == ::getuid() && !(info.permissions() & others);
}

QString fileIn(const QString &folder, const QString &name, QLatin1StringView suffix)
{
    return folder + QLatin1Char('/') + name + suffix;
}

} // namespace

QString SingleInstance::instanceFile(const QString &name, QLatin1StringView suffix)
{
    return fileIn(runtimeFolder(), name, suffix);
}

SingleInstance::Result SingleInstance::acquire()
{
    const QString folder = runtimeFolder();
    QDir().mkpath(folder);
    // A kernel lock on the file: it ends with the process however that ends, so the lock of one
    // that died is simply free, and taking it writes nothing that must reach the disk (a lock
    // file that must be synced costs a disk flush on every start where the folder is no tmpfs).
    // The file stays: removing it would let two starts lock two different files.
    const QByteArray path = QFile::encodeName(fileIn(folder, m_name, QLatin1StringView(".lock")));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::AlreadyRunning : Result::Failed;
    }
    m_lockFd = fd;
    // The owner's process id, for whoever looks; nothing reads it back.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0) {
        // Only a note: the lock holds without it.
    }
    m_server = new QLocalServer(this);
    // In a folder only this user can enter the socket needs no access options of its own; with
    // them Qt binds it in a temporary folder and moves it into place, a millisecond of file-system
    // work on every start.
    if (!isPrivateFolder(folder))
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString socket = fileIn(folder, m_name, QLatin1StringView(".socket"));
    QLocalServer::removeServer(socket); // a socket left behind by a crashed instance
    if (!m_server->listen(socket))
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
    socket.connectToServer(instanceFile(m_name, QLatin1StringView(".socket")));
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
    if (m_lockFd >= 0) {
        ::close(m_lockFd); // releases the lock
        m_lockFd = -1;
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
