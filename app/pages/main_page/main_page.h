#pragma once

#include "models/platform_status_model.h"
#include "pages/main_page/dashboard_controller.h"
#include "pages/main_page/dashboard_dialogs.h"
#include "pages/main_page/dashboard_materials.h"
#include "pages/main_page/dashboard_rules.h"
#include "pages/workbench_page/workbench_page.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AntButton;
class AuthBoard;
class MainDashboardView;
class MerchantService;
class OpenacctCard;
class OpenacctService;
class QLabel;
class WorkbenchAgentService;

struct MainPageOptions {
    // What the workbench screens opened from here use.
    WorkbenchPageOptions workbench;
    // The agent the warm-up starts.
    WorkbenchAgentOptions agent;
    int warmupDelayMs = 2000;
    // Follow the application's activation (off in tests that drive resumes themselves).
    bool followApplicationState = true;
};

// The merchant's home: the LianLian account card, the store-opening card and the authorisation
// board. Loads the materials when it opens and when the app comes back to the front, warms the
// agent up, and opens the workbench for store opening and LianLian binding.
class MainPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLabelledTopBarWidth = 1360;
    static constexpr int kContentMaxWidth = 1480;

    explicit MainPage(MainPageOptions options = {}, QWidget *parent = nullptr);
    ~MainPage() override;

    // The screen's state and its work; tests drive it directly.
    DashboardController *controller() const { return m_controller; }
    const DashboardMaterials &materials() const;
    bool isStoreOpeningBusy() const;
    bool isLianlianBusy() const;
    const QString &txnSeqno() const;
    bool isWarmupRunning() const;
    bool isWarmupDone() const;
    const QList<PlatformStatusModel> &statusRecords() const;
    void setStatusRecords(QList<PlatformStatusModel> records);
    const QSet<QString> &locallyBoundKeys() const;
    const QHash<QString, QString> &contactOverrides() const;
    // The workbench this screen opened and is waiting for, if any.
    WorkbenchPage *openWorkbench() const { return m_workbench; }

    AuthBoard *authBoard() const { return m_board; }
    OpenacctCard *openacctCard() const { return m_openacctCard; }
    QList<AntButton *> topBarButtons() const;

    // The operations behind the screen; each runs to its end (tests await them).
    QCoro::Task<void> _loadData();
    QCoro::Task<void> _warmupAgent();
    void _onResumed();
    QCoro::Task<void> _openStoreOpeningPage(QString platform);
    QCoro::Task<bool> _confirmShopeeOnboardingPreflight();
    QCoro::Task<bool> _showOnboardingPreflightDialog(dashboard_dialogs::PreflightDialogContent content);
    void _goToInfoForm();
    QCoro::Task<void> _showAccountInfoDialog(PlatformAuthDisplayRow row);
    dashboard_rules::AccountInfo accountInfoFor(const PlatformAuthDisplayRow &row) const;
    QCoro::Task<bool> _saveAccountRegistrationPassword(QString platformKey, QString password);
    QCoro::Task<void> _syncRegistrationPasswordsFromProfile(Json profile);
    QCoro::Task<void> _showEditShopContactDialog(PlatformAuthDisplayRow row);
    QCoro::Task<void> _showDeviceInfoDialog();
    QCoro::Task<void> _signOut();
    // `action` names the button pressed (auth_board_actions), which shows it is working.
    QCoro::Task<void> _openLianlianPayoutBinding(PlatformAuthDisplayRow row, QString action = {});
    QCoro::Task<void> _openPasswordBridge();
    QCoro::Task<void> _loadOpenacctSessionAndStatus();
    QCoro::Task<void> _refreshOpenacctMaterialForAgent();
    void _markLianlianBoundForRow(const PlatformAuthDisplayRow &row);
    void _showOpenacctMessage(const QString &text, bool error = false);
    QString contactPhoneOf(const PlatformAuthDisplayRow &row) const;
    dashboard_rules::OpenacctOptionInputs openacctInputs() const;
    void _showThemeMenu();
    void _showLanguageMenu();

signals:
    // After every change of what the screen shows.
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Building (main_page_layout.cpp).
    void buildUi();
    QWidget *buildTopBar();
    QWidget *buildContent();
    void renderMaterials();
    void renderBoard();
    void renderBusy();
    void refreshTopBar();
    void followLanguage();
    void restyle();

    void _scheduleAgentWarmup();
    // Opens a workbench over this screen and waits for it; true when it closed in success.
    QCoro::Task<bool> pushWorkbench(QString platform, QString title, Json options);
    void toast(const QString &message);

    MainPageOptions m_options;
    std::shared_ptr<MerchantService> m_merchant;
    std::shared_ptr<OpenacctService> m_openacct;
    WorkbenchAgentService *m_agent = nullptr;

    DashboardController *m_controller = nullptr;
    bool m_warmupScheduled = false;
    bool m_firstFrameDrawn = false;
    bool m_followingLanguage = false;
    Qt::ApplicationState m_lastAppState = Qt::ApplicationActive;
    QPointer<WorkbenchPage> m_workbench;

    // Controls.
    MainDashboardView *m_view = nullptr;
    QWidget *m_topBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_subtitleLabel = nullptr;
    AntButton *m_backLabelled = nullptr;
    AntButton *m_backIcon = nullptr;
    AntButton *m_signOutLabelled = nullptr;
    AntButton *m_signOutIcon = nullptr;
    AntButton *m_device = nullptr;
    AntButton *m_language = nullptr;
    AntButton *m_theme = nullptr;
    OpenacctCard *m_openacctCard = nullptr;
    AuthBoard *m_board = nullptr;
};
