#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class WorkbenchAgentService;

// Runs window tasks strictly one after another: a task starts once the previous one finished,
// whatever its outcome.
class WindowTaskChain {
public:
    using Task = std::function<QCoro::Task<void>()>;

    // The task's own outcome reaches the caller; the chain goes on either way.
    QCoro::Task<void> run(Task task);
    bool isBusy() const { return m_state->busy; }

private:
    struct State {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiters;
    };
    struct Turn {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    static QCoro::Task<void> waitTurn(std::shared_ptr<State> state);
    static void release(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The workbench's side of the two-pane layout: the app window becomes a panel on the right of the
// work area and the agent's browser fills the rest; restoring gives the window back its bounds.
// Outlives its screen where it must: a restore queued by a closing screen still runs.
class WorkbenchWindowArranger {
public:
    struct Delays {
        std::chrono::milliseconds afterUnmaximize{100};
        std::chrono::milliseconds afterSetBounds{120};
        std::chrono::milliseconds afterFit{80};
        std::chrono::milliseconds betweenBrowserPlacements{220};
        std::chrono::milliseconds topmostPulse{80};
        std::chrono::milliseconds browserRetryStep{250}; // attempt n waits n steps
        std::chrono::milliseconds beforeMaximize{120};
    };
    static constexpr int kBrowserAttempts = 6;

    // `agent` places the browser; `sessionId` reads the screen's session id when a task needs it.
    WorkbenchWindowArranger(QPointer<WorkbenchAgentService> agent, std::function<QString()> sessionId);
    WorkbenchWindowArranger(QPointer<WorkbenchAgentService> agent, std::function<QString()> sessionId, Delays delays);

    // Queues the arrangement; nothing happens without a session id.
    QCoro::Task<void> _arrangeTwoPaneWindows();
    // Whether the app window is off its target; reads only, never fails (false instead).
    QCoro::Task<bool> _shouldRetryTwoPaneLayout();
    // Only the first call queues a restore; later calls complete at once. Failures are ignored.
    QCoro::Task<void> _restoreWindowBounds();
    QCoro::Task<void> _layoutBrowserWindowWithRetry(int x, int y, int width, int height);

    QCoro::Task<void> _runWindowOrchestration(WindowTaskChain::Task task) { return m_shared->chain.run(std::move(task)); }

    std::optional<QRectF> savedBounds() const;
    bool isRestored() const;

private:
    struct Shared {
        WindowTaskChain chain;
        std::optional<QRectF> savedBounds;
        bool restored = false;
        Delays delays;
    };
    struct Target;
    static QCoro::Task<Target> measure(std::shared_ptr<Shared> shared, QPointer<WorkbenchAgentService> agent);
    static QCoro::Task<void> arrange(std::shared_ptr<Shared> shared, QPointer<WorkbenchAgentService> agent,
                                     QString sessionId);
    static QCoro::Task<void> placeBrowser(std::shared_ptr<Shared> shared, QPointer<WorkbenchAgentService> agent,
                                          QString sessionId, int x, int y, int width, int height);
    static QCoro::Task<void> restore(std::shared_ptr<Shared> shared);

    QPointer<WorkbenchAgentService> m_agent;
    std::function<QString()> m_sessionId;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};
