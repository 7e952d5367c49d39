#include "pages/info_form_page/form_validation.h"

namespace form_validation {

const QRegularExpression &phoneRegExp()
{
    static const QRegularExpression re(QStringLiteral("^1[3-9]\\d{9}$"));
    return re;
}

const QRegularExpression &emailRegExp()
{
    static const QRegularExpression re(
        QStringLiteral("^[\\w.!#$%&*+/=?^`{|}~-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$"));
    return re;
}

const QRegularExpression &creditCodeRegExp()
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-HJ-NP-RT-UW-Y]{18}$"));
    return re;
}

bool matches(const QRegularExpression &pattern, const QString &value)
{
    return pattern.match(value.trimmed()).hasMatch();
}

QString legalName(const QString &value)
{
    return value.trimmed().isEmpty() ? QStringLiteral("请输入法人姓名") : QString();
}

QString phone(const QString &value)
{
    if (value.trimmed().isEmpty())
        return QStringLiteral("请输入手机号");
    return matches(phoneRegExp(), value) ? QString() : QStringLiteral("手机号码格式不正确");
}

QString email(const QString &value)
{
    if (value.trimmed().isEmpty())
        return QStringLiteral("请输入法人邮箱");
    return matches(emailRegExp(), value) ? QString() : QStringLiteral("邮箱格式不正确");
}

QString companyName(const QString &value)
{
    return value.trimmed().isEmpty() ? QStringLiteral("请输入公司名称") : QString();
}

QString creditCode(const QString &value)
{
    if (value.trimmed().isEmpty())
        return QStringLiteral("请输入统一社会信用代码");
    return matches(creditCodeRegExp(), value) ? QString() : QStringLiteral("统一社会信用代码格式不正确");
}

QString registeredAddress(const QString &province, const QString &city, const QString &district)
{
    if (province.trimmed().isEmpty() || city.trimmed().isEmpty() || district.trimmed().isEmpty())
        return QStringLiteral("请输入注册地址");
    return {};
}

QString draftProblem(const QString &phone, const QString &email, const QString &creditCode)
{
    if (!phone.trimmed().isEmpty() && !matches(phoneRegExp(), phone))
        return QStringLiteral("手机号码格式不正确");
    if (!email.trimmed().isEmpty() && !matches(emailRegExp(), email))
        return QStringLiteral("邮箱格式不正确");
    if (!creditCode.trimmed().isEmpty() && !matches(creditCodeRegExp(), creditCode))
        return QStringLiteral("统一社会信用代码格式不正确（应为18位）");
    return {};
}

} // namespace form_validation
