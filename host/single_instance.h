#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

// One instance per user session. A second start asks the first to bring its window forward and
// then leaves. Windows: a session-local named mutex; POSIX: a lock file and a local socket in the
// user's runtime folder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    // `name` is "Quorvex.Installation.SingleInstance" in the product; tests pass their own.
    explicit SingleInstance(QString name, QObject *parent = nullptr);
    ~SingleInstance() override;

    Result acquire();
    // In the second instance: raise, restore and alert the first instance's window.
    void activateRunningInstance();
    // In the first instance: the window to bring forward when another start asks.
    void setWindow(QWidget *window) { m_window = window; }
    void release();

signals:
    void activationRequested();

private:
    void raiseWindow();

    QString m_name;
    QWidget *m_window = nullptr;
#ifndef Q_OS_WIN
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
#else
    void *m_mutex = nullptr;
#endif
};
