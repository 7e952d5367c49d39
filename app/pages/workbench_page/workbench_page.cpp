#include "pages/workbench_page/workbench_page.h"

#include "components/toast.h"
#include "config/app_config.h"
#include "pages/workbench_page/workbench_log_model.h"
#include "pages/workbench_page/workbench_log_view.h"
#include "pages/workbench_page/workbench_window_arranger.h"
#include "services/merchant_service.h"
#include "utils/error_hooks.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QSet>

#include <chrono>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> pause(std::chrono::milliseconds ms) { co_await QCoro::sleepFor(ms); }

bool isBlank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

std::optional<QString> payloadText(const Json &payload, std::string_view key)
{
    const Json *value = json_read::member(payload, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<int> payloadInt(const Json &payload, std::string_view key)
{
    const Json *value = json_read::member(payload, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return int(value->get<double>());
}

// Keys whose values never reach a log line, whatever peer sent them.
bool isSecretKey(const std::string &key)
{
    const QString lower = QString::fromStdString(key).toLower();
    return lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("token"))
        || lower.contains(QLatin1String("secret"));
}

Json withoutSecrets(Json value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            it.value() = isSecretKey(it.key()) ? Json("***") : withoutSecrets(it.value());
    } else if (value.is_array()) {
        for (Json &item : value)
            item = withoutSecrets(item);
    }
    return value;
}

QString entryKey(const WorkbenchLogItemModel &entry)
{
    return entry.timestamp + QChar(0x1F) + entry.event + QChar(0x1F) + entry.message;
}

} // namespace

WorkbenchPage::WorkbenchPage(QString platform, QString title, Json options, WorkbenchPageOptions pageOptions,
                             QWidget *parent)
    : QWidget(parent), m_platform(std::move(platform)), m_title(std::move(title)),
      m_givenOptions(options.is_object() ? std::move(options) : Json::object()),
      m_pageOptions(std::move(pageOptions)), m_flow(WorkbenchFlow::fromPlatform(m_platform, m_givenOptions)),
      m_agent(new WorkbenchAgentService(m_pageOptions.agent))
{
    m_sessionOptions = m_givenOptions;
    m_entryMode = _readSessionOption("entryMode").value_or(QString());
    m_warehouseMode = _readSessionOption("lazadaWarehouseMode").value_or(QString());
    m_arranger = std::make_unique<WorkbenchWindowArranger>(QPointer<WorkbenchAgentService>(m_agent),
                                                           [this] { return m_sessionId; });
    buildUi();
    startDetached(_initSession());
}

WorkbenchPage::~WorkbenchPage()
{
    unsubscribe();
    closeAgent();
    if (m_pageOptions.arrangeWindows)
        startDetached(m_arranger->_restoreWindowBounds());
}

// The stop with the closing reason goes first; the client is disposed (which stops once more with
// the default reason) only after it was answered, so the agent records why the session ended.
void WorkbenchPage::closeAgent()
{
    WorkbenchAgentService *agent = m_agent;
    m_agent = nullptr;
    if (!agent)
        return;
    auto finish = [](WorkbenchAgentService *agent, QString sessionId) -> QCoro::Task<void> {
        if (!sessionId.isEmpty()) {
            try {
                auto stop = agent->stopSession(sessionId, QString::fromLatin1(kClosedStopReason));
                co_await std::move(stop);
            } catch (...) {
                // Not reported: the screen is gone.
            }
        }
        agent->dispose();
        agent->deleteLater();
    };
    startDetached(finish(agent, m_sessionId));
}

