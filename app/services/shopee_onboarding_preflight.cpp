#include "services/shopee_onboarding_preflight.h"

#include "services/onboarding_rules.h"

#include <QRegularExpression>

using onboarding_rules::_isCommonScope;
using onboarding_rules::trimmedOf;

namespace {

// Anchored at the true end: "$" alone would also accept a trailing line feed.
const QRegularExpression &phonePattern()
{
    static const QRegularExpression re(QStringLiteral("\\A1\\d{10}\\z"));
    return re;
}

const QRegularExpression &emailPattern()
{
    // Unicode white space too: an ideographic space inside an address is still a space.
    static const QRegularExpression re(QStringLiteral("\\A[^@\\s]+@[^@\\s]+\\.[^@\\s]+\\z"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &creditCodePattern()
{
    static const QRegularExpression re(QStringLiteral("\\A[0-9A-HJ-NP-RT-UW-Y]{18}\\z"));
    return re;
}

// ASCII only: a full Unicode upper-casing turns some letters into two ("ﬀ" → "FF"),
// which could stretch a wrong code to a valid-looking 18 characters.
QString asciiUpper(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return out;
}

bool hasLegalVideo(const QList<UploadFileModel> &files)
{
    for (const UploadFileModel &file : files) {
        if (!_isCommonScope(file))
            continue;
        const QString type = onboarding_rules::materialLabel(file.fileType);
        if (type.isEmpty())
            continue;
        if (type == QStringLiteral(u"视频资料") || type.contains(QStringLiteral(u"双录视频"))
            || type.contains(QStringLiteral(u"手持营业执照视频")))
            return true;
    }
    return false;
}

// A hand-held licence photo or a licence video is not the licence itself. The form's slot keys
// read as their labels, so its "license" upload is the licence.
bool hasBusinessLicense(const QList<UploadFileModel> &files)
{
    for (const UploadFileModel &file : files) {
        if (!_isCommonScope(file))
            continue;
        const QString type = onboarding_rules::materialLabel(file.fileType);
        if (type.isEmpty() || !type.contains(QStringLiteral(u"营业执照")))
            continue;
        if (type.contains(QStringLiteral(u"视频")) || type.contains(QStringLiteral(u"双录"))
            || type.contains(QStringLiteral(u"手持")))
            continue;
        return true;
    }
    return false;
}

} // namespace

ShopeeOnboardingPreflightResult validateShopeeOnboardingPreflight(const std::optional<CompanyModel> &company,
                                                                  const std::optional<LegalPersonModel> &legalPerson,
                                                                  const QList<UploadFileModel> &uploadedFiles)
{
    const CompanyModel c = company.value_or(CompanyModel{});
    const LegalPersonModel l = legalPerson.value_or(LegalPersonModel{});
    ShopeeOnboardingPreflightResult result;
    QStringList &issues = result.blockingIssues;

    if (trimmedOf(l.name).isEmpty())
        issues << QStringLiteral(u"缺少法人姓名");

    const QString phone = trimmedOf(l.phone);
    if (phone.isEmpty())
        issues << QStringLiteral(u"缺少法人手机号");
    else if (!phonePattern().match(phone).hasMatch())
        issues << QStringLiteral(u"法人手机号格式不正确（应为 11 位手机号）");

    // The company's address wins whenever it is given, even when malformed.
    QString email = trimmedOf(c.email);
    if (email.isEmpty())
        email = trimmedOf(l.email);
    if (email.isEmpty())
        issues << QStringLiteral(u"缺少公司邮箱或法人邮箱");
    else if (!emailPattern().match(email).hasMatch())
        issues << QStringLiteral(u"邮箱格式不正确");

    if (trimmedOf(c.companyName).isEmpty())
        issues << QStringLiteral(u"缺少公司名称");

    const QString creditCode = trimmedOf(c.creditCode);
    if (creditCode.isEmpty())
        issues << QStringLiteral(u"缺少统一社会信用代码");
    else if (!creditCodePattern().match(asciiUpper(creditCode)).hasMatch())
        issues << QStringLiteral(u"统一社会信用代码格式不正确（应为 18 位）");

    if (trimmedOf(c.registeredAddress).isEmpty())
        issues << QStringLiteral(u"缺少公司注册地址");

    if (!hasLegalVideo(uploadedFiles))
        issues << QStringLiteral(u"缺少法人双录视频");

    if (!hasBusinessLicense(uploadedFiles))
        result.warnings << QStringLiteral(u"缺少营业执照，后续需要在 Shopee 公司信息页手动上传");
    return result;
}
