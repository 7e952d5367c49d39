/*
 * Keeps a column of group cards matching the latest state. Each setState() groups the records,
 * deletes the cards whose group is gone, then walks the groups in order, creating, moving and
 * refilling cards. The constructor calls it with an empty state, so the column exists before data
 * arrives.
 */
#include "pages/main_page/auth_board.h"

#include "pages/main_page/auth_board_cards.h"
#include "pages/main_page/platform_auth_rules.h"

#include <QVBoxLayout>

namespace {
constexpr int kGroupGap = 16;
} // namespace

AuthBoard::AuthBoard(AuthBoardActions actions, QWidget *parent)
    : AntCard(QStringLiteral("店铺授权状态"), nullptr, parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("authBoard"));
    m_column = new QWidget;
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(kGroupGap);
    setBody(m_column);
    setState({});
}

QWidget *AuthBoard::groupCard(int index) const { return m_cards.value(m_groupKeys.value(index)); }

void AuthBoard::setState(const AuthBoardState &state)
{
    const QList<platform_auth::PlatformAuthGroup> groups = platform_auth::_platformAuthGroupsOrdered(state.records);
    QStringList keys;
    for (const platform_auth::PlatformAuthGroup &group : groups)
        keys.append(group.key);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (keys.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_cards.erase(it);
    }
    for (int i = 0; i < groups.size(); ++i) {
        // operator[] adds a null entry for a new key, and the reference stores the new card
        // straight into it.
        AuthGroupCard *&card = m_cards[groups[i].key];
        if (!card)
            card = new AuthGroupCard(groups[i].key, &m_actions, m_column);
        // Deleting first closes the gaps: when B leaves A, B, C, card C already sits at index 1
        // and is not moved.
        if (m_columnLayout->indexOf(card) != i) {
            m_columnLayout->removeWidget(card);
            m_columnLayout->insertWidget(i, card);
        }
        card->setRows(groups[i].rows, state);
        card->show();
    }
    m_groupKeys = keys;
}