std::optional<QString> WorkbenchPage::_readSessionOption(const char *key) const
{
    const Json *value = json_read::member(m_sessionOptions, key);
    if (!value)
        return std::nullopt;
    const auto text = json_read::textOf(*value);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

WorkbenchScreenState WorkbenchPage::screenState() const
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

QString WorkbenchPage::hintText() const { return WorkbenchPrompts::_browserHintMessage(screenState()); }

void WorkbenchPage::toast(const QString &message) { Toast::show(this, message); }

void WorkbenchPage::setLastError(std::optional<QString> error) { m_lastError = std::move(error); }

std::optional<Json> WorkbenchPage::optionsOrNone() const
{
    if (m_sessionOptions.empty())
        return std::nullopt;
    return m_sessionOptions;
}

WorkbenchEntryPages WorkbenchPage::entryPages() const
{
    if (m_pageOptions.entryPages)
        return *m_pageOptions.entryPages;
    return {AppConfig::lianlianSigninPageUrl(), AppConfig::lianlianPasswordPageUrl()};
}

bool WorkbenchPage::sessionBelongsHere(const WorkbenchSessionModel &session) const
{
    // An agent that does not say which platform a session runs is taken at its word.
    if (isBlank(session.platform))
        return true;
    return session.platform->trimmed().compare(m_platform.trimmed(), Qt::CaseInsensitive) == 0;
}

void WorkbenchPage::takeSession(const WorkbenchSessionModel &session, bool withSites)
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

void WorkbenchPage::subscribe()
{
    unsubscribe();
    if (!m_agent)
        return;
    m_subscriptions << connect(m_agent, &WorkbenchAgentService::eventReceived, this, &WorkbenchPage::_onEvent);
    m_subscriptions << connect(m_agent, &WorkbenchAgentService::statusChanged, this, &WorkbenchPage::_onStatusChange);
}

void WorkbenchPage::unsubscribe()
{
    for (const auto &connection : std::as_const(m_subscriptions))
        disconnect(connection);
    m_subscriptions.clear();
}

// --- Opening and starting ------------------------------------------------------------------------

void WorkbenchPage::addTestModeEntry()
{
    WorkbenchLogItemModel entry;
    entry.timestamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    entry.level = WorkbenchLogLevel::info;
    entry.event = QStringLiteral("shop_onboarding_test_mode");
    entry.message = QStringLiteral("当前为平台开店测试模式，暂未接入真实开店自动化流程。");
    m_log->model()->append(entry);
}

QCoro::Task<void> WorkbenchPage::_initSession()
{
    if (m_flow.storeOpeningTest) {
        m_loading = false;
        addTestModeEntry();
        refreshView();
        co_return;
    }
    co_await _startAgentSession();
}

QCoro::Task<void> WorkbenchPage::_startAgentSession()
{
    QPointer<WorkbenchPage> self(this);
    const int generation = ++m_startGeneration;
    const auto current = [&self, generation] { return self && self->m_startGeneration == generation; };
    m_loading = true;
    m_startFailed = false;
    m_startSent = false;
    refreshView();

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
    if (!current())
        co_return;
    if (syncError) {
        m_loading = false;
        m_startFailed = true;
        setLastError(QStringLiteral("同步 ERP 资料失败，未启动自动化：") + *syncError);
        refreshView();
        co_return;
    }

    QPointer<WorkbenchAgentService> agent = m_agent;
    const bool forceRestart = m_flow.lazada || m_flow.tiktokStoreOpening;
    auto ensure = agent->ensureAgentAlive(forceRestart);
    const bool alive = co_await std::move(ensure);
    if (!current() || !agent)
        co_return;
    if (!alive) {
        m_loading = false;
        m_startFailed = true;
        setLastError(agent->lastFailureDescription().value_or(
            QStringLiteral("Agent 启动失败，请确认安装包中已包含 agent 目录（及运行环境）并重试")));
        refreshView();
        co_return;
    }

    try {
        m_startSent = true;
        auto start = agent->startSession(m_sessionOptions, m_platform);
        const WorkbenchSessionModel session = co_await std::move(start);
        if (!current() || !agent)
            co_return;
        m_sessionId = session.sessionId;
        m_status = session.status;
        m_siteStatuses = session.siteStatuses;
        m_retryable = session.retryable;
        m_retryMode = session.retryMode;
        m_retryStepName = session.retryStepName;
        subscribe();
        m_liveEntries.clear();
        m_collectingLive = true;
        agent->connectWebSocket(m_sessionId);
        refreshView();
        auto fetch = agent->fetchLogs(m_sessionId);
        const QList<WorkbenchLogItemModel> logs = co_await std::move(fetch);
        if (!current())
            co_return;

        // Let the first frame of the running session show before the windows move.
        co_await pause(0ms);
        if (!current())
            co_return;
        co_await pause(200ms);
        if (!current())
            co_return;

        if (m_pageOptions.arrangeWindows) {
            co_await arrangeWindows();
            if (!current())
                co_return;
            if (!m_flow.openAccount) {
                co_await pause(900ms);
                if (!current())
                    co_return;
                auto check = m_arranger->_shouldRetryTwoPaneLayout();
                const bool offTarget = co_await std::move(check);
                if (!current())
                    co_return;
                if (offTarget)
                    co_await arrangeWindows();
                if (!current())
                    co_return;
            }
        }

        const QList<WorkbenchLogItemModel> shown = mergedWithLive(logs);
        for (const WorkbenchLogItemModel &entry : shown)
            rememberEntry(entry);
        m_log->model()->replaceAll(shown);
        m_collectingLive = false;
        m_liveEntries.clear();
        m_loading = false;
        refreshView();
        m_log->scrollToEnd();

        // What happened before the socket opened reached only the log: take the session's state
        // as the agent now has it, or a session already waiting for the user would look running.
        co_await takeCurrentState();
        if (!current())
            co_return;

        if (m_flow.entrySelectionSupported() && !m_entryMode.isEmpty() && !m_sessionId.isEmpty()) {
            auto resume = _resumeSessionWithRetry(optionsOrNone());
            co_await std::move(resume);
            if (current()) {
                m_status = WorkbenchSessionStatus::running;
                refreshView();
            }
        }
    } catch (const WorkbenchAgentServiceException &error) {
        if (current()) {
            m_loading = false;
            m_collectingLive = false;
            // No session came of it: nothing to stop, only to start again.
            m_startFailed = m_sessionId.isEmpty();
            setLastError(error.message());
            refreshView();
        }
    }
}

QCoro::Task<void> WorkbenchPage::takeCurrentState()
{
    QPointer<WorkbenchPage> self(this);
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
    refreshView();
}

QCoro::Task<void> WorkbenchPage::arrangeWindows()
{
    QPointer<WorkbenchPage> self(this);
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
        setLastError(QStringLiteral("8:2 分屏失败：") + describeException(failure).text);
        refreshView();
    }
}

