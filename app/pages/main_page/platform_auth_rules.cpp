#include "pages/main_page/platform_auth_rules.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

namespace platform_auth {

namespace {
const QStringList kFixedGroups{QStringLiteral("TikTok"), QStringLiteral("Shopee"), QStringLiteral("Lazada")};

bool isHidden(const QString &platform)
{
    const QString name = platform.trimmed().toLower();
    return name == QLatin1String("shein") || name.contains(QStringLiteral("希音"));
}

QString groupKeyOf(const QString &platform)
{
    const QString name = platform.trimmed().toLower();
    for (const QString &fixed : kFixedGroups) {
        if (fixed.toLower() == name)
            return fixed;
    }
    return platform;
}
} // namespace

QString _readShopString(const std::optional<Json> &map, std::initializer_list<std::string_view> keys)
{
    if (!map)
        return {};
    for (std::string_view key : keys) {
        const QString value = platformValueText(json_read::member(*map, key)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

bool _readShopBool(const std::optional<Json> &map, std::initializer_list<std::string_view> keys)
{
    if (!map)
        return false;
    static const QStringList yes{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes"), QStringLiteral("y"),
                                 QStringLiteral("success"), QStringLiteral("bound"), QStringLiteral("linked")};
    static const QStringList no{QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no"), QStringLiteral("n"),
                                QStringLiteral("pending"), QStringLiteral("unbound"), QStringLiteral("failed")};
    for (std::string_view key : keys) {
        const Json *value = json_read::member(*map, key);
        if (!value || value->is_null())
            continue;
        if (value->is_boolean())
            return value->get<bool>();
        const QString text = platformValueText(value).trimmed().toLower();
        if (yes.contains(text))
            return true;
        if (no.contains(text))
            return false;
    }
    return false;
}

QString _formatEpochOrRaw(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("-"))
        return QStringLiteral("-");
    bool isNumber = false;
    const qlonglong number = trimmed.toLongLong(&isNumber);
    if (!isNumber)
        return trimmed;
    const qint64 ms = trimmed.size() <= 10 ? number * 1000 : number;
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QList<PlatformAuthDisplayRow> _authDisplayRows(const QList<PlatformStatusModel> &records)
{
    QList<PlatformAuthDisplayRow> rows;
    for (const PlatformAuthDisplayRow &row : PlatformAuthDisplayRow::flatten(records)) {
        if (!isHidden(row.record.platform))
            rows.append(row);
    }
    return rows;
}

QList<PlatformAuthGroup> _platformAuthGroupsOrdered(const QList<PlatformStatusModel> &records)
{
    QList<PlatformAuthGroup> found;
    for (const PlatformAuthDisplayRow &row : _authDisplayRows(records)) {
        const QString key = groupKeyOf(row.record.platform);
        auto it = std::find_if(found.begin(), found.end(), [&](const PlatformAuthGroup &g) { return g.key == key; });
        if (it == found.end())
            found.append({key, {row}});
        else
            it->rows.append(row);
    }
    QList<PlatformAuthGroup> groups;
    for (const QString &fixed : kFixedGroups) {
        auto it = std::find_if(found.begin(), found.end(), [&](const PlatformAuthGroup &g) { return g.key == fixed; });
        if (it != found.end())
            groups.append(*it);
        else
            groups.append({fixed, {PlatformAuthDisplayRow{{fixed, QStringLiteral("pending"), std::nullopt, std::nullopt}}}});
    }
    for (const PlatformAuthGroup &group : found) {
        if (!kFixedGroups.contains(group.key))
            groups.append(group);
    }
    return groups;
}

PlatformInfo _getPlatformInfo(const QString &groupKey)
{
    const QString key = groupKey.trimmed().toLower();
    const auto asset = [](const char *name) { return QStringLiteral("assets/images/platforms/") + QLatin1String(name); };
    if (key.contains(QLatin1String("tiktok")) || key.contains(QStringLiteral("抖店")) ||
        key.contains(QLatin1String("global selling")) || key.contains(QLatin1String("globalselling")) ||
        key == QLatin1String("tts"))
        return {asset("tiktok.svg"), QColor(Qt::black)};
    if (key.contains(QLatin1String("shopee")) || key.contains(QStringLiteral("虾皮")))
        return {asset("shopee.svg"), QColor::fromRgba(0xFFEE4D2D)};
    if (key == QLatin1String("lazada"))
        return {asset("lazada.png"), QColor::fromRgba(0xFF5F259F)};
    if (key == QLatin1String("temu"))
        return {asset("temu.svg"), QColor::fromRgba(0xFFFF6F00)};
    if (key == QLatin1String("amazon"))
        return {asset("amazon.svg"), QColor::fromRgba(0xFFFF9900)};
    if (key == QLatin1String("ebay"))
        return {asset("ebay.svg"), QColor::fromRgba(0xFF0064D2)};
    return {QString(), QColor(Qt::gray)};
}

QList<PlatformAuthDisplayRow> successRows(const QList<PlatformAuthDisplayRow> &rows)
{
    QList<PlatformAuthDisplayRow> result;
    for (const PlatformAuthDisplayRow &row : rows) {
        if (row.record.isSuccess())
            result.append(row);
    }
    return result;
}

PlatformAuthDisplayRow _primaryAuthTargetRow(const QList<PlatformAuthDisplayRow> &rows)
{
    for (const PlatformAuthDisplayRow &row : rows) {
        if (row.record.isSuccess())
            return row;
    }
    for (const PlatformAuthDisplayRow &row : rows) {
        if (!row.record.isSuccess())
            return row;
    }
    return rows.isEmpty() ? PlatformAuthDisplayRow{} : rows.first();
}

QString _getLianlianBindingStatus(const PlatformAuthDisplayRow &row, const QSet<QString> &locallyBound)
{
    if (locallyBound.contains(localBindingKey(row)))
        return kBound;
    const auto &shop = row.record.shopInfo;
    const QString text = _readShopString(shop, {"lianlian_bind_status_text", "lianlian_status_text",
                                                "collection_bind_status_text", "payout_bind_status_text"});
    if (!text.isEmpty())
        return text;
    const QString status =
        _readShopString(shop, {"lianlian_bind_status", "lianlian_status", "collection_bind_status", "payout_bind_status"})
            .toLower();
    if (status == QLatin1String("success") || status == QLatin1String("bound") || status == QLatin1String("linked"))
        return kBound;
    if (status == QLatin1String("processing") || status == QLatin1String("pending"))
        return QStringLiteral("绑定中");
    if (status == QLatin1String("fail") || status == QLatin1String("failed") || status == QLatin1String("error"))
        return QStringLiteral("绑定失败");
    if (_readShopBool(shop, {"lianlian_bound", "lianlian_bind_success", "collection_bound", "payout_bound", "wallet_bound"}))
        return kBound;
    if (_readShopBool(row.record.authInfo, {"lianlian_bound", "collection_bound", "payout_bound"}))
        return kBound;
    return QStringLiteral("未绑定");
}

QString localBindingKey(const PlatformAuthDisplayRow &row) { return _shopContactPhoneKey(row); }

QString shopName(const PlatformAuthDisplayRow &row) { return _readShopString(row.record.shopInfo, {"shop_name", "name"}); }

QString shopId(const PlatformAuthDisplayRow &row) { return _readShopString(row.record.shopInfo, {"shop_id", "id"}); }

QString _shopContactPhoneKey(const PlatformAuthDisplayRow &row)
{
    return QStringList{row.record.platform.trimmed().toLower(), QString(), QString(), shopId(row).toLower(),
                       shopName(row).toLower()}
        .join(u'|');
}

QString _resolveShopContactPhone(const PlatformAuthDisplayRow &row, const QHash<QString, QString> &overrides,
                                 const std::optional<QString> &legalPersonPhone)
{
    const QString override = overrides.value(_shopContactPhoneKey(row)).trimmed();
    if (!override.isEmpty())
        return override;
    QString phone =
        _readShopString(row.record.shopInfo, {"contact_phone", "contact_mobile", "contactPhone", "phone", "mobile"});
    if (phone.isEmpty())
        phone = _readShopString(row.record.authInfo, {"contact_phone", "contact_mobile", "contactPhone", "phone"});
    if (phone.isEmpty())
        phone = legalPersonPhone.value_or(QString());
    return phone.trimmed();
}

QString shopStripDetails(const PlatformAuthDisplayRow &row, const QString &contactPhone)
{
    QStringList parts;
    const QString site = row.siteSubtitle().trimmed();
    if (!site.isEmpty())
        parts.append(site);
    const QString id = shopId(row);
    if (!id.isEmpty() && id != QLatin1String("-"))
        parts.append(QStringLiteral("ID ") + id);
    if (!contactPhone.isEmpty())
        parts.append(QStringLiteral("联系人 ") + contactPhone);
    const QString time = _formatEpochOrRaw(_readShopString(row.record.shopInfo, {"auth_time"}));
    if (!time.trimmed().isEmpty() && time != QLatin1String("-"))
        parts.append(QStringLiteral("授权 ") + time);
    return parts.join(QStringLiteral("  ·  "));
}

QString contactPhoneError(const QString &typed)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9+\\-() ]{6,20}$"));
    const QString value = typed.trimmed();
    if (value.isEmpty())
        return QStringLiteral("请输入联系人手机号");
    if (!shape.match(value).hasMatch())
        return QStringLiteral("手机号格式不正确");
    // Six characters of punctuation are no number to call.
    int digits = 0;
    for (QChar c : value)
        digits += c.isDigit() ? 1 : 0;
    if (digits < 6)
        return QStringLiteral("手机号格式不正确");
    return {};
}

} // namespace platform_auth
