#pragma once

#include <QObject>
#include <QString>

#include <memory>

#ifdef Q_OS_WIN
#include "platform/win/single_instance_win.h"

#include <QPointer>
#endif

class QLocalServer;
class QWidget;

// One instance per user session. A second start asks the first to bring its window forward and
// then leaves. Windows: a session-local named mutex; POSIX: a locked file and a local socket in the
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
#ifndef Q_OS_WIN
    void setWindow(QWidget *window) { m_window = window; }
#else
    void setWindow(QWidget *window);
#endif
    void release();
#ifndef Q_OS_WIN
    // Where the instance `name` keeps its lock (".lock") and its activation socket (".socket").
    static QString instanceFile(const QString &name, QLatin1StringView suffix);
#endif

signals:
    void activationRequested();

private:
    void raiseWindow();

    QString m_name;
    QWidget *m_window = nullptr;
#ifndef Q_OS_WIN
    int m_lockFd = -1; // the lock file, held locked while open
    QLocalServer *m_server = nullptr;
#else
    bool eventFilter(QObject *watched, QEvent *event) override;

    win_single_instance::Lock m_lock;
    QPointer<QWidget> m_published; // the window may go before the lock
#endif
};
