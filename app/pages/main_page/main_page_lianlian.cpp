// LianLian Pay from the dashboard: binding a shop's payout, creating and verifying the account,
// and the open-account transaction the workbench continues.
#include "pages/main_page/main_page.h"

#include "components/toast.h"
#include "config/app_config.h"
#include "pages/main_page/platform_auth_rules.h"
#include "services/merchant_service.h"
#include "services/openacct_service.h"
#include "services/storage_service.h"
#include "services/store_opening_launch_config.h"

#include <QPointer>

using dashboard_rules::LianlianBindingFlow;

namespace {
const QString kNotBound = QStringLiteral("未检测到绑定成功，完成收款绑定后再返回");

// Options first, then the rest in their order; later keys never replace earlier ones.
Json joined(Json first, const Json &rest)
{
    for (auto it = rest.begin(); it != rest.end(); ++it) {
        if (!first.contains(it.key()))
            first[it.key()] = it.value();
    }
    return first;
}

// Ends the LianLian work on every way out, unless the screen is gone.
class LianlianWork {
public:
    explicit LianlianWork(DashboardController *controller) : m_controller(controller) {}
    ~LianlianWork()
    {
        if (m_controller)
            m_controller->endLianlian();
    }
    LianlianWork(const LianlianWork &) = delete;
    LianlianWork &operator=(const LianlianWork &) = delete;

private:
    QPointer<DashboardController> m_controller;
};
} // namespace

QString MainPage::contactPhoneOf(const PlatformAuthDisplayRow &row) const { return m_controller->contactPhoneOf(row); }

dashboard_rules::OpenacctOptionInputs MainPage::openacctInputs() const
{
    WorkbenchEntryPages pages = m_options.workbench.entryPages.value_or(
        WorkbenchEntryPages{AppConfig::lianlianSigninPageUrl(), AppConfig::lianlianPasswordPageUrl()});
    StorageService &storage = StorageService::instance();
    return {txnSeqno(), storage.getSavedUsername(), pages, AppConfig::zemblyBaseUrl().trimmed(),
            storage.getMerchantToken().value_or(QString())};
}

void MainPage::_showOpenacctMessage(const QString &text, bool error)
{
    if (error)
        Toast::showError(this, text);
    else
        Toast::show(this, text);
}

QCoro::Task<void> MainPage::_refreshOpenacctMaterialForAgent() { return m_controller->refreshMaterialsForAgent(); }

QCoro::Task<void> MainPage::_openLianlianPayoutBinding(PlatformAuthDisplayRow row, QString action)
{
    if (!m_controller->beginLianlian(action.isEmpty() ? auth_board_actions::groupBind(row.record.platform) : action)) {
        toast(DashboardController::busyMessage());
        co_return;
    }
    QPointer<MainPage> self(this);
    LianlianWork work(m_controller);
    co_await _refreshOpenacctMaterialForAgent();
    if (!self || !isVisible())
        co_return;
    m_controller->lianlianOpened();
    const DashboardMaterials &materials = this->materials();
    const QString site = row.siteSubtitle().trimmed();
    const QString label = site.isEmpty() ? row.record.platform : site;
    const dashboard_rules::OpenacctOptionInputs inputs = openacctInputs();

    bool success = false;
    QString done;
    switch (dashboard_rules::bindingFlowFor(row)) {
    case LianlianBindingFlow::shopee: {
        Json options = Json::object();
        options["bindFlow"] = "lianlian_payout";
        options["sellerSigninUrl"] = shopeeSellerSigninUrl().toStdString();
        options = joined(options, dashboard_rules::_buildOpenacctAgentOptions(materials, inputs, row, QStringLiteral("login")));
        auto workbench = pushWorkbench(QStringLiteral("Shopee"), QStringLiteral("Shopee 连连收款绑定"), options);
        success = co_await std::move(workbench);
        done = QStringLiteral("%1 的 Shopee→连连收款绑定已完成").arg(label);
        break;
    }
    case LianlianBindingFlow::openacct: {
        const Json options = dashboard_rules::_buildOpenacctAgentOptions(materials, inputs, row, QStringLiteral("login"));
        auto workbench = pushWorkbench(QStringLiteral("OpenAcct"), QStringLiteral("连连收款绑定工作台"), options);
        success = co_await std::move(workbench);
        done = QStringLiteral("%1 的连连收款绑定已完成").arg(label);
        break;
    }
    case LianlianBindingFlow::tiktok: {
        Json options = Json::object();
        options["bindFlow"] = "lianlian_payout";
        const QString saved =
            StorageService::instance().getPlatformRegistrationPassword(QStringLiteral("tiktok")).value_or(QString());
        options = joined(options, dashboard_rules::_buildTikTokLianlianBindingAgentOptions(materials, inputs, row,
                                                                                            contactPhoneOf(row), saved));
        auto workbench = pushWorkbench(QStringLiteral("TikTok"), QStringLiteral("TikTok 连连收款绑定"), options);
        success = co_await std::move(workbench);
        done = QStringLiteral("%1 的 TikTok→连连收款绑定已完成").arg(label);
        break;
    }
    }
    if (!self)
        co_return;
    if (success)
        _markLianlianBoundForRow(row);
    _showOpenacctMessage(success ? done : kNotBound);
}

void MainPage::_markLianlianBoundForRow(const PlatformAuthDisplayRow &row) { m_controller->markLianlianBound(row); }

QCoro::Task<void> MainPage::_openPasswordBridge()
{
    if (!m_controller->beginLianlian(auth_board_actions::kCreateAccount)) {
        toast(DashboardController::busyMessage());
        co_return;
    }
    QPointer<MainPage> self(this);
    LianlianWork work(m_controller);
    m_controller->ensureTxnSeqno();
    if (dashboard_rules::_readOpenacctUserId(materials(), StorageService::instance().getSavedUsername()).isEmpty()) {
        _showOpenacctMessage(
            QStringLiteral("请先在上方填写并保存「连连注册手机号」（或法人手机号）后，再发起账号创建与实名认证"), true);
        co_return;
    }
    co_await _refreshOpenacctMaterialForAgent();
    if (!self || !isVisible())
        co_return;
    m_controller->lianlianOpened();
    const Json options = dashboard_rules::_buildOpenacctAgentOptions(materials(), openacctInputs());
    auto workbench = pushWorkbench(QStringLiteral("OpenAcct"), QStringLiteral("连连账号与认证工作台"), options);
    co_await std::move(workbench);
    if (self)
        _showOpenacctMessage(QStringLiteral("请在左侧浏览器按指引完成账号创建与实名认证流程"));
}

QCoro::Task<void> MainPage::_loadOpenacctSessionAndStatus() { return m_controller->loadOpenacctSessionAndStatus(); }
