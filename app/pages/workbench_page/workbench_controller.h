#pragma once

#include "models/workbench_log_item_model.h"
#include "models/workbench_session_model.h"
#include "pages/workbench_page/workbench_prompts.h"
#include "services/workbench_agent_service.h"
#include "utils/json_read.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class MerchantService;
class WorkbenchLogModel;
class WorkbenchWindowArranger;

struct WorkbenchPageOptions {
    // Where the agent listens and how the client waits for it.
    WorkbenchAgentOptions agent;
    // The merchant data sync before a start; a new MerchantService by default.
    std::function<std::shared_ptr<MerchantService>()> merchantService;
    // The LianLian pages an open-account entry choice sends; the app settings when unset.
    std::optional<WorkbenchEntryPages> entryPages;
    // Whether this screen moves the app window and the browser (off in widget tests without a host).
    bool arrangeWindows = true;
};

// One automation session from start to end, without widgets: syncs the merchant data for the
// agent, starts the agent and the session, follows its events and log, and runs continue, stop,
// retry, the choices and the docking. Every change of its state emits `stateChanged`; the screen
// draws from the getters.
//
// Closing (`close`) hands the controller over to itself: it stops its session with the closing
// reason — once the session's id is known, also when the start answers after the screen is gone —
// and deletes itself when that is done.
class WorkbenchController : public QObject {
    Q_OBJECT
public:
    WorkbenchController(QString platform, Json options, WorkbenchPageOptions pageOptions = {},
                        QObject *parent = nullptr);
    ~WorkbenchController() override;

    static constexpr auto kClosedStopReason = "workbench_closed";

