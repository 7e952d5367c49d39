#include "pages/workbench_page/workbench_controller.h"

#include "config/app_config.h"
#include "pages/workbench_page/workbench_log_model.h"
#include "pages/workbench_page/workbench_window_arranger.h"
#include "services/merchant_service.h"
#include "utils/error_hooks.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QPointer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> pause(std::chrono::milliseconds ms) { co_await QCoro::sleepFor(ms); }

bool isBlank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

bool isTerminal(WorkbenchSessionStatus status)
{
    return status == WorkbenchSessionStatus::success || status == WorkbenchSessionStatus::failed
        || status == WorkbenchSessionStatus::stopped;
}

// The stop with the closing reason goes first; the client is disposed (which stops once more with
// the default reason) only after it was answered, so the agent records why the session ended.
QCoro::Task<void> stopAndDispose(WorkbenchAgentService *agent, QString sessionId)
{
    if (!sessionId.isEmpty()) {
        try {
            auto stop = agent->stopSession(sessionId, QString::fromLatin1(WorkbenchController::kClosedStopReason));
            co_await std::move(stop);
        } catch (...) {
            // Not reported: the screen is gone.
        }
    }
    agent->dispose();
    agent->deleteLater();
}

} // namespace

WorkbenchController::WorkbenchController(QString platform, Json options, WorkbenchPageOptions pageOptions,
                                         QObject *parent)
    : QObject(parent), m_platform(std::move(platform)),
      m_givenOptions(options.is_object() ? std::move(options) : Json::object()),
      m_pageOptions(std::move(pageOptions)), m_flow(WorkbenchFlow::fromPlatform(m_platform, m_givenOptions)),
      m_agent(new WorkbenchAgentService(m_pageOptions.agent)), m_log(new WorkbenchLogModel(this))
{
    m_sessionOptions = m_givenOptions;
    m_entryMode = _readSessionOption("entryMode").value_or(QString());
    m_warehouseMode = _readSessionOption("lazadaWarehouseMode").value_or(QString());
    m_arranger = std::make_unique<WorkbenchWindowArranger>(QPointer<WorkbenchAgentService>(m_agent),
                                                           [this] { return m_sessionId; });
}

WorkbenchController::~WorkbenchController()
{
    unsubscribe();
    // Deleted without closing: the session is stopped on the way out all the same.
    if (WorkbenchAgentService *agent = std::exchange(m_agent, nullptr))
        startDetached(stopAndDispose(agent, m_sessionId));
}

void WorkbenchController::close()
{
    if (m_closed)
        return;
    m_closed = true;
    unsubscribe();
    if (m_pageOptions.arrangeWindows)
        startDetached(m_arranger->_restoreWindowBounds());
    // A start whose answer is still out finishes the closing once it knows the session.
    if (m_startInFlight && m_startSent && m_sessionId.isEmpty())
        return;
    startDetached(finishClosing());
}

QCoro::Task<void> WorkbenchController::finishClosing()
{
    if (m_closingFinished)
        co_return;
    m_closingFinished = true;
    WorkbenchAgentService *agent = std::exchange(m_agent, nullptr);
    const QString sessionId = m_sessionId;
    deleteLater();
    if (agent)
        co_await stopAndDispose(agent, sessionId);
}

