/*
 * Puts the app window and the agent's browser side by side, and later gives the app window its old
 * bounds back. Arranging and restoring are coroutines queued on one WindowTaskChain, so a restore
 * requested during an arrangement waits for it to end. The first arrangement records the window's
 * bounds in Shared, and restore reads them from there. The static coroutines hold Shared by
 * shared_ptr and the agent by QPointer instead of using the arranger itself, so queued work can
 * outlive it.
 */
#include "pages/workbench_page/workbench_window_arranger.h"

#include "pages/workbench_page/workbench_window_layout.h"
#include "services/window_service.h"
#include "services/workbench_agent_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QMetaObject>

namespace layout = workbench_window_layout;

// --- Chain ---------------------------------------------------------------------------------------

bool WindowTaskChain::Turn::await_ready() const noexcept
{
    // Returning true lets the caller go on at once as holder of the chain; false suspends it into
    // the waiters. State has no lock, so calls belong on the application's thread, where release
    // resumes waiters.
    if (state->busy)
        return false;
    state->busy = true;
    return true;
}

// Waiters are resumed in the order they arrived.
void WindowTaskChain::Turn::await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }

QCoro::Task<void> WindowTaskChain::waitTurn(std::shared_ptr<State> state)
{
    Turn turn{state};
    co_await turn;
}

