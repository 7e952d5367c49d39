#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

// A started sequence (or step) that any number of waiters can await. Deleted only with
// deleteLater, after its `finished` has reached every waiter.
class AppExitOperation : public QObject {
    Q_OBJECT
public:
    bool done = false;
    void finish();

signals:
    void finished();
};

// Stops the local automation agent before the app exits: first the remote shutdown request, then
// the local process, each given at most a few seconds. The exit is never refused, and however many
// close requests arrive, the sequence runs once and they all get its answer.
class AppExitAgentCoordinator : public QObject {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>()>;
    static constexpr std::chrono::milliseconds kStepTimeLimit{3000};

    AppExitAgentCoordinator(Action remoteShutdown, Action localShutdown,
                            std::chrono::milliseconds stepTimeLimit = kStepTimeLimit, QObject *parent = nullptr);
    ~AppExitAgentCoordinator() override;

    // True ("exit") once the sequence has run; the first call starts it, later calls share it.
    QCoro::Task<bool> onExitRequested();

    bool isStarted() const { return m_operation != nullptr; }
    std::chrono::milliseconds stepTimeLimit() const { return m_stepTimeLimit; }

    // Starts `action` and waits for it at most `limit`; a failure to start, an error or the time
    // limit end the step quietly.
    static QCoro::Task<void> _runStep(Action action, std::chrono::milliseconds limit);

private:
    using Operation = AppExitOperation;
    static QCoro::Task<void> runSequence(Action remote, Action local, std::chrono::milliseconds limit,
                                         QPointer<Operation> operation);
    static QCoro::Task<bool> awaitOperation(QPointer<Operation> operation);

    Action m_remoteShutdown;
    Action m_localShutdown;
    std::chrono::milliseconds m_stepTimeLimit;
    QPointer<Operation> m_operation;
};