std::optional<QString> WorkbenchController::_readSessionOption(const char *key) const
{
    const Json *value = json_read::member(m_sessionOptions, key);
    if (!value)
        return std::nullopt;
    const auto text = json_read::textOf(*value);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

WorkbenchScreenState WorkbenchController::screenState() const
{
    WorkbenchScreenState state;
    state.flow = m_flow;
    state.status = m_status;
    state.currentStep = m_currentStep;
    state.entryMode = m_entryMode;
    state.warehouseMode = m_warehouseMode;
    state.lastError = m_lastError;
    state.retryable = m_retryable;
    state.retryMode = m_retryMode;
    state.retryStepName = m_retryStepName;
    state.loading = m_loading;
    state.busy = m_busy;
    state.options = m_sessionOptions;
    return state;
}

QString WorkbenchController::hintText() const { return WorkbenchPrompts::_browserHintMessage(screenState()); }

std::optional<Json> WorkbenchController::optionsOrNone() const
{
    if (m_sessionOptions.empty())
        return std::nullopt;
    return m_sessionOptions;
}

WorkbenchEntryPages WorkbenchController::entryPages() const
{
    if (m_pageOptions.entryPages)
        return *m_pageOptions.entryPages;
    return {AppConfig::lianlianSigninPageUrl(), AppConfig::lianlianPasswordPageUrl()};
}

bool WorkbenchController::sessionBelongsHere(const WorkbenchSessionModel &session) const
{
    // An agent that does not say which platform a session runs is taken at its word.
    if (isBlank(session.platform))
        return true;
    return session.platform->trimmed().compare(m_platform.trimmed(), Qt::CaseInsensitive) == 0;
}

bool WorkbenchController::endedSince(quint64 eventsBefore) const
{
    return m_eventCount != eventsBefore && isTerminal(m_status);
}

void WorkbenchController::takeSession(const WorkbenchSessionModel &session, bool withSites)
{
    m_status = session.status;
    m_currentStep = session.currentStep;
    if (withSites)
        m_siteStatuses = session.siteStatuses;
    m_lastError = session.lastError;
    m_retryable = session.retryable;
    m_retryMode = session.retryMode;
    m_retryStepName = session.retryStepName;
}

void WorkbenchController::subscribe()
{
    unsubscribe();
    if (!m_agent || m_closed)
        return;
    m_subscriptions << connect(m_agent, &WorkbenchAgentService::eventReceived, this, &WorkbenchController::_onEvent);
    m_subscriptions << connect(m_agent, &WorkbenchAgentService::statusChanged, this,
                               &WorkbenchController::_onStatusChange);
}

void WorkbenchController::unsubscribe()
{
    for (const auto &connection : std::as_const(m_subscriptions))
        disconnect(connection);
    m_subscriptions.clear();
}

// --- Opening and starting ------------------------------------------------------------------------

void WorkbenchController::addTestModeEntry()
{
    WorkbenchLogItemModel entry;
    entry.timestamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    entry.level = WorkbenchLogLevel::info;
    entry.event = QStringLiteral("shop_onboarding_test_mode");
    entry.message = QStringLiteral("当前为平台开店测试模式，暂未接入真实开店自动化流程。");
    m_log->append(entry);
}

QCoro::Task<void> WorkbenchController::_initSession()
{
    if (m_flow.storeOpeningTest) {
        m_loading = false;
        addTestModeEntry();
        changed();
        co_return;
    }
    co_await _startAgentSession();
}

QCoro::Task<void> WorkbenchController::_startAgentSession()
{
    QPointer<WorkbenchController> self(this);
    const int generation = ++m_startGeneration;
    m_startInFlight = true;
    m_startCancelled = false;
    co_await runStart(generation);
    if (!self || generation != m_startGeneration)
        co_return;
    m_startInFlight = false;
    if (m_closed)
        co_await finishClosing();
}

QCoro::Task<void> WorkbenchController::runStart(int generation)
{
    QPointer<WorkbenchController> self(this);
    const auto goesOn = [&] { return self && startGoesOn(generation); };
    m_loading = true;
    m_startFailed = false;
    m_startSent = false;
    changed();

    // The agent reads the merchant's data from the files this sync leaves for it.
    std::optional<QString> syncError;
    {
        std::shared_ptr<MerchantService> service =
            m_pageOptions.merchantService ? m_pageOptions.merchantService() : std::make_shared<MerchantService>();
        try {
            co_await service->getProfile();
            co_await service->getFiles();
        } catch (const MerchantServiceException &error) {
            syncError = error.message();
        }
    }
    if (!goesOn())
        co_return;
    if (syncError) {
        m_loading = false;
        m_startFailed = true;
        m_lastError = QStringLiteral("同步 ERP 资料失败，未启动自动化：") + *syncError;
        changed();
        co_return;
    }

    QPointer<WorkbenchAgentService> agent = m_agent;
    const bool forceRestart = m_flow.lazada || m_flow.tiktokStoreOpening;
    auto ensure = agent->ensureAgentAlive(forceRestart);
    const bool alive = co_await std::move(ensure);
    if (!goesOn() || !agent)
        co_return;
    if (!alive) {
        m_loading = false;
        m_startFailed = true;
        m_lastError = agent->lastFailureDescription().value_or(
            QStringLiteral("Agent 启动失败，请确认安装包中已包含 agent 目录（及运行环境）并重试"));
        changed();
        co_return;
    }

    std::optional<QList<WorkbenchLogItemModel>> fetched;
    bool logsShown = false;
    // Cut short by a stop or a close: what was fetched still shows.
    const auto leave = [&] {
        if (!self || m_closed || generation != m_startGeneration || logsShown)
            return;
        if (fetched) {
            showFetchedLogs(*fetched);
        } else {
            m_collectingLive = false;
            m_liveEntries.clear();
        }
    };
    std::optional<QString> failure;
    bool stopAnswered = false;
    try {
        m_startSent = true;
        auto start = agent->startSession(m_sessionOptions, m_platform);
        const WorkbenchSessionModel session = co_await std::move(start);
        if (!self || generation != m_startGeneration)
            co_return;
        // The start carried the route chosen beforehand.
        m_keptEntryMode.clear();
        m_sessionId = session.sessionId;
        // Closed meanwhile: the closing stops it. Stopped meanwhile: stop it now.
        if (m_closed)
            co_return;
        if (m_startCancelled) {
            stopAnswered = true;
        } else {
            m_status = session.status;
            m_siteStatuses = session.siteStatuses;
            m_retryable = session.retryable;
            m_retryMode = session.retryMode;
            m_retryStepName = session.retryStepName;
            subscribe();
            m_liveEntries.clear();
            m_collectingLive = true;
            agent->connectWebSocket(m_sessionId);
            changed();
            auto fetch = agent->fetchLogs(m_sessionId);
            fetched = co_await std::move(fetch);
            if (!goesOn()) {
                leave();
                co_return;
            }

            // Let the first frame of the running session show before the windows move.
            co_await pause(0ms);
            if (!goesOn()) {
                leave();
                co_return;
            }
            co_await pause(200ms);
            if (!goesOn()) {
                leave();
                co_return;
            }

            if (m_pageOptions.arrangeWindows) {
                co_await arrangeWindows();
                if (!goesOn()) {
                    leave();
                    co_return;
                }
                if (!m_flow.openAccount) {
                    co_await pause(900ms);
                    if (!goesOn()) {
                        leave();
                        co_return;
                    }
                    auto check = m_arranger->_shouldRetryTwoPaneLayout();
                    const bool offTarget = co_await std::move(check);
                    if (!goesOn()) {
                        leave();
                        co_return;
                    }
                    if (offTarget)
                        co_await arrangeWindows();
                    if (!goesOn()) {
                        leave();
                        co_return;
                    }
                }
            }

            showFetchedLogs(*fetched);
            logsShown = true;

            // What happened before the socket opened reached only the log: take the session's
            // state as the agent now has it, or a session already waiting for the user would look
            // running.
            co_await takeCurrentState();
            if (!goesOn())
                co_return;

            if (m_flow.entrySelectionSupported() && !m_entryMode.isEmpty() && !m_sessionId.isEmpty()) {
                const quint64 beforeResume = m_eventCount;
                auto resume = _resumeSessionWithRetry(optionsOrNone());
                co_await std::move(resume);
                if (goesOn() && !endedSince(beforeResume)) {
                    m_status = WorkbenchSessionStatus::running;
                    changed();
                }
            }
        }
    } catch (const WorkbenchAgentServiceException &error) {
        failure = error.message();
    }
    if (!self || generation != m_startGeneration)
        co_return;
    if (stopAnswered) {
        co_await stopDuringStart();
        co_return;
    }
    if (!failure)
        co_return;
    if (m_closed || m_startCancelled) {
        // Nobody waits for this session any more: one the agent made without answering is stopped too.
        if (m_sessionId.isEmpty()) {
            const QString unanswered = co_await unansweredSessionId();
            if (!self || unanswered.isEmpty())
                co_return;
            m_sessionId = unanswered;
            if (!m_closed)
                co_await stopDuringStart();
        }
        leave();
        co_return;
    }
    m_loading = false;
    m_collectingLive = false;
    // No session came of it: nothing to stop, only to start again.
    m_startFailed = m_sessionId.isEmpty();
    m_lastError = *failure;
    changed();
}

QCoro::Task<QString> WorkbenchController::unansweredSessionId()
{
    QPointer<WorkbenchAgentService> agent = m_agent;
    if (!agent)
        co_return QString();
    std::optional<WorkbenchSessionModel> session;
    try {
        auto ask = agent->getCurrentSession();
        session = co_await std::move(ask);
    } catch (...) {
        co_return QString();
    }
    if (!session || session->sessionId.isEmpty() || isTerminal(session->status) || !sessionBelongsHere(*session))
        co_return QString();
    co_return session->sessionId;
}

void WorkbenchController::showFetchedLogs(const QList<WorkbenchLogItemModel> &fetched)
{
    const QList<WorkbenchLogItemModel> shown = mergedWithLive(fetched);
    for (const WorkbenchLogItemModel &entry : shown)
        rememberEntry(entry);
    m_log->replaceAll(shown);
    m_collectingLive = false;
    m_liveEntries.clear();
    m_loading = false;
    changed();
}

QCoro::Task<void> WorkbenchController::takeCurrentState()
{
    QPointer<WorkbenchController> self(this);
    QPointer<WorkbenchAgentService> agent = m_agent;
    if (!agent || m_sessionId.isEmpty())
        co_return;
    const quint64 eventsBefore = m_eventCount;
    std::optional<WorkbenchSessionModel> session;
    try {
        auto ask = agent->getCurrentSession();
        session = co_await std::move(ask);
    } catch (...) {
        session.reset();
    }
    // An event that arrived meanwhile is newer than this answer.
    if (!self || !session || session->sessionId != m_sessionId || m_eventCount != eventsBefore)
        co_return;
    const std::optional<QString> keptError = m_lastError;
    takeSession(*session, true);
    if (!m_lastError)
        m_lastError = keptError;
    changed();
}

QCoro::Task<void> WorkbenchController::arrangeWindows()
{
    QPointer<WorkbenchController> self(this);
    std::exception_ptr failure;
    bool browserMissing = false;
    try {
        co_await m_arranger->_arrangeTwoPaneWindows();
    } catch (const WorkbenchAgentServiceException &error) {
        failure = std::current_exception();
        browserMissing = error.message().contains(QStringLiteral("浏览器窗口未就绪"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_browserPlaced = !failure;
    // Before the route is chosen a flow may have no browser yet; it is docked after the choice.
    const bool beforeEntryChoice = m_flow.entrySelectionSupported() && m_entryMode.isEmpty();
    if (failure && !(browserMissing && beforeEntryChoice)) {
        m_lastError = QStringLiteral("8:2 分屏失败：") + describeException(failure).text;
        changed();
    }
}

// --- Events ------------------------------------------------------------------------------------

size_t WorkbenchController::entryHash(const WorkbenchLogItemModel &entry)
{
    size_t hash = qHashMulti(0, entry.timestamp, int(entry.level), entry.event, entry.message);
    if (entry.payload)
        hash = qHashMulti(hash, std::hash<Json>{}(*entry.payload));
    return hash;
}

bool WorkbenchController::sameEntry(const WorkbenchLogItemModel &a, const WorkbenchLogItemModel &b)
{
    return a.timestamp == b.timestamp && a.level == b.level && a.event == b.event && a.message == b.message
        && a.payload == b.payload;
}

bool WorkbenchController::rememberEntry(const WorkbenchLogItemModel &entry)
{
    const size_t hash = entryHash(entry);
    // Only an equal hash needs a look at the entries themselves.
    if (m_recentHashes.value(hash) > 0)
        for (const auto &[seenHash, seen] : m_recent)
            if (seenHash == hash && sameEntry(seen, entry))
                return false;
    ++m_recentHashes[hash];
    m_recent.emplace_back(hash, entry);
    while (m_recent.size() > kRememberedEvents) {
        const size_t old = m_recent.front().first;
        if (--m_recentHashes[old] <= 0)
            m_recentHashes.remove(old);
        m_recent.pop_front();
    }
    return true;
}

QList<WorkbenchLogItemModel> WorkbenchController::mergedWithLive(const QList<WorkbenchLogItemModel> &fetched) const
{
    QList<WorkbenchLogItemModel> merged = fetched;
    QMultiHash<size_t, qsizetype> seen; // hash -> index in merged
    const auto contains = [&](const WorkbenchLogItemModel &entry, size_t hash) {
        for (auto it = seen.constFind(hash); it != seen.cend() && it.key() == hash; ++it)
            if (sameEntry(merged[*it], entry))
                return true;
        return false;
    };
    for (qsizetype i = 0; i < merged.size(); ++i)
        seen.insert(entryHash(merged[i]), i);
    for (const WorkbenchLogItemModel &entry : m_liveEntries) {
        const size_t hash = entryHash(entry);
        if (contains(entry, hash))
            continue;
        seen.insert(hash, merged.size());
        merged << entry;
    }
    return merged;
}
