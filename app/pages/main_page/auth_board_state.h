#pragma once

#include "models/platform_status_model.h"
#include "pages/main_page/platform_auth_rules.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What the authorisation board shows: the dashboard's records and the state that changes how rows
// read, plus the LianLian button that is working, if any.
struct AuthBoardState {
    QList<PlatformStatusModel> records;
    QSet<QString> locallyBound;
    QHash<QString, QString> contactOverrides;
    std::optional<QString> legalPersonPhone;
    std::optional<QString> workingAction; // see the action ids below
};

// Which LianLian button started a piece of work, so that one button shows it is working.
namespace auth_board_actions {
inline QString groupBind(const QString &groupKey) { return QStringLiteral("group|") + groupKey; }
inline QString shopBind(const PlatformAuthDisplayRow &row)
{
    return QStringLiteral("shop|") + platform_auth::_shopContactPhoneKey(row);
}
inline const QString kCreateAccount = QStringLiteral("create");
} // namespace auth_board_actions
