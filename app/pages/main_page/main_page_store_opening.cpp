// Store opening from the dashboard: the decision path, its preflight dialogs, and the
// registration passwords the account dialog shows and saves.
#include "pages/main_page/main_page.h"

#include "components/toast.h"
#include "config/app_config.h"
#include "pages/main_page/platform_auth_rules.h"
#include "services/lazada_onboarding_preflight.h"
#include "services/merchant_service.h"
#include "services/shopee_onboarding_preflight.h"
#include "services/storage_service.h"
#include "services/store_opening_launch_config.h"
#include "services/tiktok_onboarding_preflight.h"
#include "utils/error_hooks.h"

#include <QPointer>
#include <QTimer>

using dashboard_dialogs::PreflightChoice;
using dashboard_dialogs::PreflightDialogContent;

namespace {
// The dialog's task is made before it is awaited: a braced argument inside the co_await
// expression itself is destroyed twice by GCC 12.
QCoro::Task<bool> showPreflight(MainPage *page, PreflightDialogContent content)
{
    return page->_showOnboardingPreflightDialog(std::move(content));
}

QCoro::Task<bool> saveVia(QPointer<MainPage> page, QString key, QString password)
{
    if (!page)
        co_return false;
    auto save = page->_saveAccountRegistrationPassword(key, password);
    co_return co_await std::move(save);
}

QString trimmedOf(const std::optional<QString> &value) { return value.value_or(QString()).trimmed(); }

// Ends the store opening on every way out, unless the screen is gone.
class StoreOpeningWork {
public:
    explicit StoreOpeningWork(DashboardController *controller) : m_controller(controller) {}
    ~StoreOpeningWork()
    {
        if (m_controller)
            m_controller->endStoreOpening();
    }
    StoreOpeningWork(const StoreOpeningWork &) = delete;
    StoreOpeningWork &operator=(const StoreOpeningWork &) = delete;

private:
    QPointer<DashboardController> m_controller;
};

} // namespace

QCoro::Task<void> MainPage::_openStoreOpeningPage(QString platform)
{
    if (!m_controller->beginStoreOpening()) {
        // A second press of the same kind while one is prepared or open is simply dropped.
        if (m_controller->isLianlianBusy())
            toast(DashboardController::busyMessage());
        co_return;
    }
    QPointer<MainPage> self(this);
    StoreOpeningWork work(m_controller);
    const DashboardMaterials &loaded = materials();

    const bool tiktok = _isTikTokPlatformForOnboarding(platform);
    const bool shopee = _isShopeePlatformForStoreOpening(platform);
    const bool lazada = _isLazadaPlatformForOnboarding(platform);
    if (!tiktok && !shopee && !lazada) {
        toast(QStringLiteral("「%1」暂不支持一键开店，目前仅支持 Shopee、TikTok 和 Lazada。").arg(platform));
        co_return;
    }
    if (tiktok) {
        const TikTokOnboardingPreflightResult check =
            validateTikTokOnboardingPreflight(loaded.company, loaded.loading, loaded.legalPerson,
                                              loaded.loadFailed, loaded.files);
        if (check.isUnavailable()) {
            toast(*check.unavailableMessage);
            co_return;
        }
        if (check.hasBlockingIssues()) {
            auto dialog = showPreflight(this, {QStringLiteral("TikTok 开店资料校验"),
                                                     QStringLiteral("以下资料缺失，当前无法启动 TikTok 一键开店："),
                                                     check.issues, {}, std::nullopt, std::nullopt});
            co_await std::move(dialog);
            co_return;
        }
    }
    if (shopee) {
        // Shopee's checks read the same materials: with nothing loaded yet (still loading or failed)
        // they would report everything missing, so the TikTok rule for that case applies.
        const TikTokOnboardingPreflightResult held =
            validateTikTokOnboardingPreflight(loaded.company, loaded.loading, loaded.legalPerson,
                                              loaded.loadFailed, loaded.files);
        if (held.isUnavailable()) {
            toast(*held.unavailableMessage);
            co_return;
        }
        const bool go = co_await _confirmShopeeOnboardingPreflight();
        if (!go || !self || !isVisible())
            co_return;
    }
    if (lazada) {
        const LazadaOnboardingPreflightResult check =
            validateLazadaOnboardingPreflight(loaded.loading, loaded.loadFailed, loaded.files);
        if (check.isUnavailable()) {
            toast(*check.unavailableMessage);
            co_return;
        }
        if (check.hasBlockingIssues()) {
            auto dialog = showPreflight(this, {QStringLiteral("Lazada 开店资料校验"),
                                                     QStringLiteral("以下资料缺失，当前无法启动 Lazada 一键开店："),
                                                     check.issues, {}, std::nullopt, std::nullopt});
            co_await std::move(dialog);
            co_return;
        }
    }
    if (!self)
        co_return;

    const StorageService &storage = StorageService::instance();
    StoreOpeningLaunchInput input;
    input.platform = platform;
    input.contactName = loaded.legalPerson ? trimmedOf(loaded.legalPerson->name) : QString();
    input.contactPhone = loaded.legalPhone();
    const QString companyEmail = loaded.company ? trimmedOf(loaded.company->email) : QString();
    input.companyEmail = !companyEmail.isEmpty()
        ? companyEmail
        : (loaded.legalPerson ? trimmedOf(loaded.legalPerson->email) : QString());
    const QString tiktokEmail = loaded._readTikTokSgProfileField("registration_email");
    input.tiktokRegistrationEmail = tiktokEmail.isEmpty() ? input.companyEmail : tiktokEmail;
    const QString tiktokPhone = loaded._readTikTokSgProfileField("registration_phone");
    input.tiktokRegistrationPhone = tiktokPhone.isEmpty() ? input.contactPhone : tiktokPhone;
    input.tiktokEntityType = loaded._readTikTokSgProfileField("entity_type");
    input.merchantApiBaseUrl = AppConfig::zemblyBaseUrl().trimmed();
    input.merchantToken = storage.getMerchantToken().value_or(QString());
    QString lazadaPassword = storage.getPlatformRegistrationPassword(QStringLiteral("lazada")).value_or(QString());
    if (lazadaPassword.isEmpty())
        lazadaPassword = storage.getLazadaRegistrationPassword().value_or(QString());
    input.savedLazadaPassword = lazadaPassword;
    input.savedTikTokPassword = storage.getPlatformRegistrationPassword(QStringLiteral("tiktok")).value_or(QString());
    input.savedShopeePassword = storage.getPlatformRegistrationPassword(QStringLiteral("shopee")).value_or(QString());

    const StoreOpeningLaunchConfig config = buildStoreOpeningLaunchConfig(input);
    auto workbench = pushWorkbench(platform, config.title, config.options);
    co_await std::move(workbench);
}

