#pragma once

#include "models/workbench_log_item_model.h"
#include "models/workbench_session_model.h"
#include "utils/app_exception.h"
#include "utils/json_read.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>
#include <memory>
#include <optional>

class QProcess;
class QWebSocket;

class WorkbenchAgentServiceException : public AppException {
public:
    explicit WorkbenchAgentServiceException(QString message);
};

struct WorkbenchAgentOptions {
    static constexpr int kDefaultPort = 17321;

    QString host = QStringLiteral("127.0.0.1");
    int port = kDefaultPort;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds receiveTimeout{15000};
    // How long a fresh start and an auth recovery wait for /health, and how often they look.
    std::chrono::milliseconds startWait{25000};
    std::chrono::milliseconds recoveryWait{10000};
    std::chrono::milliseconds pollInterval{500};
    // Pauses of the clean-up sequence: after the port sweep and after the local shutdown.
    std::chrono::milliseconds afterSweep{300};
    std::chrono::milliseconds afterShutdown{200};
    // Delay before reconnect attempt n (1-based) of the event socket; 2^n seconds when unset.
    std::function<std::chrono::milliseconds(int attempt)> reconnectDelay;
    // The system calls behind the port checks and kills run off the UI thread; one that takes
    // longer than this counts as failed (a listener not known to be ours, a kill not done).
    std::chrono::milliseconds systemCallLimit{3000};
    // Who listens on a port; the system's answer when unset (tests stand in a slow system).
    std::function<std::vector<long>(int port)> portSweep;
};

// The app's only client of the local automation agent: finds, starts and supervises it, runs
// session calls over loopback HTTP and follows the session's event socket.
class WorkbenchAgentService : public QObject {
    Q_OBJECT
public:
    explicit WorkbenchAgentService(QObject *parent = nullptr);
    explicit WorkbenchAgentService(WorkbenchAgentOptions options, QObject *parent = nullptr);
    ~WorkbenchAgentService() override;

    const QString &host() const;
    int port() const;

    // --- launch and supervision ---

    // True when the agent answers and accepts our token, starting it when needed. Ordinary
    // concurrent callers share one run, across every instance of this class.
    QCoro::Task<bool> ensureAgentAlive(bool forceRestart = false);
    QCoro::Task<bool> isAgentAlive();
    QCoro::Task<bool> isAgentReadyForClient();
    QCoro::Task<void> shutdownAgentProcess();
    QCoro::Task<void> shutdownRemoteAgent(QString reason);

    // Why the last ensure failed, for the user; none after a success.
    std::optional<QString> lastFailureDescription() const;
    std::optional<QString> lastLaunchError() const;
    // The newest agent output, at most 3500 characters.
    QString outputTail() const;
    // The agent process this instance started last; null when none or already gone.
    QProcess *agentProcess() const;

    QCoro::Task<bool> _tryLaunchLocalAgent();
    QCoro::Task<bool> _tryLaunchAgentFromNodeSource();
    QCoro::Task<QProcessEnvironment> _buildAgentEnvironment();
    void _setAgentProcessWithLogging(QProcess *process);
    void _bindAgentChildOutput(QProcess *process);
    QString _describeLocalAgentLaunchFailure() const;
    void _forceKillAgentPort();
    QCoro::Task<bool> _recoverAgentAfterAuthFailure();
    void _appendOutput(const QString &chunk);

    // --- session calls; each fails only with WorkbenchAgentServiceException ---

    QCoro::Task<std::optional<WorkbenchSessionModel>> getCurrentSession();
    QCoro::Task<WorkbenchSessionModel> startSession(Json options, QString platform);
    QCoro::Task<WorkbenchSessionModel> resumeSession(QString sessionId, std::optional<Json> options = std::nullopt);
    QCoro::Task<WorkbenchSessionModel> retrySession(QString sessionId, std::optional<Json> options = std::nullopt);
    QCoro::Task<void> stopSession(QString sessionId, QString reason = defaultStopReason());
    QCoro::Task<QList<WorkbenchLogItemModel>> fetchLogs(QString sessionId);
    QCoro::Task<WorkbenchPrimaryWorkArea> fetchPrimaryWorkArea();
    QCoro::Task<void> layoutBrowserWindow(QString sessionId, int x, int y, int width, int height);

    static QString defaultStopReason();
    // 2, 4, 8 seconds for attempts 1, 2, 3.
    static std::chrono::milliseconds defaultReconnectDelay(int attempt);

    // --- event socket ---

    void connectWebSocket(const QString &sessionId);
    void disconnectWebSocket();
    bool isEventSocketOpen() const;
    int reconnectAttempts() const { return m_reconnectAttempts; }

    // Stops the followed session (failures ignored), closes the socket and both streams.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    static std::optional<WorkbenchSessionStatus> _statusFromEvent(const QString &event);

    struct Core; // launch and HTTP state; kept alive by the operations that use it

signals:
    // The event stream: every message of the session's socket, in order of arrival.
    void eventReceived(const WorkbenchLogItemModel &item);
    // The status stream: the status a "session." event stands for, after its event item.
    void statusChanged(WorkbenchSessionStatus status);
    void eventSocketOpened();

private:
    QCoro::Task<void> _doConnect(QString sessionId);
    void _openSocket(const QString &sessionId, const std::optional<QString> &token);
    void _socketEnded(QWebSocket *socket);
    void _onWsDone();
    void _scheduleReconnect(const QString &sessionId);
    void _onMessage(const QString &text);

    std::shared_ptr<Core> m_core;

    QPointer<QWebSocket> m_socket;        // open
    QPointer<QWebSocket> m_pendingSocket; // handshake under way
    std::optional<QString> m_socketSession;
    QString m_reconnectTarget;
    QTimer m_reconnectTimer;
    int m_reconnectAttempts = 0;
    bool m_disposed = false;
    bool m_streamsClosed = false;
};
