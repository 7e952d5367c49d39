#include "models/platform_status_model.h"

#include <QStringList>

QString platformValueText(const Json *value)
{
    if (!value)
        return {};
    return json_read::textOf(*value).value_or(QString());
}

namespace {
QString memberText(const std::optional<Json> &map, std::string_view key)
{
    return map ? platformValueText(json_read::member(*map, key)) : QString();
}
} // namespace

bool PlatformStatusModel::isSuccess() const { return status.toLower() == QLatin1String("success"); }

PlatformStatusModel PlatformStatusModel::copyWith(Json newAuthInfo, Json newShopInfo) const
{
    return {platform, QStringLiteral("success"), std::move(newAuthInfo), std::move(newShopInfo)};
}

QString PlatformStatusModel::storageRowKey() const
{
    const QString region = memberText(shopInfo, "region").trimmed().toLower();
    const QString country = memberText(shopInfo, "country").trimmed().toLower();
    if (shopInfo && (!region.isEmpty() || !country.isEmpty()))
        return platform.toLower() + u'|' + memberText(shopInfo, "shop_id") + u'|' + region + u'|' + country;
    return platform.toLower();
}

QList<PlatformAuthDisplayRow> PlatformAuthDisplayRow::flatten(const QList<PlatformStatusModel> &records)
{
    QList<PlatformAuthDisplayRow> rows;
    rows.reserve(records.size());
    for (const PlatformStatusModel &record : records)
        rows.append({record});
    return rows;
}

QString PlatformAuthDisplayRow::siteSubtitle() const
{
    if (!record.shopInfo)
        return {};
    QStringList parts;
    for (std::string_view key : {"region", "country", "country_name", "site_name"}) {
        const QString value = memberText(record.shopInfo, key).trimmed();
        if (!value.isEmpty() && !parts.contains(value))
            parts.append(value);
    }
    return parts.join(QStringLiteral(" · "));
}

QString PlatformAuthDisplayRow::displayTitleLine() const
{
    const QString subtitle = siteSubtitle();
    return subtitle.isEmpty() ? record.platform : record.platform + QStringLiteral(" · ") + subtitle;
}

QString PlatformAuthDisplayRow::pollDedupeKey() const { return record.platform.toLower() + QStringLiteral("||"); }
