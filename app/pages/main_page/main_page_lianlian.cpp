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
} // namespace

QString MainPage::contactPhoneOf(const PlatformAuthDisplayRow &row) const
{
    return platform_auth::_resolveShopContactPhone(row, m_contactOverrides,
                                                   m_materials.legalPerson ? m_materials.legalPerson->phone : std::nullopt);
}

dashboard_rules::OpenacctOptionInputs MainPage::openacctInputs() const
{
    WorkbenchEntryPages pages = m_options.workbench.entryPages.value_or(
        WorkbenchEntryPages{AppConfig::lianlianSigninPageUrl(), AppConfig::lianlianPasswordPageUrl()});
    StorageService &storage = StorageService::instance();
    return {m_txnSeqno, storage.getSavedUsername(), pages, AppConfig::zemblyBaseUrl().trimmed(),
            storage.getMerchantToken().value_or(QString())};
}

void MainPage::_showOpenacctMessage(const QString &text, bool error)
{
    if (error)
        Toast::showError(this, text);
    else
        Toast::show(this, text);
}

QCoro::Task<void> MainPage::_refreshOpenacctMaterialForAgent()
{
    QPointer<MainPage> self(this);
    auto merchant = m_merchant;
    try {
        const Json profile = co_await merchant->getProfile();
        if (!self)
            co_return;
        const QList<UploadFileModel> files = co_await merchant->getFiles();
        if (!self)
            co_return;
        const Json openacct =
            json_read::objectOrEmpty(json_read::objectOrEmpty(profile, "extensions"), "openacct_profile");
        m_materials.openacctProfile = openacct.empty() ? std::nullopt : std::optional<Json>(openacct);
        QList<UploadFileModel> common;
        for (const UploadFileModel &file : files) {
            if (file.scope == QLatin1String("common"))
                common.append(file);
        }
        m_materials.files = common;
        refreshView();
    } catch (const MerchantServiceException &) {
        // The workbench opens with the materials already held.
    }
}

QCoro::Task<void> MainPage::_openLianlianPayoutBinding(PlatformAuthDisplayRow row)
{
    if (m_lianlianBusy || m_storeOpeningBusy)
        co_return;
    QPointer<MainPage> self(this);
    BusyFlag busy(self, &MainPage::m_lianlianBusy);
    co_await _refreshOpenacctMaterialForAgent();
    if (!self || !isVisible())
        co_return;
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
        options = joined(options, dashboard_rules::_buildOpenacctAgentOptions(m_materials, inputs, row, QStringLiteral("login")));
        auto workbench = pushWorkbench(QStringLiteral("Shopee"), QStringLiteral("Shopee 连连收款绑定"), options);
        success = co_await std::move(workbench);
        done = QStringLiteral("%1 的 Shopee→连连收款绑定已完成").arg(label);
        break;
    }
    case LianlianBindingFlow::openacct: {
        const Json options = dashboard_rules::_buildOpenacctAgentOptions(m_materials, inputs, row, QStringLiteral("login"));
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
        options = joined(options, dashboard_rules::_buildTikTokLianlianBindingAgentOptions(m_materials, inputs, row,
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

void MainPage::_markLianlianBoundForRow(const PlatformAuthDisplayRow &row)
{
    const QString own = platform_auth::localBindingKey(row);
    m_locallyBound.insert(own);
    // Only this shop: shops without a region share their platform's storage key.
    const QString key = row.record.storageRowKey();
    for (PlatformStatusModel &record : m_statusRecords) {
        if (record.storageRowKey() != key || platform_auth::localBindingKey({record}) != own)
            continue;
        Json auth = record.authInfo.value_or(Json::object());
        Json shop = record.shopInfo.value_or(Json::object());
        auth["lianlian_bound"] = true;
        shop["lianlian_bound"] = true;
        shop["lianlian_bind_status"] = "bound";
        shop["lianlian_bind_status_text"] = "已绑定";
        record = record.copyWith(auth, shop);
    }
    refreshView();
}

QCoro::Task<void> MainPage::_openPasswordBridge()
{
    if (m_lianlianBusy || m_storeOpeningBusy)
        co_return;
    QPointer<MainPage> self(this);
    BusyFlag busy(self, &MainPage::m_lianlianBusy);
    if (m_txnSeqno.isEmpty())
        m_txnSeqno = dashboard_rules::newOpenacctTxnSeqno();
    if (dashboard_rules::_readOpenacctUserId(m_materials, StorageService::instance().getSavedUsername()).isEmpty()) {
        _showOpenacctMessage(
            QStringLiteral("请先在上方填写并保存「连连注册手机号」（或法人手机号）后，再发起账号创建与实名认证"), true);
        co_return;
    }
    co_await _refreshOpenacctMaterialForAgent();
    if (!self || !isVisible())
        co_return;
    const Json options = dashboard_rules::_buildOpenacctAgentOptions(m_materials, openacctInputs());
    auto workbench = pushWorkbench(QStringLiteral("OpenAcct"), QStringLiteral("连连账号与认证工作台"), options);
    co_await std::move(workbench);
    if (self)
        _showOpenacctMessage(QStringLiteral("请在左侧浏览器按指引完成账号创建与实名认证流程"));
}

QCoro::Task<void> MainPage::_loadOpenacctSessionAndStatus()
{
    const QString userId = dashboard_rules::_readOpenacctUserId(m_materials, StorageService::instance().getSavedUsername());
    if (userId.isEmpty())
        co_return;
    QPointer<MainPage> self(this);
    auto service = m_openacct;
    try {
        auto status = service->getSessionStatus(userId);
        const Json session = co_await std::move(status);
        // Kept at once: the transaction the merchant is in does not depend on the later answers.
        const QString txn = json_read::text(session, "txn_seqno");
        if (self && !txn.isEmpty())
            m_txnSeqno = txn;
        co_await service->getOpenacctStatus();
        co_await service->getOpenacctDetail();
    } catch (const OpenacctServiceException &) {
        // Silent: the sequence number the dashboard holds stays.
    }
}
