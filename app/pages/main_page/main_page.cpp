#include "pages/main_page/main_page.h"

#include "components/toast.h"
#include "my_app.h"
#include "pages/login_page/login_page.h"
#include "pages/main_page/auth_board.h"
#include "pages/main_page/dashboard_sections.h"
#include "pages/wizard_page.h"
#include "services/agent_profile_sync.h"
#include "services/merchant_service.h"
#include "services/openacct_service.h"
#include "services/storage_service.h"
#include "services/window_service.h"
#include "services/workbench_agent_service.h"
#include "utils/error_hooks.h"
#include "utils/navigator.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTimer>

MainPage::MainPage(MainPageOptions options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_merchant(std::make_shared<MerchantService>()),
      m_openacct(std::make_shared<OpenacctService>()), m_agent(new WorkbenchAgentService(m_options.agent))
{
    setObjectName(QStringLiteral("mainPage"));
    if (!m_options.workbench.merchantService) {
        // The workbench syncs through the same client the dashboard loads with.
        m_options.workbench.merchantService = [merchant = m_merchant] { return merchant; };
    }
    m_controller = new DashboardController(m_merchant, m_openacct, m_agent, this);
    buildUi();
    connect(m_controller, &DashboardController::materialsChanged, this, &MainPage::renderMaterials);
    connect(m_controller, &DashboardController::boardChanged, this, &MainPage::renderBoard);
    connect(m_controller, &DashboardController::busyChanged, this, &MainPage::renderBusy);
    connect(m_controller, &DashboardController::txnSeqnoChanged, this, &MainPage::stateChanged);
    connect(m_controller, &DashboardController::warmupChanged, this, &MainPage::stateChanged);
    if (m_options.followApplicationState) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && m_lastAppState != Qt::ApplicationActive)
                _onResumed();
            m_lastAppState = state;
        });
    }
    startDetached(_loadData());
}

MainPage::~MainPage()
{
    // The service stops its socket and timers; nothing waits for it.
    m_agent->dispose();
    m_agent->deleteLater();
}

const DashboardMaterials &MainPage::materials() const { return m_controller->materials(); }
bool MainPage::isStoreOpeningBusy() const { return m_controller->isStoreOpeningBusy(); }
bool MainPage::isLianlianBusy() const { return m_controller->isLianlianBusy(); }
const QString &MainPage::txnSeqno() const { return m_controller->txnSeqno(); }
bool MainPage::isWarmupRunning() const { return m_controller->isWarmupRunning(); }
bool MainPage::isWarmupDone() const { return m_controller->isWarmupDone(); }
const QList<PlatformStatusModel> &MainPage::statusRecords() const { return m_controller->statusRecords(); }
void MainPage::setStatusRecords(QList<PlatformStatusModel> records) { m_controller->setStatusRecords(std::move(records)); }
const QSet<QString> &MainPage::locallyBoundKeys() const { return m_controller->locallyBoundKeys(); }
const QHash<QString, QString> &MainPage::contactOverrides() const { return m_controller->contactOverrides(); }

void MainPage::toast(const QString &message) { Toast::show(this, message); }

bool MainPage::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange)
        refreshTopBar();
    // The first frame is on screen once the first paint has been handled.
    if (event->type() == QEvent::Paint && !m_firstFrameDrawn) {
        m_firstFrameDrawn = true;
        _scheduleAgentWarmup();
    }
    return handled;
}

void MainPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followLanguage();
}

void MainPage::_onResumed()
{
    startDetached(_loadData());
    if (!isWarmupRunning() && !isWarmupDone() && m_firstFrameDrawn)
        _scheduleAgentWarmup();
}

void MainPage::_scheduleAgentWarmup()
{
    if (isWarmupRunning() || isWarmupDone() || m_warmupScheduled)
        return;
    m_warmupScheduled = true;
    QTimer::singleShot(m_options.warmupDelayMs, this, [this] {
        m_warmupScheduled = false;
        if (isWarmupRunning() || isWarmupDone() || !isVisible())
            return;
        startDetached(_warmupAgent());
    });
}

QCoro::Task<void> MainPage::_warmupAgent() { return m_controller->warmupAgent(); }

QCoro::Task<void> MainPage::_loadData() { return m_controller->load(); }

QCoro::Task<void> MainPage::_syncRegistrationPasswordsFromProfile(Json profile)
{
    return m_controller->syncRegistrationPasswordsFromProfile(std::move(profile));
}

void MainPage::_goToInfoForm()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->replace(WizardPage::withMaterialsForm());
}

QCoro::Task<void> MainPage::_signOut()
{
    QPointer<MainPage> self(this);
    // First: a load still on its way must not hand the signed-out merchant's data back.
    m_controller->forgetMerchant();
    AgentProfileSync::removeMerchantCopy();
    co_await StorageService::instance().clearLoginSession();
    co_await WindowService::setLoginWindow();
    if (!self)
        co_return;
    if (Navigator *navigator = Navigator::of(this))
        navigator->clearAndPush(new LoginPage);
}

QCoro::Task<void> MainPage::_showDeviceInfoDialog()
{
    const StorageService &storage = StorageService::instance();
    auto dialog = dashboard_dialogs::showDeviceInfoDialog(this, storage.getSavedUsername().value_or(QString()),
                                                          storage.getSelectedDeviceCode().value_or(QString()));
    co_await std::move(dialog);
}

QCoro::Task<bool> MainPage::pushWorkbench(QString platform, QString title, Json options)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return false;
    QPointer<MainPage> self(this);
    auto *page = new WorkbenchPage(platform, title, std::move(options), m_options.workbench);
    m_workbench = page;
    emit stateChanged();
    auto pushed = navigator->push(page);
    const QVariant result = co_await std::move(pushed);
    if (self) {
        m_workbench = nullptr;
        emit stateChanged();
    }
    co_return result.toBool();
}
