#pragma once

#include "models/platform_status_model.h"
#include "pages/main_page/dashboard_materials.h"
#include "pages/workbench_page/workbench_prompts.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// What the dashboard hands to the workbench and shows in its account dialog, built from the
// materials it holds. Pure: the caller passes what it read from the local store.
namespace dashboard_rules {

// Looks up a saved registration password by platform key ("lazada", "tiktok", "shopee").
using SavedPasswordLookup = std::function<std::optional<QString>(const QString &platformKey)>;

// "lazada", "tiktok" or "shopee" for a platform the dashboard opens stores on, tested in that
// order; none otherwise.
std::optional<QString> registrationPasswordKey(const QString &platform);

QString _resolveAccountInfoEmail(const DashboardMaterials &materials, const PlatformAuthDisplayRow &row);
// A saved password first; else TikTok's and Lazada's derived ones. Shopee shows only a saved one:
// its registration never uses a default.
QString _resolveAccountInfoPassword(const PlatformAuthDisplayRow &row, const QString &email, const QString &phone,
                                    const SavedPasswordLookup &saved);

// The values of the account-information dialog, computed once when it opens.
struct AccountInfo {
    QString phone;
    QString email;
    QString password;
    bool passwordEditable = false;
    QString saveKey; // the platform key "保存" writes
};

enum class LianlianBindingFlow { shopee, openacct, tiktok };

QString _shopInfoPlatformTypeHints(const PlatformAuthDisplayRow &row);
LianlianBindingFlow bindingFlowFor(const PlatformAuthDisplayRow &row);

QString _readOpenacctRegPhone(const DashboardMaterials &materials);
// The phone the open-account card shows.
QString openacctCardPhone(const DashboardMaterials &materials);
QString _readOpenacctUserId(const DashboardMaterials &materials, const std::optional<QString> &savedUsername);
QString _firstUploadedUrlMatchingTypes(const DashboardMaterials &materials, const QStringList &types);

struct OpenacctOptionInputs {
    QString txnSeqno;
    std::optional<QString> savedUsername;
    WorkbenchEntryPages pages;
    // What the agent needs to fetch the merchant's files from the backend, as for store openings.
    QString merchantApiBaseUrl;
    QString merchantToken;
};

Json _buildOpenacctAgentOptions(const DashboardMaterials &materials, const OpenacctOptionInputs &inputs,
                                const std::optional<PlatformAuthDisplayRow> &row = std::nullopt,
                                const QString &entryMode = {});
// The open-account options of the row, then the TikTok registration e-mail, phone and password:
// the one the merchant saved for TikTok, else the derived one the store opening used.
Json _buildTikTokLianlianBindingAgentOptions(const DashboardMaterials &materials, const OpenacctOptionInputs &inputs,
                                             const PlatformAuthDisplayRow &row, const QString &contactPhone,
                                             const QString &savedTikTokPassword);

// "OPEN" and the local time down to the millisecond, without separators.
QString newOpenacctTxnSeqno(const QDateTime &now = QDateTime::currentDateTime());

} // namespace dashboard_rules
