#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

// One running "make sure the agent is up" operation whose result any number of callers await.
class AgentEnsureOperation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isDone() const { return m_done; }
    bool result() const { return m_result; }

    void finish(bool ok)
    {
        m_done = true;
        m_result = ok;
        emit finished();
    }

    // The result once the operation has ended; false when it is gone.
    static QCoro::Task<bool> await(QPointer<AgentEnsureOperation> op)
    {
        if (op && !op->isDone()) {
            auto ended = qCoro(op.data(), &AgentEnsureOperation::finished);
            co_await ended;
        }
        co_return op ? op->result() : false;
    }

signals:
    void finished();

private:
    bool m_done = false;
    bool m_result = false;
};
