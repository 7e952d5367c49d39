#include "services/tiktok_onboarding_preflight.h"

#include "services/onboarding_rules.h"

#include <QHash>

using onboarding_rules::trimmedOf;

QString _canonicalMaterialType(const QString &label)
{
    static const QHash<QString, QString> kKeys = {
        {QStringLiteral("business_license"), QStringLiteral("business_license")},
        {QStringLiteral("license"), QStringLiteral("license")},
        {QStringLiteral("id_card_front"), QStringLiteral("id_card_front")},
        {QStringLiteral("idcard_front"), QStringLiteral("id_card_front")},
        {QStringLiteral("idfront"), QStringLiteral("idFront")},
        {QStringLiteral("id_card_back"), QStringLiteral("id_card_back")},
        {QStringLiteral("id_card_rear"), QStringLiteral("id_card_back")},
        {QStringLiteral("idcard_back"), QStringLiteral("id_card_back")},
        {QStringLiteral("idback"), QStringLiteral("idBack")},
    };
    const QString trimmed = label.trimmed();
    return kKeys.value(trimmed.toLower(), trimmed);
}

namespace {

bool hasAnyMaterial(const QList<UploadFileModel> &files, const QStringList &labels)
{
    for (const UploadFileModel &file : files) {
        if (onboarding_rules::_isCommonScope(file) && labels.contains(_canonicalMaterialType(file.fileType)))
            return true;
    }
    return false;
}

} // namespace

TikTokOnboardingPreflightResult validateTikTokOnboardingPreflight(const std::optional<CompanyModel> &company,
                                                                  bool loading,
                                                                  const std::optional<LegalPersonModel> &legalPerson,
                                                                  bool loadFailed,
                                                                  const QList<UploadFileModel> &uploadedFiles)
{
    const CompanyModel c = company.value_or(CompanyModel{});
    const LegalPersonModel l = legalPerson.value_or(LegalPersonModel{});
    const QString legalName = trimmedOf(l.name);
    const QString legalPhone = trimmedOf(l.phone);
    const QString companyName = trimmedOf(c.companyName);
    const QString creditCode = trimmedOf(c.creditCode);
    const QString address = trimmedOf(c.registeredAddress);
    const QString companyEmail = trimmedOf(c.email);

    TikTokOnboardingPreflightResult result;
    // Anything already loaded is worth checking, even while the rest still loads.
    const bool hasMaterial = !legalName.isEmpty() || !legalPhone.isEmpty() || !companyName.isEmpty()
        || !creditCode.isEmpty() || !address.isEmpty() || !companyEmail.isEmpty() || !uploadedFiles.isEmpty();
    if (loading && !hasMaterial) {
        result.unavailableMessage = onboarding_rules::loadingMessage();
        return result;
    }
    if (loadFailed && !hasMaterial) {
        result.unavailableMessage = onboarding_rules::loadFailedMessage();
        return result;
    }

    static const QList<QStringList> kRequiredGroups = {
        {QStringLiteral(u"营业执照"), QStringLiteral("business_license"), QStringLiteral("license"),
         QStringLiteral(u"TikTok SG 公司注册文件")},
        {QStringLiteral(u"身份证人像面"), QStringLiteral(u"身份证正面"), QStringLiteral(u"法人身份证正面"),
         QStringLiteral("id_card_front"), QStringLiteral("idFront"), QStringLiteral(u"TikTok SG 法人证件正面")},
        {QStringLiteral(u"身份证国徽面"), QStringLiteral(u"身份证反面"), QStringLiteral(u"法人身份证反面"),
         QStringLiteral("id_card_back"), QStringLiteral("idBack"), QStringLiteral(u"TikTok SG 法人证件反面")},
    };
    for (const QStringList &group : kRequiredGroups) {
        if (!hasAnyMaterial(uploadedFiles, group))
            result.issues << QStringLiteral(u"缺少必填资料：") + group.first();
    }

    // No format checks here, and the legal person's e-mail does not stand in for the company's.
    const std::pair<const QString *, QString> kFields[] = {
        {&legalName, QStringLiteral(u"缺少法人姓名")},
        {&legalPhone, QStringLiteral(u"缺少法人手机号")},
        {&companyName, QStringLiteral(u"缺少公司名称")},
        {&creditCode, QStringLiteral(u"缺少统一社会信用代码")},
        {&address, QStringLiteral(u"缺少公司注册地址")},
        {&companyEmail, QStringLiteral(u"缺少公司邮箱")},
    };
    for (const auto &[value, message] : kFields) {
        if (value->isEmpty())
            result.issues << message;
    }
    return result;
}
