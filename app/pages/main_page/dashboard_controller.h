#pragma once

#include "models/platform_status_model.h"
#include "pages/main_page/auth_board_state.h"
#include "pages/main_page/dashboard_materials.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

class MerchantService;
class OpenacctService;
class WorkbenchAgentService;

// The dashboard's state and its work with the backend and the agent, without widgets: the
// materials, the board's records and marks, the busy flags, the open-account transaction and the
// agent warm-up. The screen renders its change signals.
class DashboardController : public QObject {
    Q_OBJECT
public:
    // What a refused press says: another piece of work runs.
    static QString busyMessage();

    DashboardController(std::shared_ptr<MerchantService> merchant, std::shared_ptr<OpenacctService> openacct,
                        WorkbenchAgentService *agent, QObject *parent = nullptr);

    const DashboardMaterials &materials() const { return m_materials; }
    const QList<PlatformStatusModel> &statusRecords() const { return m_statusRecords; }
    const QSet<QString> &locallyBoundKeys() const { return m_locallyBound; }
    const QHash<QString, QString> &contactOverrides() const { return m_contactOverrides; }
    AuthBoardState boardState() const;
    QString contactPhoneOf(const PlatformAuthDisplayRow &row) const;

    void setStatusRecords(QList<PlatformStatusModel> records);
    void setContactOverride(const PlatformAuthDisplayRow &row, const QString &phone);
    void markLianlianBound(const PlatformAuthDisplayRow &row);

    // Store opening and LianLian work exclude each other; a begin that returns false was refused.
    bool isStoreOpeningBusy() const { return m_storeOpeningBusy; }
    bool isLianlianBusy() const { return m_lianlianAction.has_value(); }
    bool beginStoreOpening();
    void endStoreOpening();
    // `action` names the button (auth_board_actions); it shows it is working until
    // lianlianOpened() or endLianlian().
    bool beginLianlian(const QString &action);
    void lianlianOpened();
    void endLianlian();
    // The button that shows it is working, if any.
    std::optional<QString> workingAction() const { return m_working ? m_lianlianAction : std::nullopt; }

    const QString &txnSeqno() const { return m_txnSeqno; }
    // Sets a new transaction when none is held; returns it.
    QString ensureTxnSeqno();

    bool isWarmupRunning() const { return m_warmupRunning; }
    bool isWarmupDone() const { return m_warmupDone; }

    // Each runs to its end; results of a load older than the newest, or started before
    // forgetMerchant(), are dropped.
    QCoro::Task<void> load();
    QCoro::Task<void> refreshMaterialsForAgent();
    QCoro::Task<void> loadOpenacctSessionAndStatus();
    QCoro::Task<void> syncRegistrationPasswordsFromProfile(Json profile);
    // The error message of a failed save; none when it went through.
    QCoro::Task<std::optional<QString>> saveRegistrationPassword(QString platformKey, QString password);
    QCoro::Task<void> warmupAgent();
    // Sign-out: nothing a load still running returns is taken any more.
    void forgetMerchant();

signals:
    void materialsChanged();
    void boardChanged();
    void busyChanged();
    void txnSeqnoChanged();
    void warmupChanged();

private:
    void setMaterialsLoaded(const Json &profile, const QList<UploadFileModel> &files);
    void setTxnSeqno(const QString &txn);

    std::shared_ptr<MerchantService> m_merchant;
    std::shared_ptr<OpenacctService> m_openacct;
    WorkbenchAgentService *m_agent;

    DashboardMaterials m_materials;
    QList<PlatformStatusModel> m_statusRecords;
    QSet<QString> m_locallyBound;
    QHash<QString, QString> m_contactOverrides;
    bool m_storeOpeningBusy = false;
    std::optional<QString> m_lianlianAction;
    bool m_working = false;
    QString m_txnSeqno;
    bool m_warmupRunning = false;
    bool m_warmupDone = false;
    int m_loadGeneration = 0;
    bool m_forgotten = false;
};
