#include "pages/main_page/dashboard_rules.h"

#include "pages/main_page/platform_auth_rules.h"
#include "services/onboarding_rules.h"
#include "services/openacct_user_id_resolver.h"
#include "services/store_opening_launch_config.h"

#include <QStringList>

namespace dashboard_rules {

namespace {
QString trimmedOf(const std::optional<QString> &value) { return value.value_or(QString()).trimmed(); }

void addWhenNotEmpty(Json &options, const char *key, const QString &value)
{
    if (!value.isEmpty())
        options[key] = value.toStdString();
}

Json section(const DashboardMaterials &materials, std::string_view key)
{
    return materials.openacctProfile ? json_read::objectOrEmpty(*materials.openacctProfile, key) : Json::object();
}

bool isShopeeName(const QString &text)
{
    const QString name = text.trimmed().toLower();
    return !name.isEmpty() && (name.contains(QLatin1String("shopee")) || name.contains(QStringLiteral("虾皮")));
}
} // namespace

std::optional<QString> registrationPasswordKey(const QString &platform)
{
    if (_isLazadaPlatformForOnboarding(platform))
        return QStringLiteral("lazada");
    if (_isTikTokPlatformForOnboarding(platform))
        return QStringLiteral("tiktok");
    if (_isShopeePlatformForStoreOpening(platform))
        return QStringLiteral("shopee");
    return std::nullopt;
}

QString _resolveAccountInfoEmail(const DashboardMaterials &materials, const PlatformAuthDisplayRow &row)
{
    QString email;
    if (_isTikTokPlatformForOnboarding(row.record.platform))
        email = materials._readTikTokSgProfileField("registration_email");
    if (email.isEmpty())
        email = platform_auth::_readShopString(row.record.shopInfo, {"contact_email", "email", "contactEmail", "company_email"});
    if (email.isEmpty())
        email = platform_auth::_readShopString(row.record.authInfo, {"contact_email", "email", "contactEmail", "company_email"});
    if (email.isEmpty() && materials.company)
        email = trimmedOf(materials.company->email);
    if (email.isEmpty() && materials.legalPerson)
        email = trimmedOf(materials.legalPerson->email);
    return email.trimmed();
}

QString _resolveAccountInfoPassword(const PlatformAuthDisplayRow &row, const QString &email, const QString &phone,
                                    const SavedPasswordLookup &saved)
{
    const std::optional<QString> key = registrationPasswordKey(row.record.platform);
    if (!key)
        return {};
    const QString stored = saved ? trimmedOf(saved(*key)) : QString();
    if (!stored.isEmpty())
        return stored;
    if (email.isEmpty() || phone.isEmpty())
        return {};
    if (*key == QLatin1String("tiktok"))
        return _buildTikTokDeterministicPassword(email, phone);
    if (*key == QLatin1String("lazada"))
        return buildLazadaDeterministicPassword(email, phone);
    return {};
}

QString _shopInfoPlatformTypeHints(const PlatformAuthDisplayRow &row)
{
    QStringList hints;
    for (const auto *map : {&row.record.shopInfo, &row.record.authInfo}) {
        if (!*map)
            continue;
        for (std::string_view key :
             {"platform", "channel", "marketplace", "site_type", "platform_code", "seller_type", "shop_type"}) {
            const QString value = platformValueText(json_read::member(**map, key)).trimmed();
            if (!value.isEmpty())
                hints.append(value);
        }
    }
    return hints.join(u' ').toLower();
}

LianlianBindingFlow bindingFlowFor(const PlatformAuthDisplayRow &row)
{
    const QString hints = _shopInfoPlatformTypeHints(row);
    if (isShopeeName(row.record.platform) || isShopeeName(hints))
        return LianlianBindingFlow::shopee;
    const QString platform = row.record.platform.trimmed().toLower();
    for (const char *name : {"lazada", "temu", "amazon", "ebay", "walmart"}) {
        if (platform.contains(QLatin1String(name)) || hints.contains(QLatin1String(name)))
            return LianlianBindingFlow::openacct;
    }
    if (platform == QLatin1String("lianlian") || platform == QLatin1String("openacct"))
        return LianlianBindingFlow::openacct;
    return LianlianBindingFlow::tiktok;
}

QString _readOpenacctRegPhone(const DashboardMaterials &materials)
{
    QString phone = json_read::text(section(materials, "basic"), "reg_phone");
    if (phone.isEmpty())
        phone = materials.legalPhone();
    if (phone.isEmpty())
        phone = json_read::text(section(materials, "legal"), "phone");
    return phone;
}

QString openacctCardPhone(const DashboardMaterials &materials)
{
    QString phone = json_read::text(section(materials, "basic"), "reg_phone");
    if (phone.isEmpty())
        phone = materials.legalPhone();
    if (phone.isEmpty() && !(materials.legalPerson && materials.legalPerson->phone))
        phone = json_read::text(section(materials, "basic"), "phone");
    return phone.trimmed();
}

QString _readOpenacctUserId(const DashboardMaterials &materials, const std::optional<QString> &savedUsername)
{
    return resolveOpenacctUserId(materials.legalPerson ? materials.legalPerson->phone : std::nullopt,
                                 materials.openacctProfile.value_or(Json::object()), savedUsername);
}

QString _firstUploadedUrlMatchingTypes(const DashboardMaterials &materials, const QStringList &types)
{
    for (const UploadFileModel &file : materials.files) {
        const QString path = trimmedOf(file.path);
        if (types.contains(onboarding_rules::materialLabel(file.fileType)) && !path.isEmpty())
            return path;
    }
    return {};
}

Json _buildOpenacctAgentOptions(const DashboardMaterials &materials, const OpenacctOptionInputs &inputs,
                                const std::optional<PlatformAuthDisplayRow> &row, const QString &entryMode)
{
    Json options = Json::object();
    options["txnSeqno"] = inputs.txnSeqno.toStdString();
    options["userId"] = _readOpenacctUserId(materials, inputs.savedUsername).toStdString();
    options["regPhone"] = _readOpenacctRegPhone(materials).toStdString();
    if (row) {
        options["bindPlatform"] = row->record.platform.toStdString();
        addWhenNotEmpty(options, "bindSiteLabel", row->siteSubtitle().trimmed());
        addWhenNotEmpty(options, "bindShopName", platform_auth::shopName(*row));
        addWhenNotEmpty(options, "bindShopId", platform_auth::shopId(*row));
    }
    addWhenNotEmpty(options, "businessLicenseUrl", _firstUploadedUrlMatchingTypes(materials, {QStringLiteral("营业执照")}));
    addWhenNotEmpty(options, "idCardPortraitUrl",
                    _firstUploadedUrlMatchingTypes(materials, {QStringLiteral("身份证正面"), QStringLiteral("身份证人像页"),
                                                               QStringLiteral("法人身份证正面"), QStringLiteral("身份证人像面")}));
    addWhenNotEmpty(options, "idCardEmblemUrl",
                    _firstUploadedUrlMatchingTypes(materials, {QStringLiteral("身份证反面"), QStringLiteral("身份证国徽页"),
                                                               QStringLiteral("法人身份证反面"), QStringLiteral("身份证背面"),
                                                               QStringLiteral("身份证国徽面")}));
    addWhenNotEmpty(options, "holdingBusinessLicenseUrl",
                    _firstUploadedUrlMatchingTypes(materials, {QStringLiteral("手持营业执照")}));
    addWhenNotEmpty(options, "holdingIdCardFrontUrl",
                    _firstUploadedUrlMatchingTypes(materials, {QStringLiteral("手持身份证正面照片")}));
    addWhenNotEmpty(options, "holdingIdCardBackUrl",
                    _firstUploadedUrlMatchingTypes(materials, {QStringLiteral("手持身份证背面照片")}));
    const std::optional<LegalPersonModel> &legal = materials.legalPerson;
    const std::optional<CompanyModel> &company = materials.company;
    addWhenNotEmpty(options, "legalPersonName", legal ? trimmedOf(legal->name) : QString());
    addWhenNotEmpty(options, "companyName", company ? trimmedOf(company->companyName) : QString());
    addWhenNotEmpty(options, "companyCreditCode", company ? trimmedOf(company->creditCode) : QString());
    addWhenNotEmpty(options, "companyType", company ? trimmedOf(company->companyType) : QString());
    addWhenNotEmpty(options, "registeredAddress", company ? trimmedOf(company->registeredAddress) : QString());
    addWhenNotEmpty(options, "registeredProvince", company ? trimmedOf(company->registeredProvince) : QString());
    addWhenNotEmpty(options, "registeredCity", company ? trimmedOf(company->registeredCity) : QString());
    addWhenNotEmpty(options, "registeredDistrict", company ? trimmedOf(company->registeredDistrict) : QString());
    addWhenNotEmpty(options, "legalDocType", json_read::text(section(materials, "qualification"), "legal_doc_type"));
    addWhenNotEmpty(options, "legalIdCard", legal ? trimmedOf(legal->idCard) : QString());
    addWhenNotEmpty(options, "legalPhone", legal ? trimmedOf(legal->phone) : QString());
    addWhenNotEmpty(options, "legalEmail", legal ? trimmedOf(legal->email) : QString());
    const QString mode = entryMode.trimmed().toLower();
    if (mode == QLatin1String("login") || mode == QLatin1String("signup")) {
        options["entryMode"] = mode.toStdString();
        const QString page = (mode == QLatin1String("login") ? inputs.pages.signinPageUrl : inputs.pages.passwordPageUrl).trimmed();
        addWhenNotEmpty(options, "passwordPageUrl", page);
    }
    // The licence and ID addresses are the backend's own and need the merchant's token; without
    // these the agent cannot fetch a single file for the LianLian forms.
    addWhenNotEmpty(options, "merchantApiBaseUrl", inputs.merchantApiBaseUrl.trimmed());
    addWhenNotEmpty(options, "merchantToken", inputs.merchantToken.trimmed());
    return options;
}

Json _buildTikTokLianlianBindingAgentOptions(const DashboardMaterials &materials, const OpenacctOptionInputs &inputs,
                                             const PlatformAuthDisplayRow &row, const QString &contactPhone,
                                             const QString &savedTikTokPassword)
{
    Json options = _buildOpenacctAgentOptions(materials, inputs, row);
    const QString email = _resolveAccountInfoEmail(materials, row);
    addWhenNotEmpty(options, "registrationEmail", email);
    addWhenNotEmpty(options, "registrationPhone", contactPhone);
    const QString saved = savedTikTokPassword.trimmed();
    addWhenNotEmpty(options, "registrationPassword",
                    saved.isEmpty() ? _buildTikTokDeterministicPassword(email, contactPhone) : saved);
    return options;
}

QString newOpenacctTxnSeqno(const QDateTime &now)
{
    return QStringLiteral("OPEN") + now.toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

} // namespace dashboard_rules
