#include "services/store_opening_launch_config.h"

#include "config/app_config.h"

#include <QUrl>

#include <optional>

namespace {

std::optional<StoreOpeningSettings> &cachedSettings()
{
    static std::optional<StoreOpeningSettings> settings;
    return settings;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiSymbol(QChar c)
{
    return c.unicode() > 0x20 && c.unicode() < 0x7f && !isAsciiLetter(c) && !isAsciiDigit(c);
}

bool isPrefixShape(const QString &s)
{
    if (s.size() != 7 || !isAsciiSymbol(s.back()))
        return false;
    for (qsizetype i = 0; i + 1 < s.size(); ++i) {
        if (!isAsciiLetter(s[i]))
            return false;
    }
    return true;
}

bool isDefaultWordShape(const QString &s)
{
    if (s.size() != 6)
        return false;
    for (QChar c : s) {
        if (c < u'a' || c > u'z')
            return false;
    }
    return true;
}

// A bare host (optionally with a port): anything more could redirect the agent elsewhere.
bool isHostShape(const QString &s)
{
    if (s.isEmpty() || s.contains(u'/') || s.contains(u'@') || s.contains(u'?') || s.contains(u'#'))
        return false;
    const QUrl url(QStringLiteral("https://") + s, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

QString setting(const char *key, const char *fallback, bool (*valid)(const QString &))
{
    const std::optional<QString> value = AppConfig::_readIniValue(QString::fromLatin1(key));
    if (value && valid(*value))
        return *value;
    return QString::fromLatin1(fallback);
}

QChar charSetting(const char *key, const char *fallback, bool (*valid)(QChar))
{
    const std::optional<QString> value = AppConfig::_readIniValue(QString::fromLatin1(key));
    if (value && value->size() == 1 && valid(value->front()))
        return value->front();
    return QLatin1Char(fallback[0]);
}

QString digitsOf(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (isAsciiDigit(c))
            out += c;
    }
    return out;
}

// Pads on the right and cuts to `width` characters, counting code points so a cut never splits one.
QString fitRight(const QString &text, int width, QChar filler)
{
    QList<uint> points = text.toUcs4();
    if (points.size() > width)
        points.resize(width);
    QString out = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), points.size());
    for (qsizetype n = points.size(); n < width; ++n)
        out += filler;
    return out;
}

// The last four digits, padded on the left with the filler.
QString lastFourDigits(const QString &phone, QChar filler)
{
    const QString digits = digitsOf(phone).right(4);
    return QString(4 - digits.size(), filler) + digits;
}

QString lowered(const QString &platform)
{
    return platform.trimmed().toLower();
}

void addWhenNotEmpty(Json &options, const char *key, const QString &value)
{
    if (!value.isEmpty())
        options[key] = value.toStdString();
}

void add(Json &options, const char *key, const QString &value)
{
    options[key] = value.toStdString();
}

} // namespace

const StoreOpeningSettings &StoreOpeningSettings::current()
{
    auto &cached = cachedSettings();
    if (!cached) {
        StoreOpeningSettings s;
        s.lazadaEntryHost = setting(kLazadaEntryHostKey, kDefaultLazadaEntryHost, isHostShape);
        s.lazadaPasswordPrefix = setting(kLazadaPasswordPrefixKey, kDefaultLazadaPasswordPrefix, isPrefixShape);
        s.tiktokPasswordPrefix = setting(kTikTokPasswordPrefixKey, kDefaultTikTokPasswordPrefix, isPrefixShape);
        // The two rules must stay apart, so equal prefixes fall back to the defaults.
        if (s.lazadaPasswordPrefix == s.tiktokPasswordPrefix) {
            s.lazadaPasswordPrefix = QString::fromLatin1(kDefaultLazadaPasswordPrefix);
            s.tiktokPasswordPrefix = QString::fromLatin1(kDefaultTikTokPasswordPrefix);
        }
        s.passwordSeparator = charSetting(kPasswordSeparatorKey, kDefaultPasswordSeparator, isAsciiSymbol);
        s.passwordFiller = charSetting(kPasswordFillerKey, kDefaultPasswordFiller, isAsciiDigit);
        s.lazadaDefaultWord = setting(kLazadaDefaultWordKey, kDefaultLazadaDefaultWord, isDefaultWordShape);
        s.shopeeSellerHost = setting(kShopeeSellerHostKey, kDefaultShopeeSellerHost, isHostShape);
        cached = s;
    }
    return *cached;
}

void StoreOpeningSettings::resetForTests()
{
    cachedSettings().reset();
}

bool _isTikTokPlatformForOnboarding(const QString &platform)
{
    const QString name = lowered(platform);
    return !name.isEmpty()
        && (name.contains(QStringLiteral("tiktok")) || name.contains(QStringLiteral(u"抖店"))
            || name.contains(QStringLiteral("global selling")) || name.contains(QStringLiteral("globalselling")));
}

bool _isShopeePlatformForStoreOpening(const QString &platform)
{
    const QString name = lowered(platform);
    return !name.isEmpty() && (name.contains(QStringLiteral("shopee")) || name.contains(QStringLiteral(u"虾皮")));
}

