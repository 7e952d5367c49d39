#pragma once

#include "components/ant_card.h"
#include "pages/main_page/auth_board_state.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class AuthGroupCard;
class QVBoxLayout;

struct AuthBoardActions {
    std::function<void(const QString &groupKey)> openStore;
    // The row and the id of the button pressed (auth_board_actions).
    std::function<void(const PlatformAuthDisplayRow &row, const QString &action)> bind;
    std::function<void(const PlatformAuthDisplayRow &row)> accountInfo;
    std::function<void(const PlatformAuthDisplayRow &row)> editContact;
};

// "店铺授权状态": one card per platform group with its actions and its authorised shops. Cards
// are kept by group key and updated in place; only groups that come or go add or remove a card,
// so buttons keep focus and presses across updates.
class AuthBoard : public AntCard {
    Q_OBJECT
public:
    explicit AuthBoard(AuthBoardActions actions, QWidget *parent = nullptr);

    void setState(const AuthBoardState &state);

    // For tests: the group keys in order and a group card's widgets.
    QStringList groupKeys() const { return m_groupKeys; }
    QWidget *groupCard(int index) const;

private:
    AuthBoardActions m_actions;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QStringList m_groupKeys;
    QHash<QString, AuthGroupCard *> m_cards;
};