    // State.
    const QString &platform() const { return m_platform; }
    const WorkbenchFlow &flow() const { return m_flow; }
    WorkbenchScreenState screenState() const;
    WorkbenchSessionStatus status() const { return m_status; }
    const std::optional<WorkbenchCurrentStep> &currentStep() const { return m_currentStep; }
    const QList<WorkbenchSiteStatus> &siteStatuses() const { return m_siteStatuses; }
    const QString &sessionId() const { return m_sessionId; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool isRetryable() const { return m_retryable; }
    const std::optional<QString> &retryMode() const { return m_retryMode; }
    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    // The sync or the agent start failed, or the start was refused: a fresh start is offered.
    bool hasStartFailed() const { return m_startFailed; }
    // The start (sync, agent, session, docking) is still under way.
    bool isStarting() const { return m_startInFlight; }
    const Json &sessionOptions() const { return m_sessionOptions; }
    const QString &entryMode() const { return m_entryMode; }
    // A route chosen while there was no session to take it; the next start carries it.
    const QString &keptEntryMode() const { return m_keptEntryMode; }
    const QString &warehouseMode() const { return m_warehouseMode; }
    QString hintText() const;
    bool isClosed() const { return m_closed; }
    WorkbenchAgentService *agent() const { return m_agent; }
    WorkbenchWindowArranger *arranger() const { return m_arranger.get(); }
    WorkbenchLogModel *logModel() const { return m_log; }

    // The operations behind the screen; each runs to its end (tests await them).
    QCoro::Task<void> _initSession();
    QCoro::Task<void> _startAgentSession();
    QCoro::Task<void> _resumeSessionWithRetry(std::optional<Json> options);
    QCoro::Task<void> _onRetry();
    QCoro::Task<void> _onStop();
    QCoro::Task<void> _onResume();
    QCoro::Task<void> _onRefreshStatus();
    QCoro::Task<void> _handleEntrySelection(QString mode);
    QCoro::Task<void> _selectLazadaWarehouseMode(QString mode);
    QCoro::Task<void> _autoReturnAfterSuccess();
    void _onEvent(const WorkbenchLogItemModel &entry);
    void _onStatusChange(WorkbenchSessionStatus status);

    // Restores the window and asks to leave the screen with `result`.
    QCoro::Task<void> closeWith(bool result);
    // The screen is gone: stop the session (now, or when the start names it) and go.
    void close();

    // The option as trimmed text; empty counts as absent.
    std::optional<QString> _readSessionOption(const char *key) const;

    // A replayed event is one equal in every part: time, level, event, message and payload.
    static bool sameEntry(const WorkbenchLogItemModel &a, const WorkbenchLogItemModel &b);
    static size_t entryHash(const WorkbenchLogItemModel &entry);

signals:
    void stateChanged();
    void toastRequested(const QString &message);
    void closeRequested(bool result);

private:
    QCoro::Task<void> runStart(int generation);
    QCoro::Task<void> finishClosing();
    // The id of a session the start created although its answer never arrived, when the agent has one.
    QCoro::Task<QString> unansweredSessionId();
    void changed() { emit stateChanged(); }
    template<typename T>
    QCoro::Task<void> runBusy(QCoro::Task<T> call);
    QCoro::Task<void> retryInPlace();
    QCoro::Task<void> stopDuringStart();
    void subscribe();
    void unsubscribe();
    void takeSession(const WorkbenchSessionModel &session, bool withSites);
    // Whether an event since `eventsBefore` ended the session: an answer sent before it is older.
    bool endedSince(quint64 eventsBefore) const;
    void addTestModeEntry();
    void showFetchedLogs(const QList<WorkbenchLogItemModel> &fetched);
    QList<WorkbenchLogItemModel> mergedWithLive(const QList<WorkbenchLogItemModel> &fetched) const;
    // False when the entry was seen among the recent ones.
    bool rememberEntry(const WorkbenchLogItemModel &entry);
    bool sessionBelongsHere(const WorkbenchSessionModel &session) const;
    WorkbenchEntryPages entryPages() const;
    std::optional<Json> optionsOrNone() const;
    QCoro::Task<void> takeCurrentState();
    QCoro::Task<void> arrangeWindows();
    // The start goes on only while this holds.
    bool startGoesOn(int generation) const
    {
        return !m_closed && !m_startCancelled && generation == m_startGeneration;
    }

    const QString m_platform;
    const Json m_givenOptions;
    WorkbenchPageOptions m_pageOptions;
    WorkbenchFlow m_flow;

    WorkbenchAgentService *m_agent = nullptr; // disposed once the closing stop was answered
    std::unique_ptr<WorkbenchWindowArranger> m_arranger;
    WorkbenchLogModel *m_log = nullptr;
    QList<QMetaObject::Connection> m_subscriptions;

    Json m_sessionOptions = Json::object();
    QString m_entryMode;
    QString m_keptEntryMode;
    QString m_warehouseMode;
    WorkbenchSessionStatus m_status = WorkbenchSessionStatus::idle;
    std::optional<WorkbenchCurrentStep> m_currentStep;
    QList<WorkbenchSiteStatus> m_siteStatuses;
    QString m_sessionId;
    std::optional<QString> m_lastError;
    bool m_retryable = false;
    std::optional<QString> m_retryMode;
    std::optional<QString> m_retryStepName;
    bool m_loading = true;
    bool m_busy = false;
    bool m_startFailed = false;
    bool m_startSent = false;      // the session start has gone out with the working options
    bool m_startInFlight = false;  // between the start's first step and its end
    bool m_startCancelled = false; // "停止任务" during the start
    bool m_closed = false;
    bool m_closingFinished = false;
    bool m_browserPlaced = false;
    quint64 m_eventCount = 0; // events received, to tell a stale session answer
    static constexpr int kRememberedEvents = 1000;
    std::deque<std::pair<size_t, WorkbenchLogItemModel>> m_recent; // the newest, oldest first
    QHash<size_t, int> m_recentHashes;                              // how many of them have each hash
    bool m_lastEventRepeated = false;
    int m_startGeneration = 0;
    // Events received since the subscription, until the fetched log replaces the list.
    bool m_collectingLive = false;
    QList<WorkbenchLogItemModel> m_liveEntries;
};