void WindowTaskChain::release(const std::shared_ptr<State> &state)
{
    if (state->waiters.empty()) {
        // Only an empty queue frees the chain. Otherwise busy stays true through the hand-over, so
        // a task arriving before the queued resume runs cannot jump ahead.
        state->busy = false;
        return;
    }
    // The next task keeps the chain busy; it starts from the event loop, not inside this one's end.
    const std::coroutine_handle<> next = state->waiters.front();
    state->waiters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> WindowTaskChain::run(Task task)
{
    // The local copy keeps the state alive should the chain object be destroyed while this
    // coroutine is suspended.
    std::shared_ptr<State> state = m_state;
    auto turn = waitTurn(state);
    co_await std::move(turn);
    std::exception_ptr failure;
    try {
        auto running = task();
        co_await std::move(running);
    } catch (...) {
        // Held back until release has run; without that, one failing task would leave the chain
        // busy and block all later ones.
        failure = std::current_exception();
    }
    release(state);
    if (failure)
        std::rethrow_exception(failure);
}

// --- Arranger ------------------------------------------------------------------------------------

struct WorkbenchWindowArranger::Target {
    // The area for the browser is kept apart from the app's work area because browserRect needs
    // both.
    WorkbenchPrimaryWorkArea agentArea;
    QRectF workArea;
    QRectF app;
};

WorkbenchWindowArranger::WorkbenchWindowArranger(QPointer<WorkbenchAgentService> agent,
                                                 std::function<QString()> sessionId)
    : WorkbenchWindowArranger(std::move(agent), std::move(sessionId), Delays())
{
}

WorkbenchWindowArranger::WorkbenchWindowArranger(QPointer<WorkbenchAgentService> agent,
                                                 std::function<QString()> sessionId, Delays delays)
    : m_agent(std::move(agent)), m_sessionId(std::move(sessionId))
{
    m_shared->delays = delays;
}

namespace {

QCoro::Task<void> pause(std::chrono::milliseconds ms) { co_await QCoro::sleepFor(ms); }

// The agent went away with its screen: the arrangement has nobody left to serve.
class ArrangerGone : public std::exception {
public:
    const char *what() const noexcept override { return "workbench closed"; }
};

// Call this afresh before each use of the agent, since it can be deleted during any await.
// ArrangerGone is not a service exception, so it passes the handlers in measure and placeBrowser
// and ends the work instead of causing a fallback or a retry.
WorkbenchAgentService &agentOrThrow(const QPointer<WorkbenchAgentService> &agent)
{
    if (!agent)
        throw ArrangerGone();
    return *agent;
}

// Recognises temporary failures by fragments of the message text, so these must keep matching the
// wording the agent's errors carry.
bool isNotReadyYet(const QString &message)
{
    return message.contains(QStringLiteral("浏览器窗口未就绪")) || message.contains(QStringLiteral("会话不存在"))
        || message.contains(QStringLiteral("请稍后再试"));
}

} // namespace

QCoro::Task<WorkbenchWindowArranger::Target> WorkbenchWindowArranger::measure(std::shared_ptr<Shared> shared,
                                                                              QPointer<WorkbenchAgentService> agent)
{
    Q_UNUSED(shared);
    Target target;
    std::optional<WorkbenchPrimaryWorkArea> agentArea;
    try {
        auto fetch = agentOrThrow(agent).fetchPrimaryWorkArea();
        agentArea = co_await std::move(fetch);
    } catch (const WorkbenchAgentServiceException &) {
        // A failed request is treated like an empty answer: the area is derived from the monitor
        // below.
        agentArea.reset();
    }
    if (!agentArea) {
        const QRectF monitor = co_await WindowService::getMonitorWorkArea();
        agentArea = layout::agentAreaFromMonitor(monitor);
    }
    target.agentArea = *agentArea;
    const QRectF monitor = co_await WindowService::getMonitorWorkArea();
    target.workArea = layout::applicationWorkArea(monitor, target.agentArea);
    target.app = layout::applicationTarget(target.workArea);
    co_return target;
}

std::optional<QRectF> WorkbenchWindowArranger::savedBounds() const
{
    return m_shared->savedBounds;
}

// Becomes true when a restore is requested, not when it has finished.
bool WorkbenchWindowArranger::isRestored() const { return m_shared->restored; }

QCoro::Task<void> WorkbenchWindowArranger::_arrangeTwoPaneWindows()
{
    // Read before queueing, so the task keeps this id even if the screen's session changes while
    // it waits.
    const QString sessionId = m_sessionId ? m_sessionId() : QString();
    if (sessionId.isEmpty())
        co_return;
    std::shared_ptr<Shared> shared = m_shared;
    QPointer<WorkbenchAgentService> agent = m_agent;
    auto queued = shared->chain.run([shared, agent, sessionId] { return arrange(shared, agent, sessionId); });
    co_await std::move(queued);
}

QCoro::Task<void> WorkbenchWindowArranger::arrange(std::shared_ptr<Shared> shared,
                                                   QPointer<WorkbenchAgentService> agent, QString sessionId)
{
    const Delays &delays = shared->delays;
    const bool maximized = co_await WindowService::isMaximized();
    // Done before the bounds are read, so that the normal bounds are recorded and not the
    // maximised ones.
    if (maximized) {
        co_await WindowService::unmaximize();
        co_await pause(delays.afterUnmaximize);
    }
    co_await WindowService::setResizable(true);
    // Must come before the resize: a minimum wider than the panel would keep the window from
    // shrinking to it.
    co_await WindowService::setMinimumSize(QSizeF(layout::kMinimumPane, 600));
    // Awaits stay out of nested blocks here: GCC 12 lost the stored bounds in that shape.
    const bool firstArrangement = !shared->savedBounds.has_value();
    // A minimised window reports where it sits in the taskbar, not the bounds to give back.
    const bool minimizedNow = co_await WindowService::isMinimized();
    if (firstArrangement && minimizedNow) {
        co_await WindowService::restore();
        co_await pause(delays.afterUnmaximize);
    }
    // Recorded on the first arrangement only; later ones would store the panel's own bounds and
    // lose the original.
    const QRectF before = co_await WindowService::getBounds();
    if (firstArrangement)
        shared->savedBounds = before;

    auto measuring = measure(shared, agent);
    const Target target = co_await std::move(measuring);
    // A screen lower than the panel's minimum: the panel takes the screen's height instead.
    if (target.workArea.height() > 0 && target.workArea.height() < 600)
        co_await WindowService::setMinimumSize(QSizeF(layout::kMinimumPane, target.workArea.height()));

    co_await WindowService::show();
    const bool minimized = co_await WindowService::isMinimized();
    if (minimized)
        co_await WindowService::restore();

    co_await WindowService::setBounds(target.app);
    co_await pause(delays.afterSetBounds);
    // Read back because the system may not apply the requested bounds exactly. If the result
    // sticks out of the work area, the fitted rectangle is applied and read again.
    QRectF actual = co_await WindowService::getBounds();
    const QRectF fitted = layout::fitRectIntoBounds(actual, target.workArea);
    if (fitted != actual) {
        co_await WindowService::setBounds(fitted);
        co_await pause(delays.afterFit);
        actual = co_await WindowService::getBounds();
    }

    // Based on the panel's actual bounds, not its target, so the browser meets the panel where it
    // really ended up.
    const QRect browser = layout::browserRect(target.agentArea, target.workArea, actual);
    // Called directly, not through the chain: this task already holds the chain, and awaiting
    // another run here would wait for itself forever.
    auto first = placeBrowser(shared, agent, sessionId, browser.x(), browser.y(), browser.width(), browser.height());
    co_await std::move(first);
    co_await pause(delays.betweenBrowserPlacements);
    auto second = placeBrowser(shared, agent, sessionId, browser.x(), browser.y(), browser.width(), browser.height());
    co_await std::move(second);

    // A brief keep-on-top brings the panel in front of the browser; it never stays on.
    std::exception_ptr failure;
    try {
        co_await WindowService::setAlwaysOnTop(true);
        co_await pause(delays.topmostPulse);
        co_await WindowService::focus();
        co_await pause(delays.topmostPulse);
    } catch (...) {
        // C++ allows no co_await inside a handler, so the exception is stored and the topmost
        // state is cleared after the block, on success and failure alike.
        failure = std::current_exception();
    }
    co_await WindowService::setAlwaysOnTop(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> WorkbenchWindowArranger::_shouldRetryTwoPaneLayout()
{
    std::shared_ptr<Shared> shared = m_shared;
    QPointer<WorkbenchAgentService> agent = m_agent;
    try {
        // Measures anew, so a changed work area also counts as being off target. This runs outside
        // the chain and judges the bounds as they are at that moment.
        auto measuring = measure(shared, agent);
        const Target target = co_await std::move(measuring);
        const QRectF bounds = co_await WindowService::getBounds();
        co_return !layout::isRectCloseToBounds(bounds, target.app);
    } catch (...) {
        co_return false;
    }
}

// Doesn't queue itself; wrap it in _runWindowOrchestration where it must not overlap other window
// tasks.
QCoro::Task<void> WorkbenchWindowArranger::_layoutBrowserWindowWithRetry(int x, int y, int width, int height)
{
    const QString sessionId = m_sessionId ? m_sessionId() : QString();
    auto placing = placeBrowser(m_shared, m_agent, sessionId, x, y, width, height);
    co_await std::move(placing);
}

QCoro::Task<void> WorkbenchWindowArranger::placeBrowser(std::shared_ptr<Shared> shared,
                                                        QPointer<WorkbenchAgentService> agent, QString sessionId,
                                                        int x, int y, int width, int height)
{
    if (sessionId.isEmpty())
        co_return;
    for (int attempt = 1;; ++attempt) {
        try {
            auto place = agentOrThrow(agent).layoutBrowserWindow(sessionId, x, y, width, height);
            co_await std::move(place);
            co_return;
        } catch (const WorkbenchAgentServiceException &error) {
            // The sixth failure, or any error that isn't temporary, goes to the caller.
            if (attempt >= kBrowserAttempts || !isNotReadyYet(error.message()))
                throw;
        }
        // The wait grows with each attempt: by default 250, 500, 750, 1000 and 1250 ms, 3.75
        // seconds in all before the sixth try. It stands outside the handler because co_await is
        // not allowed there.
        co_await pause(shared->delays.browserRetryStep * attempt);
    }
}

QCoro::Task<void> WorkbenchWindowArranger::_restoreWindowBounds()
{
    if (m_shared->restored)
        co_return;
    // Set before the first await, so a second call returns at once even while the first restore is
    // still queued.
    m_shared->restored = true;
    std::shared_ptr<Shared> shared = m_shared;
    try {
        // Captures only the shared state; restoring needs neither the agent nor a session id.
        auto queued = shared->chain.run([shared] { return restore(shared); });
        co_await std::move(queued);
    } catch (...) {
        // A window that cannot be restored stays as it is; nothing to tell the user.
    }
}

QCoro::Task<void> WorkbenchWindowArranger::restore(std::shared_ptr<Shared> shared)
{
    // Each step on its own: one that fails must not keep the others from running.
    try {
        co_await WindowService::setAlwaysOnTop(false);
    } catch (...) {
    }
    try {
        co_await WindowService::setResizable(true);
    } catch (...) {
    }
    // The main window's minimum, but never more than a smaller screen holds.
    const QRectF area = co_await WindowService::getMonitorWorkArea();
    QSizeF minimum(1360, 860);
    // boundedTo takes the smaller value per dimension: a 1280 by 800 area lowers the minimum to
    // 1280 by 800. An unknown or empty area leaves 1360 by 860.
    if (!layout::isUnknownWorkArea(area) && area.width() > 0 && area.height() > 0)
        minimum = minimum.boundedTo(area.size());
    try {
        co_await WindowService::setMinimumSize(minimum);
    } catch (...) {
    }
    const bool minimized = co_await WindowService::isMinimized();
    if (minimized)
        co_await WindowService::restore();
    const std::optional<QRectF> saved = shared->savedBounds;
    bool placed = false;
    if (saved) {
        try {
            co_await WindowService::setBounds(*saved);
            placed = true;
        } catch (...) {
        }
    }
    // Without saved bounds no arrangement got as far as recording them, so the standard main
    // window setup is used.
    if (!placed && !saved)
        co_await WindowService::setMainWindow();
    co_await pause(shared->delays.beforeMaximize);
    // The window ends up maximised in either case; the bounds set above are the ones it had before
    // that step.
    co_await WindowService::maximize();
}
