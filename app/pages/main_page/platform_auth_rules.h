#pragma once

#include "models/platform_status_model.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <initializer_list>
#include <optional>
#include <string_view>

// The authorisation board's reading of status records: groups, logos, LianLian binding state,
// shop contact phones and times. Pure; the dashboard holds the state these read.
namespace platform_auth {

inline const QString kBound = QStringLiteral("已绑定");

struct PlatformAuthGroup {
    QString key;
    QList<PlatformAuthDisplayRow> rows;
};

struct PlatformInfo {
    QString logoAsset; // empty: the shop-front icon
    QColor color;
};

// First key whose value is not blank, trimmed; empty for an absent map.
QString _readShopString(const std::optional<Json> &map, std::initializer_list<std::string_view> keys);
// First key that decides a yes or a no; false when none does.
bool _readShopBool(const std::optional<Json> &map, std::initializer_list<std::string_view> keys);
// Seconds (up to ten characters) or milliseconds as local time; other texts as they are; "-" when empty.
QString _formatEpochOrRaw(const QString &text);

// Every row but SHEIN's.
QList<PlatformAuthDisplayRow> _authDisplayRows(const QList<PlatformStatusModel> &records);
// TikTok, Shopee and Lazada always, a placeholder row where they have none; then the others.
QList<PlatformAuthGroup> _platformAuthGroupsOrdered(const QList<PlatformStatusModel> &records);
PlatformInfo _getPlatformInfo(const QString &groupKey);
// The row the group card's actions work on.
PlatformAuthDisplayRow _primaryAuthTargetRow(const QList<PlatformAuthDisplayRow> &rows);
QList<PlatformAuthDisplayRow> successRows(const QList<PlatformAuthDisplayRow> &rows);

// The key a binding completed on this dashboard is remembered under: one shop (platform, id and
// name), not every row of its platform.
QString localBindingKey(const PlatformAuthDisplayRow &row);
QString _getLianlianBindingStatus(const PlatformAuthDisplayRow &row, const QSet<QString> &locallyBound);

QString _shopContactPhoneKey(const PlatformAuthDisplayRow &row);
QString _resolveShopContactPhone(const PlatformAuthDisplayRow &row, const QHash<QString, QString> &overrides,
                                 const std::optional<QString> &legalPersonPhone);
QString shopName(const PlatformAuthDisplayRow &row);
QString shopId(const PlatformAuthDisplayRow &row);

// The shop strip's second line: site, id, contact and authorisation time, where known.
QString shopStripDetails(const PlatformAuthDisplayRow &row, const QString &contactPhone);

// What the edit-contact dialog says of a typed phone; empty when it can be saved.
QString contactPhoneError(const QString &typed);

} // namespace platform_auth