bool _isLazadaPlatformForOnboarding(const QString &platform)
{
    return lowered(platform).contains(QStringLiteral("lazada"));
}

QString lazadaRegistrationEntryUrl()
{
    return QStringLiteral("https://") + StoreOpeningSettings::current().lazadaEntryHost
        + QStringLiteral("/apps/register/registration?lazMall=0&basedCountry=CN&utm_source=cnwebSC2409&utm_campaign=");
}

QString buildLazadaDeterministicPassword(const QString &email, const QString &phone)
{
    const StoreOpeningSettings &s = StoreOpeningSettings::current();
    QString local = email.trimmed().toLower().section(u'@', 0, 0);
    if (local.isEmpty())
        local = s.lazadaDefaultWord;
    QString kept;
    for (QChar c : local) {
        if ((c >= u'a' && c <= u'z') || isAsciiDigit(c))
            kept += c;
    }
    return s.lazadaPasswordPrefix + fitRight(kept, 6, s.passwordFiller) + s.passwordSeparator
        + lastFourDigits(phone, s.passwordFiller);
}

QString _buildTikTokDeterministicPassword(const QString &email, const QString &phone)
{
    const StoreOpeningSettings &s = StoreOpeningSettings::current();
    QString local = email.trimmed().toLower();
    // A leading "@" is kept: only an "@" after the first character ends the local part.
    const qsizetype at = local.indexOf(u'@');
    if (at > 0)
        local = local.left(at);
    return s.tiktokPasswordPrefix + fitRight(local, 6, s.passwordFiller) + s.passwordSeparator
        + lastFourDigits(phone, s.passwordFiller);
}

QString shopeeSellerSigninUrl()
{
    return QStringLiteral("https://") + StoreOpeningSettings::current().shopeeSellerHost
        + QStringLiteral("/account/signin");
}

StoreOpeningLaunchConfig buildStoreOpeningLaunchConfig(const StoreOpeningLaunchInput &in)
{
    const QString p = in.platform.trimmed();
    const QString shownName = p.isEmpty() ? in.platform : p;
    StoreOpeningLaunchConfig config;
    Json &o = config.options;

    addWhenNotEmpty(o, "merchantApiBaseUrl", in.merchantApiBaseUrl);
    addWhenNotEmpty(o, "merchantToken", in.merchantToken);
    addWhenNotEmpty(o, "contactName", in.contactName);
    addWhenNotEmpty(o, "contactPhone", in.contactPhone);
    addWhenNotEmpty(o, "companyEmail", in.companyEmail);
    add(o, "contactPosition", QStringLiteral(u"法人"));
    add(o, "businessExperience", QStringLiteral(u"无经验"));

    if (_isTikTokPlatformForOnboarding(p)) {
        add(o, "flow", QStringLiteral("shop_onboarding"));
        add(o, "profileId", QStringLiteral("sg_cross_border_company"));
        add(o, "market", QStringLiteral("Singapore"));
        add(o, "storeMode", QStringLiteral("cross_border"));
        const QString individual = QStringLiteral(u"个体工商户");
        add(o, "entityType", in.tiktokEntityType.trimmed() == individual ? individual : QStringLiteral(u"企业"));
        addWhenNotEmpty(o, "registrationEmail", in.tiktokRegistrationEmail);
        addWhenNotEmpty(o, "registrationPhone", in.tiktokRegistrationPhone);
        QString password = in.savedTikTokPassword.trimmed();
        if (password.isEmpty() && !in.tiktokRegistrationEmail.isEmpty() && !in.tiktokRegistrationPhone.isEmpty())
            password = _buildTikTokDeterministicPassword(in.tiktokRegistrationEmail, in.tiktokRegistrationPhone);
        addWhenNotEmpty(o, "registrationPassword", password);
        config.title = QStringLiteral(u"TikTok 一键开店");
    } else if (_isShopeePlatformForStoreOpening(p)) {
        // Shopee has no derived password: without a saved one the merchant registers by hand.
        addWhenNotEmpty(o, "registrationPassword", in.savedShopeePassword.trimmed());
        config.title = shownName + QStringLiteral(u" 开店工作台");
    } else if (_isLazadaPlatformForOnboarding(p)) {
        QString password = in.savedLazadaPassword.trimmed();
        if (password.isEmpty() && !in.contactPhone.isEmpty() && !in.companyEmail.isEmpty())
            password = buildLazadaDeterministicPassword(in.companyEmail, in.contactPhone);
        add(o, "flow", QStringLiteral("lazada_shop_onboarding"));
        add(o, "entryUrl", lazadaRegistrationEntryUrl());
        add(o, "sellerType", QStringLiteral("corporate"));
        add(o, "basedCountry", QStringLiteral("CN"));
        addWhenNotEmpty(o, "registrationEmail", in.companyEmail);
        addWhenNotEmpty(o, "registrationPhone", in.contactPhone);
        addWhenNotEmpty(o, "registrationPassword", password);
        config.title = QStringLiteral(u"Lazada 一键开店");
    } else {
        add(o, "flow", QStringLiteral("shop_onboarding_test"));
        add(o, "disableAutoSessionStart", QStringLiteral("true"));
        config.title = shownName + QStringLiteral(u" 开店测试模式");
    }
    return config;
}
