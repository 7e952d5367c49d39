#pragma once

#include "utils/json_read.h"

#include <QList>
#include <QString>

#include <optional>

// One platform's authorisation record as the dashboard holds it. The maps are loose peer data.
struct PlatformStatusModel {
    QString platform;
    QString status;
    std::optional<Json> authInfo;
    std::optional<Json> shopInfo;

    bool isSuccess() const;
    // The same platform, authorised, with these maps.
    PlatformStatusModel copyWith(Json newAuthInfo, Json newShopInfo) const;
    // Identifies the record when records are rewritten: platform, shop id, region and country when
    // the shop names a region or country, else the platform alone.
    QString storageRowKey() const;
};

// One row of the authorisation board, wrapping one record.
struct PlatformAuthDisplayRow {
    PlatformStatusModel record;

    static QList<PlatformAuthDisplayRow> flatten(const QList<PlatformStatusModel> &records);

    // Region, country, country name and site, without blanks or repeats, joined with " · ".
    QString siteSubtitle() const;
    QString displayTitleLine() const;
    // Shared by every row of a platform.
    QString pollDedupeKey() const;
};

// Text form of a loose value for display and keys: strings as they are, numbers as decimal text,
// booleans as "true"/"false"; empty for null, absent, objects and lists.
QString platformValueText(const Json *value);
