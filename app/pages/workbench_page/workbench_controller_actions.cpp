// What the user does on the workbench: continue, stop, retry, refresh, the two choices, leaving.

#include "pages/workbench_page/workbench_controller.h"

#include "pages/workbench_page/workbench_log_model.h"
#include "pages/workbench_page/workbench_window_arranger.h"
#include "utils/error_hooks.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> pause(std::chrono::milliseconds ms) { co_await QCoro::sleepFor(ms); }

} // namespace

QCoro::Task<void> WorkbenchController::_resumeSessionWithRetry(std::optional<Json> options)
{
    QPointer<WorkbenchController> self(this);
    QPointer<WorkbenchAgentService> agent = m_agent;
    const QDeadlineTimer deadline(5000);
    std::optional<QString> remembered;
    // The agent's events are newer than any of its answers to the calls below: once one of them
    // has ended the session there is nothing left to resume, and no refusal to report.
    const quint64 eventsAtStart = m_eventCount;
    while (!deadline.hasExpired()) {
        if (!self || !agent || m_closed || endedSince(eventsAtStart))
            co_return;
        QString sessionId = m_sessionId;
        const quint64 eventsBefore = m_eventCount;
        std::optional<WorkbenchSessionModel> session;
        try {
            auto ask = agent->getCurrentSession();
            session = co_await std::move(ask);
        } catch (...) {
            session.reset();
        }
        if (!self || !agent || m_closed || endedSince(eventsAtStart))
            co_return;
        if (session && !session->sessionId.isEmpty() && sessionBelongsHere(*session)) {
            if (sessionId.isEmpty())
                sessionId = session->sessionId;
            if (m_sessionId.isEmpty())
                m_sessionId = session->sessionId;
            // Events that arrived meanwhile are newer than this answer.
            if (m_eventCount == eventsBefore) {
                takeSession(*session, false);
                changed();
            }
            const bool pastEntryChoice = session->currentStep && !session->currentStep->stepCode.trimmed().isEmpty()
                && !WorkbenchPrompts::_isEntryModeSelectionStep(session->currentStep);
            if (session->status == WorkbenchSessionStatus::running && pastEntryChoice) {
                if (m_flow.lazada && options && !options->empty()) {
                    auto handOver = agent->startSession(*options, m_platform);
                    co_await std::move(handOver);
                }
                co_return;
            }
        }
        if (sessionId.isEmpty()) {
            co_await pause(200ms);
            continue;
        }
        bool retry = false;
        try {
            auto resume = agent->resumeSession(sessionId, options);
            const WorkbenchSessionModel resumed = co_await std::move(resume);
            if (self) {
                if (!resumed.sessionId.isEmpty())
                    m_sessionId = resumed.sessionId;
                if (!endedSince(eventsAtStart)) {
                    m_status = WorkbenchSessionStatus::running;
                    m_lastError.reset();
                }
                changed();
            }
            co_return;
        } catch (const WorkbenchAgentServiceException &error) {
            if (self && endedSince(eventsAtStart))
                co_return;
            const QString &message = error.message();
            if (!message.contains(QStringLiteral("当前状态")) && !message.contains(QStringLiteral("会话不存在"))
                && !message.contains(QStringLiteral("不允许继续")))
                throw;
            remembered = message;
            retry = true;
        }
        if (retry)
            co_await pause(250ms);
    }
    throw WorkbenchAgentServiceException(remembered.value_or(QStringLiteral("继续会话失败，请稍后重试")));
}

QCoro::Task<void> WorkbenchController::_autoReturnAfterSuccess()
{
    QPointer<WorkbenchController> self(this);
    co_await pause(1s);
    if (self && !m_closed)
        co_await closeWith(true);
}

QCoro::Task<void> WorkbenchController::closeWith(bool result)
{
    QPointer<WorkbenchController> self(this);
    if (m_pageOptions.arrangeWindows)
        co_await m_arranger->_restoreWindowBounds();
    if (self)
        emit closeRequested(result);
}