QCoro::Task<bool> MainPage::_confirmShopeeOnboardingPreflight()
{
    const DashboardMaterials &loaded = materials();
    const ShopeeOnboardingPreflightResult check =
        validateShopeeOnboardingPreflight(loaded.company, loaded.legalPerson, loaded.files);
    if (check.hasBlockingIssues()) {
        auto dialog = showPreflight(this, {QStringLiteral("Shopee 开店资料校验"),
                                                 QStringLiteral("以下资料缺失，当前无法启动 Shopee 一键开店："),
                                                 check.blockingIssues, check.warnings, QStringLiteral("补充提醒"),
                                                 std::nullopt});
        co_await std::move(dialog);
        co_return false;
    }
    if (check.hasWarnings()) {
        auto dialog = showPreflight(this, {QStringLiteral("Shopee 开店资料提醒"),
                                                                 QStringLiteral("以下资料当前不会阻断启动，但后续需要人工处理："),
                                                                 check.warnings, {}, std::nullopt,
                                                                 QStringLiteral("继续开店")});
        const bool go = co_await std::move(dialog);
        co_return go;
    }
    co_return true;
}

QCoro::Task<bool> MainPage::_showOnboardingPreflightDialog(PreflightDialogContent content)
{
    QPointer<MainPage> self(this);
    auto dialog = dashboard_dialogs::showOnboardingPreflightDialog(this, std::move(content));
    const PreflightChoice choice = co_await std::move(dialog);
    if (choice == PreflightChoice::fillMaterials && self) {
        // After the dialog is gone: leaving replaces this screen.
        QTimer::singleShot(0, this, [this] { _goToInfoForm(); });
    }
    co_return choice == PreflightChoice::confirmed;
}

dashboard_rules::AccountInfo MainPage::accountInfoFor(const PlatformAuthDisplayRow &row) const
{
    const DashboardMaterials &loaded = materials();
    dashboard_rules::AccountInfo info;
    info.phone = contactPhoneOf(row).trimmed();
    info.email = dashboard_rules::_resolveAccountInfoEmail(loaded, row).trimmed();
    info.password = dashboard_rules::_resolveAccountInfoPassword(row, info.email, info.phone, [](const QString &key) {
                        return StorageService::instance().getPlatformRegistrationPassword(key);
                    }).trimmed();
    const QString platform = row.record.platform;
    info.passwordEditable = _isLazadaPlatformForOnboarding(platform) || _isTikTokPlatformForOnboarding(platform) ||
        _isShopeePlatformForStoreOpening(platform);
    info.saveKey = _isLazadaPlatformForOnboarding(platform) ? QStringLiteral("lazada")
        : _isTikTokPlatformForOnboarding(platform)          ? QStringLiteral("tiktok")
                                                            : QStringLiteral("shopee");
    return info;
}

QCoro::Task<void> MainPage::_showAccountInfoDialog(PlatformAuthDisplayRow row)
{
    QPointer<MainPage> self(this);
    auto dialog = dashboard_dialogs::showAccountInfoDialog(this, row.displayTitleLine(), accountInfoFor(row),
                                                           [self](QString key, QString password) { return saveVia(self, key, password); });
    co_await std::move(dialog);
}

QCoro::Task<bool> MainPage::_saveAccountRegistrationPassword(QString platformKey, QString password)
{
    QPointer<MainPage> self(this);
    auto save = m_controller->saveRegistrationPassword(platformKey, password);
    const std::optional<QString> error = co_await std::move(save);
    if (self)
        toast(error ? QStringLiteral("密码保存失败：") + *error : QStringLiteral("密码已保存到店铺资料"));
    co_return !error;
}
