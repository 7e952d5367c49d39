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
    buildUi();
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

void MainPage::setStatusRecords(QList<PlatformStatusModel> records)
{
    m_statusRecords = std::move(records);
    refreshView();
}

void MainPage::toast(const QString &message) { Toast::show(this, message); }

bool MainPage::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The first frame is on screen once the first paint has been handled.
    if (event->type() == QEvent::LanguageChange)
        refreshTopBar();
    if (event->type() == QEvent::Paint && !m_firstFrameDrawn) {
        m_firstFrameDrawn = true;
        _scheduleAgentWarmup();
    }
    return handled;
}

void MainPage::_onResumed()
{
    startDetached(_loadData());
    if (!m_warmupRunning && !m_warmupDone && m_firstFrameDrawn)
        _scheduleAgentWarmup();
}

void MainPage::_scheduleAgentWarmup()
{
    if (m_warmupRunning || m_warmupDone || m_warmupScheduled)
        return;
    m_warmupScheduled = true;
    QTimer::singleShot(m_options.warmupDelayMs, this, [this] {
        m_warmupScheduled = false;
        if (m_warmupRunning || m_warmupDone || !isVisible())
            return;
        startDetached(_warmupAgent());
    });
}

QCoro::Task<void> MainPage::_warmupAgent()
{
    if (m_warmupRunning || m_warmupDone)
        co_return;
    QPointer<MainPage> self(this);
    m_warmupRunning = true;
    bool alive = false;
    try {
        auto ensure = m_agent->ensureAgentAlive();
        alive = co_await std::move(ensure);
    } catch (...) {
        // Silent: the next resume tries again.
        alive = false;
    }
    if (!self)
        co_return;
    m_warmupRunning = false;
    m_warmupDone = alive;
    emit stateChanged();
}

QCoro::Task<void> MainPage::_loadData()
{
    QPointer<MainPage> self(this);
    const int generation = ++m_loadGeneration;
    m_materials.loading = true;
    m_materials.loadFailed = false;
    refreshView();
    const auto current = [&] { return self && generation == m_loadGeneration; };

    auto merchant = m_merchant;
    Json profile;
    QList<UploadFileModel> files;
    std::exception_ptr unexpected;
    bool failed = false;
    try {
        profile = co_await merchant->getProfile();
        if (!self)
            co_return;
        files = co_await merchant->getFiles();

    } catch (const MerchantServiceException &) {
        failed = true;
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (!current())
        co_return;
    if (failed || unexpected) {
        m_materials.loading = false;
        m_materials.loadFailed = failed;
        refreshView();
        if (unexpected)
            std::rethrow_exception(unexpected);
        co_return;
    }

    auto sync = _syncRegistrationPasswordsFromProfile(profile);
    co_await std::move(sync);
    if (!current())
        co_return;

    const Json extensions = json_read::objectOrEmpty(profile, "extensions");
    const Json openacct = json_read::objectOrEmpty(extensions, "openacct_profile");
    const Json tiktok =
        json_read::objectOrEmpty(json_read::objectOrEmpty(extensions, "tiktok_onboarding_profiles"), "sg_cross_border_company");
    m_materials.legalPerson = LegalPersonModel::fromJson(json_read::objectOrEmpty(profile, "legal_person"));
    m_materials.company = CompanyModel::fromJson(json_read::objectOrEmpty(profile, "company"));
    m_materials.openacctProfile = openacct.empty() ? std::nullopt : std::optional<Json>(openacct);
    m_materials.tiktokProfile = tiktok.empty() ? std::nullopt : std::optional<Json>(tiktok);
    QList<UploadFileModel> common;
    for (const UploadFileModel &file : files) {
        if (file.scope == QLatin1String("common"))
            common.append(file);
    }
    m_materials.files = common;
    m_materials.loading = false;
    m_materials.loadFailed = false;
    refreshView();

    co_await _loadOpenacctSessionAndStatus();
}

QCoro::Task<void> MainPage::_syncRegistrationPasswordsFromProfile(Json profile)
{
    const Json extensions = json_read::objectOrEmpty(profile, "extensions");
    const Json *passwords = json_read::member(extensions, "registration_passwords");
    if (!passwords || !passwords->is_object())
        co_return;
    for (const char *key : {"lazada", "tiktok", "shopee"}) {
        const Json *value = json_read::member(*passwords, key);
        if (!value)
            continue;
        const QString text = platformValueText(value);
        auto save = StorageService::instance().savePlatformRegistrationPassword(QString::fromLatin1(key), text);
        co_await std::move(save);
    }
}

void MainPage::_goToInfoForm()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->replace(WizardPage::withMaterialsForm());
}

QCoro::Task<void> MainPage::_signOut()
{
    QPointer<MainPage> self(this);
    co_await StorageService::instance().clearLoginSession();
    AgentProfileSync::removeMerchantCopy();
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