// --- Actions -----------------------------------------------------------------------------------

// A user action on the session: the buttons wait while it runs; the agent's refusal is a toast.
template<typename T>
QCoro::Task<void> WorkbenchController::runBusy(QCoro::Task<T> call)
{
    QPointer<WorkbenchController> self(this);
    m_busy = true;
    changed();
    try {
        co_await std::move(call);
    } catch (const WorkbenchAgentServiceException &error) {
        if (self)
            emit toastRequested(error.message());
    }
    if (self) {
        m_busy = false;
        changed();
    }
}

QCoro::Task<void> WorkbenchController::_onResume()
{
    if (m_sessionId.isEmpty() || m_busy || !m_agent || m_closed)
        co_return;
    auto resume = m_agent->resumeSession(m_sessionId, optionsOrNone());
    auto action = runBusy(std::move(resume));
    co_await std::move(action);
}

QCoro::Task<void> WorkbenchController::_onStop()
{
    if (m_busy || !m_agent || m_closed)
        co_return;
    if (m_startInFlight) {
        co_await stopDuringStart();
        co_return;
    }
    if (m_sessionId.isEmpty())
        co_return;
    auto stop = m_agent->stopSession(m_sessionId);
    auto action = runBusy(std::move(stop));
    co_await std::move(action);
}

// Cancels the start where it stands. A session it already made is stopped now; one whose start
// is still unanswered is stopped by the start when the answer comes.
QCoro::Task<void> WorkbenchController::stopDuringStart()
{
    QPointer<WorkbenchController> self(this);
    QPointer<WorkbenchAgentService> agent = m_agent;
    m_startCancelled = true;
    m_loading = false;
    if (m_sessionId.isEmpty() || !agent) {
        m_status = WorkbenchSessionStatus::stopped;
        changed();
        co_return;
    }
    m_busy = true;
    changed();
    bool stopped = false;
    try {
        auto stop = agent->stopSession(m_sessionId);
        co_await std::move(stop);
        stopped = true;
    } catch (const WorkbenchAgentServiceException &error) {
        if (self)
            emit toastRequested(error.message());
    }
    if (!self)
        co_return;
    m_busy = false;
    if (stopped)
        m_status = WorkbenchSessionStatus::stopped;
    changed();
}

QCoro::Task<void> WorkbenchController::retryInPlace()
{
    QPointer<WorkbenchController> self(this);
    auto retry = m_agent->retrySession(m_sessionId, optionsOrNone());
    const WorkbenchSessionModel session = co_await std::move(retry);
    if (self)
        takeSession(session, true);
}

QCoro::Task<void> WorkbenchController::_onRetry()
{
    if (m_busy || !m_agent || m_closed)
        co_return;
    if (m_retryable && m_retryMode == QLatin1String("current_step") && !m_sessionId.isEmpty()) {
        auto retry = retryInPlace();
        auto action = runBusy(std::move(retry));
        co_await std::move(action);
        co_return;
    }

    // A fresh start: the old session's events no longer belong on this screen.
    unsubscribe();
    m_agent->disconnectWebSocket();
    m_log->clear();
    m_recent.clear();
    m_recentHashes.clear();
    m_currentStep.reset();
    m_siteStatuses.clear();
    m_lastError.reset();
    m_retryable = false;
    m_retryMode.reset();
    m_retryStepName.reset();
    m_sessionId.clear();
    m_status = WorkbenchSessionStatus::idle;
    m_busy = false;
    m_sessionOptions = m_givenOptions;
    m_entryMode = _readSessionOption("entryMode").value_or(QString());
    // A route chosen when no session could take it goes out with this start.
    if (m_entryMode.isEmpty() && !m_keptEntryMode.isEmpty()) {
        m_sessionOptions =
            WorkbenchPrompts::_handleEntrySelection(screenState(), m_keptEntryMode, entryPages()).workingOptions;
        m_entryMode = m_keptEntryMode;
    }
    if (!m_warehouseMode.isEmpty() && m_flow.lazada)
        m_sessionOptions["lazadaWarehouseMode"] = m_warehouseMode.toStdString();
    changed();
    co_await _startAgentSession();
}