bool WorkbenchPage::rememberEntry(const WorkbenchLogItemModel &entry)
{
    const QString key = entryKey(entry);
    if (m_recentKeys.contains(key))
        return false;
    m_recentKeys.insert(key);
    m_recentOrder.push_back(key);
    while (m_recentOrder.size() > kRememberedEvents) {
        m_recentKeys.remove(m_recentOrder.front());
        m_recentOrder.pop_front();
    }
    return true;
}

QList<WorkbenchLogItemModel> WorkbenchPage::mergedWithLive(const QList<WorkbenchLogItemModel> &fetched) const
{
    QList<WorkbenchLogItemModel> merged = fetched;
    QSet<QString> seen;
    for (const WorkbenchLogItemModel &entry : fetched)
        seen.insert(entryKey(entry));
    for (const WorkbenchLogItemModel &entry : m_liveEntries)
        if (!seen.contains(entryKey(entry))) {
            seen.insert(entryKey(entry));
            merged << entry;
        }
    return merged;
}

QCoro::Task<void> WorkbenchPage::_resumeSessionWithRetry(std::optional<Json> options)
{
    QPointer<WorkbenchPage> self(this);
    QPointer<WorkbenchAgentService> agent = m_agent;
    const QDeadlineTimer deadline(5000);
    std::optional<QString> remembered;
    while (!deadline.hasExpired()) {
        if (!self || !agent)
            co_return;
        QString sessionId = m_sessionId;
        std::optional<WorkbenchSessionModel> session;
        try {
            auto ask = agent->getCurrentSession();
            session = co_await std::move(ask);
        } catch (...) {
            session.reset();
        }
        if (!self || !agent)
            co_return;
        if (session && !session->sessionId.isEmpty() && sessionBelongsHere(*session)) {
            if (sessionId.isEmpty())
                sessionId = session->sessionId;
            if (m_sessionId.isEmpty())
                m_sessionId = session->sessionId;
            takeSession(*session, false);
            refreshView();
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
                m_status = WorkbenchSessionStatus::running;
                m_lastError.reset();
                refreshView();
            }
            co_return;
        } catch (const WorkbenchAgentServiceException &error) {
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

// --- Events ------------------------------------------------------------------------------------

void WorkbenchPage::_onEvent(const WorkbenchLogItemModel &entry)
{
    if (entry.event == QLatin1String("merchant.profile.request") || entry.event == QLatin1String("merchant.profile.detail")
        || entry.event == QLatin1String("merchant.profile.error")) {
        QString line = QStringLiteral("[Agent][%1] %2 %3").arg(entry.timestamp, entry.event, entry.message);
        try {
            const Json payload = entry.payload ? withoutSecrets(*entry.payload) : Json("");
            line += QStringLiteral(" payload=") + QString::fromStdString(payload.dump());
        } catch (...) {
            // A payload that cannot be written out is left off the line.
        }
        qInfo().noquote() << line;
    }

    // The agent replays a session's recent events to a socket that (re)connects: one that was
    // shown already changes nothing.
    m_lastEventRepeated = !rememberEntry(entry);
    if (m_lastEventRepeated)
        return;
    ++m_eventCount;
    m_log->model()->append(entry);
    if (m_collectingLive)
        m_liveEntries << entry;

    const Json payload = entry.payload.value_or(Json::object());
    if (entry.event == QLatin1String("site.status_changed")) {
        if (const Json *sites = json_read::member(payload, "siteStatuses"); sites && sites->is_array()) {
            QList<WorkbenchSiteStatus> decoded;
            for (const Json &site : *sites)
                if (site.is_object())
                    decoded << WorkbenchSiteStatus::fromJson(site);
            m_siteStatuses = decoded;
        }
    } else if (entry.event == QLatin1String("session.failed")) {
        const auto error = payloadText(payload, "error");
        m_lastError = isBlank(error) ? entry.message : error->trimmed();
        const Json *retryable = json_read::member(payload, "retryable");
        m_retryable = retryable && retryable->is_boolean() && retryable->get<bool>();
        m_retryMode = payloadText(payload, "retryMode");
        m_retryStepName = payloadText(payload, "retryStepName");
    } else if (entry.event == QLatin1String("session.retrying")) {
        m_retryable = false;
        m_retryMode.reset();
        m_retryStepName.reset();
        m_lastError.reset();
    }
    const auto stepCode = payloadText(payload, "stepCode");
    const auto stepName = payloadText(payload, "stepName");
    if (!isBlank(stepCode) && !isBlank(stepName)) {
        WorkbenchCurrentStep step;
        step.stepCode = *stepCode;
        step.stepName = *stepName;
        step.stepIndex = payloadInt(payload, "stepIndex");
        step.stepTotal = payloadInt(payload, "stepTotal");
        if (!step.stepIndex && m_currentStep)
            step.stepIndex = m_currentStep->stepIndex;
        if (!step.stepTotal && m_currentStep)
            step.stepTotal = m_currentStep->stepTotal;
        step.startedAt = payloadText(payload, "startedAt");
        step.timeoutAt = payloadText(payload, "timeoutAt");
        m_currentStep = step;
    }
    if (!m_log->isScrolledAway())
        m_log->scrollToEnd();
    refreshView();
}

void WorkbenchPage::_onStatusChange(WorkbenchSessionStatus status)
{
    // Sent right after its event: a replayed event's status is history, not news.
    if (m_lastEventRepeated)
        return;
    m_status = status;
    refreshView();
    if (status == WorkbenchSessionStatus::success && m_flow.shopee
        && _readSessionOption("authFlow").value_or(QString()) == QLatin1String("shop_authorize"))
        startDetached(_autoReturnAfterSuccess());
}

QCoro::Task<void> WorkbenchPage::_autoReturnAfterSuccess()
{
    QPointer<WorkbenchPage> self(this);
    co_await pause(1s);
    if (self)
        co_await closeWith(true);
}

// --- Actions -----------------------------------------------------------------------------------

QCoro::Task<void> WorkbenchPage::_onResume()
{
    if (m_sessionId.isEmpty() || m_busy || !m_agent)
        co_return;
    auto resume = m_agent->resumeSession(m_sessionId, optionsOrNone());
    auto action = runBusy(std::move(resume));
    co_await std::move(action);
}

QCoro::Task<void> WorkbenchPage::_onStop()
{
    if (m_sessionId.isEmpty() || m_busy || !m_agent)
        co_return;
    auto stop = m_agent->stopSession(m_sessionId);
    auto action = runBusy(std::move(stop));
    co_await std::move(action);
}

// A user action on the session: the buttons wait while it runs; the agent's refusal is a toast.
template<typename T>
QCoro::Task<void> WorkbenchPage::runBusy(QCoro::Task<T> call)
{
    QPointer<WorkbenchPage> self(this);
    m_busy = true;
    refreshView();
    try {
        co_await std::move(call);
    } catch (const WorkbenchAgentServiceException &error) {
        if (self)
            toast(error.message());
    }
    if (self) {
        m_busy = false;
        refreshView();
    }
}

QCoro::Task<void> WorkbenchPage::retryInPlace()
{
    QPointer<WorkbenchPage> self(this);
    auto retry = m_agent->retrySession(m_sessionId, optionsOrNone());
    const WorkbenchSessionModel session = co_await std::move(retry);
    if (self)
        takeSession(session, true);
}

QCoro::Task<void> WorkbenchPage::_onRetry()
{
    if (m_busy || !m_agent)
        co_return;
    if (m_retryable && m_retryMode == QLatin1String("current_step") && !m_sessionId.isEmpty()) {
        auto retry = retryInPlace();
        auto action = runBusy(std::move(retry));
        co_await std::move(action);
        co_return;
    }
    m_busy = true;
    refreshView();

    // A fresh start: the old session's events no longer belong on this screen.
    unsubscribe();
    if (m_agent)
        m_agent->disconnectWebSocket();
    m_log->model()->clear();
    m_recentKeys.clear();
    m_recentOrder.clear();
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
    if (!m_warehouseMode.isEmpty() && m_flow.lazada)
        m_sessionOptions["lazadaWarehouseMode"] = m_warehouseMode.toStdString();
    refreshView();
    co_await _startAgentSession();
}

QCoro::Task<void> WorkbenchPage::_onRefreshStatus()
{
    if (!m_agent)
        co_return;
    QPointer<WorkbenchPage> self(this);
    try {
        auto ask = m_agent->getCurrentSession();
        const std::optional<WorkbenchSessionModel> session = co_await std::move(ask);
        if (self && session && sessionBelongsHere(*session)) {
            takeSession(*session, true);
            refreshView();
        }
    } catch (...) {
        // A refresh that fails leaves the screen as it was.
    }
}

QCoro::Task<void> WorkbenchPage::_handleEntrySelection(QString mode)
{
    if (m_busy)
        co_return;
    QPointer<WorkbenchPage> self(this);
    const WorkbenchEntryChoice choice = WorkbenchPrompts::_handleEntrySelection(screenState(), mode, entryPages());
    m_busy = true;
    m_entryMode = choice.entryMode;
    m_sessionOptions = choice.workingOptions;
    m_lastError.reset();
    refreshView();

    // Chosen before the session exists: the start carries it.
    if (m_sessionId.isEmpty() && m_loading && !m_startSent) {
        m_busy = false;
        refreshView();
        co_return;
    }
    bool resumed = false;
    try {
        auto resume = _resumeSessionWithRetry(choice.resumeOptions);
        co_await std::move(resume);
        resumed = true;
    } catch (const WorkbenchAgentServiceException &error) {
        if (self)
            m_lastError = error.message();
    } catch (...) {
        if (self)
            m_lastError = QStringLiteral("继续会话失败：") + describeException(std::current_exception()).text;
    }
    if (!self)
        co_return;
    m_busy = false;
    refreshView();
    // Some flows open their browser only once the route is chosen: dock it when it appears.
    if (resumed && m_pageOptions.arrangeWindows && !m_browserPlaced && !m_loading && !m_sessionId.isEmpty())
        co_await arrangeWindows();
}

QCoro::Task<void> WorkbenchPage::_selectLazadaWarehouseMode(QString mode)
{
    QPointer<WorkbenchPage> self(this);
    const WorkbenchWarehouseChoice choice = WorkbenchPrompts::_selectLazadaWarehouseMode(screenState(), mode);
    m_warehouseMode = choice.warehouseMode;
    m_sessionOptions = choice.workingOptions;
    m_lastError.reset();
    refreshView();
    // A finished session must not be started anew by a warehouse click.
    const bool live = m_status == WorkbenchSessionStatus::running || m_status == WorkbenchSessionStatus::waitingUser;
    if (m_sessionId.isEmpty() || !live || !m_agent)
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
        refreshView();
}

QCoro::Task<void> WorkbenchPage::closeWith(bool result)
{
    QPointer<WorkbenchPage> self(this);
    if (m_pageOptions.arrangeWindows)
        co_await m_arranger->_restoreWindowBounds();
    if (self)
        emit closeRequested(result);
}
