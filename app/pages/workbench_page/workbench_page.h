#pragma once

#include "models/workbench_log_item_model.h"
#include "models/workbench_session_model.h"
#include "pages/workbench_page/workbench_prompts.h"
#include "services/workbench_agent_service.h"
#include "utils/json_read.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class AntButton;
class MerchantService;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class WorkbenchBrowserHintCard;
class WorkbenchCredentialCard;
class WorkbenchEntrySelectorCard;
class WorkbenchLogView;
class WorkbenchSitePanel;
class WorkbenchStepCard;
class WorkbenchWaitingPromptCard;
class WorkbenchWarehouseSelectorCard;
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

// One automation session from start to end: syncs the merchant data for the agent, starts the
// agent and the session, follows its events and log, shows the step and the sites, offers
// continue, stop, retry and return, and docks the app window beside the agent's browser.
// Closes with true when the session ended in success.
class WorkbenchPage : public QWidget {
    Q_OBJECT
public:
    WorkbenchPage(QString platform, QString title, Json options, WorkbenchPageOptions pageOptions = {},
                  QWidget *parent = nullptr);
    ~WorkbenchPage() override;

    static constexpr int kTopBarHeight = 56;
    static constexpr int kRefreshLabelMinWidth = 300;
    static constexpr auto kClosedStopReason = "workbench_closed";

    // State, for the screen and for tests.
    const QString &platform() const { return m_platform; }
    const QString &title() const { return m_title; }
    WorkbenchScreenState screenState() const;
    WorkbenchSessionStatus status() const { return m_status; }
    const std::optional<WorkbenchCurrentStep> &currentStep() const { return m_currentStep; }
    const QList<WorkbenchSiteStatus> &siteStatuses() const { return m_siteStatuses; }
    const QString &sessionId() const { return m_sessionId; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool isRetryable() const { return m_retryable; }
    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    bool hasStartFailed() const { return m_startFailed; }
    const Json &sessionOptions() const { return m_sessionOptions; }
    QString entryMode() const { return m_entryMode; }
    QString warehouseMode() const { return m_warehouseMode; }
    WorkbenchAgentService *agent() const { return m_agent; }
    WorkbenchWindowArranger *arranger() const { return m_arranger.get(); }
    QString hintText() const;

    // Controls, for tests.
    AntButton *backButton() const { return m_back; }
    AntButton *refreshButton() const { return m_refreshLink; }
    AntButton *refreshIconButton() const { return m_refreshIcon; }
    QLabel *titleLabel() const { return m_titleLabel; }
    AntButton *continueButton() const { return m_continue; }
    AntButton *stopButton() const { return m_stop; }
    AntButton *retryButton() const { return m_retry; }
    AntButton *homeButton() const { return m_home; }
    WorkbenchBrowserHintCard *hintCard() const { return m_hint; }
    WorkbenchEntrySelectorCard *entrySelector() const { return m_entrySelector; }
    WorkbenchWaitingPromptCard *waitingPrompt() const { return m_waitingPrompt; }
    WorkbenchCredentialCard *credentialCard() const { return m_credentials; }
    WorkbenchWarehouseSelectorCard *warehouseSelector() const { return m_warehouse; }
    WorkbenchStepCard *stepCard() const { return m_stepCard; }
    WorkbenchSitePanel *sitePanel() const { return m_sites; }
    WorkbenchLogView *logView() const { return m_log; }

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

    // Restores the window and leaves the screen with `result`.
    QCoro::Task<void> closeWith(bool result);

    // The option as trimmed text; empty counts as absent.
    std::optional<QString> _readSessionOption(const char *key) const;

signals:
    // After every change of what the screen shows.
    void stateChanged();
    // The screen asks to be closed; a navigator pops it, a launcher closes its window.
    void closeRequested(bool result);

private:
    // Building and showing (workbench_page_layout.cpp).
    void buildUi();
    QWidget *buildTopBar();
    QWidget *buildActionBar();
    void refreshView();
    void refreshTopBar();
    void refreshActionBar();
    void restyle();

    void toast(const QString &message);
    template<typename T>
    QCoro::Task<void> runBusy(QCoro::Task<T> call);
    // Retries the failed step of the session; takes the session's answer.
    QCoro::Task<void> retryInPlace();
    void subscribe();
    void unsubscribe();
    void takeSession(const WorkbenchSessionModel &session, bool withSites);
    void setLastError(std::optional<QString> error);
    void addTestModeEntry();
    // Fetched logs with the events that arrived meanwhile, without duplicates.
    QList<WorkbenchLogItemModel> mergedWithLive(const QList<WorkbenchLogItemModel> &fetched) const;
    // False when the entry was seen among the recent ones.
    bool rememberEntry(const WorkbenchLogItemModel &entry);
    bool sessionBelongsHere(const WorkbenchSessionModel &session) const;
    WorkbenchEntryPages entryPages() const;
    std::optional<Json> optionsOrNone() const;
    void closeAgent();
    // The session's state from the agent, when it is still this screen's session.
    QCoro::Task<void> takeCurrentState();
    // Docks the windows; a failure becomes the last error.
    QCoro::Task<void> arrangeWindows();

    const QString m_platform;
    const QString m_title;
    const Json m_givenOptions;
    WorkbenchPageOptions m_pageOptions;
    WorkbenchFlow m_flow;

    WorkbenchAgentService *m_agent = nullptr; // outlives the screen until its last stop is sent
    std::unique_ptr<WorkbenchWindowArranger> m_arranger;
    QList<QMetaObject::Connection> m_subscriptions;

    Json m_sessionOptions = Json::object();
    QString m_entryMode;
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
    bool m_startFailed = false; // sync or agent start failed: offer a fresh start, not a stop
    bool m_startSent = false;   // the session start has gone out with the working options
    bool m_browserPlaced = false;
    quint64 m_eventCount = 0; // events received, to tell a stale session answer
    static constexpr int kRememberedEvents = 1000;
    QSet<QString> m_recentKeys;
    std::deque<QString> m_recentOrder;
    bool m_lastEventRepeated = false;
    int m_startGeneration = 0;
    // Events received since the subscription, until the fetched log replaces the list.
    bool m_collectingLive = false;
    QList<WorkbenchLogItemModel> m_liveEntries;

    // Controls.
    QWidget *m_topBar = nullptr;
    AntButton *m_back = nullptr;
    QLabel *m_titleLabel = nullptr;
    AntButton *m_refreshLink = nullptr;
    AntButton *m_refreshIcon = nullptr;
    WorkbenchBrowserHintCard *m_hint = nullptr;
    WorkbenchWarehouseSelectorCard *m_warehouse = nullptr;
    WorkbenchCredentialCard *m_credentials = nullptr;
    WorkbenchEntrySelectorCard *m_entrySelector = nullptr;
    WorkbenchWaitingPromptCard *m_waitingPrompt = nullptr;
    WorkbenchStepCard *m_stepCard = nullptr;
    WorkbenchSitePanel *m_sites = nullptr;
    WorkbenchLogView *m_log = nullptr;
    QWidget *m_actionBar = nullptr;
    AntButton *m_continue = nullptr;
    AntButton *m_stop = nullptr;
    AntButton *m_retry = nullptr;
    AntButton *m_home = nullptr;
};