QCoro::Task<void> WorkbenchController::_onRefreshStatus()
{
    if (!m_agent || m_closed)
        co_return;
    QPointer<WorkbenchController> self(this);
    const quint64 eventsBefore = m_eventCount;
    try {
        auto ask = m_agent->getCurrentSession();
        const std::optional<WorkbenchSessionModel> session = co_await std::move(ask);
        // An event that came in meanwhile is newer than this answer.
        if (self && session && sessionBelongsHere(*session) && m_eventCount == eventsBefore) {
            takeSession(*session, true);
            changed();
        }
    } catch (...) {
        // A refresh that fails leaves the screen as it was.
    }
}

QCoro::Task<void> WorkbenchController::_handleEntrySelection(QString mode)
{
    if (m_busy || m_closed)
        co_return;
    QPointer<WorkbenchController> self(this);
    const WorkbenchEntryChoice choice = WorkbenchPrompts::_handleEntrySelection(screenState(), mode, entryPages());

    // No session and no start that could take the choice (the last start failed): keep it for
    // the next one, and keep the reason that start failed in view.
    if (m_sessionId.isEmpty() && !m_startInFlight) {
        m_keptEntryMode = mode;
        m_sessionOptions = choice.workingOptions;
        changed();
        co_return;
    }

    m_busy = true;
    m_entryMode = choice.entryMode;
    m_sessionOptions = choice.workingOptions;
    m_lastError.reset();
    changed();

    // Chosen before the session start went out: the start carries it.
    if (m_sessionId.isEmpty() && !m_startSent) {
        m_keptEntryMode = mode;
        m_busy = false;
        changed();
        co_return;
    }
    bool resumed = false;
    std::optional<QString> failure;
    try {
        auto resume = _resumeSessionWithRetry(choice.resumeOptions);
        co_await std::move(resume);
        resumed = true;
    } catch (const WorkbenchAgentServiceException &error) {
        failure = error.message();
    } catch (...) {
        failure = QStringLiteral("继续会话失败：") + describeException(std::current_exception()).text;
    }
    if (!self)
        co_return;
    if (failure)
        m_lastError = failure;
    m_busy = false;
    changed();
    // Some flows open their browser only once the route is chosen: dock it when it appears.
    if (resumed && m_pageOptions.arrangeWindows && !m_browserPlaced && !m_loading && !m_sessionId.isEmpty()
        && !m_closed)
        co_await arrangeWindows();
}

QCoro::Task<void> WorkbenchController::_selectLazadaWarehouseMode(QString mode)
{
    QPointer<WorkbenchController> self(this);
    const WorkbenchWarehouseChoice choice = WorkbenchPrompts::_selectLazadaWarehouseMode(screenState(), mode);
    m_warehouseMode = choice.warehouseMode;
    m_sessionOptions = choice.workingOptions;
    m_lastError.reset();
    changed();
    // A finished session must not be started anew by a warehouse click.
    const bool live = m_status == WorkbenchSessionStatus::running || m_status == WorkbenchSessionStatus::waitingUser;
    if (m_sessionId.isEmpty() || !live || !m_agent || m_closed)
        co_return;
    try {
        auto start = m_agent->startSession(choice.startOptions, m_platform);
        const WorkbenchSessionModel session = co_await std::move(start);
        if (self && !session.sessionId.isEmpty())
            m_sessionId = session.sessionId;
    } catch (const WorkbenchAgentServiceException &error) {
        if (self)
            m_lastError = QStringLiteral("同步云仓选择失败：") + error.message();
    }
    if (self)
        changed();
}
