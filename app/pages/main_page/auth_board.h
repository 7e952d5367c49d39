#pragma once

#include "components/ant_card.h"
#include "models/platform_status_model.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class AntButton;
class QVBoxLayout;

// What the board shows: the dashboard's records and the state that changes how rows read.
struct AuthBoardState {
    QList<PlatformStatusModel> records;
    QSet<QString> locallyBound;
    QHash<QString, QString> contactOverrides;
    std::optional<QString> legalPersonPhone;
};

struct AuthBoardActions {
    std::function<void(const QString &groupKey)> openStore;
    std::function<void(const PlatformAuthDisplayRow &row)> bind;
    std::function<void(const PlatformAuthDisplayRow &row)> accountInfo;
    std::function<void(const PlatformAuthDisplayRow &row)> editContact;
};

// "店铺授权状态": one card per platform group with its actions and its authorised shops.
class AuthBoard : public AntCard {
    Q_OBJECT
public:
    explicit AuthBoard(AuthBoardActions actions, QWidget *parent = nullptr);

    void setState(const AuthBoardState &state);

    // For tests: the group keys in order and a group card's widgets.
    QStringList groupKeys() const { return m_groupKeys; }
    QWidget *groupCard(int index) const;

private:
    QWidget *buildGroupCard(const QString &key, const QList<PlatformAuthDisplayRow> &rows);
    QWidget *buildShopStrip(const PlatformAuthDisplayRow &row);

    AuthBoardActions m_actions;
    AuthBoardState m_state;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QStringList m_groupKeys;
    QList<QWidget *> m_groupCards;
};
