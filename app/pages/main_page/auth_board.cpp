#include "pages/main_page/auth_board.h"

#include "components/ant_button.h"
#include "pages/main_page/platform_auth_rules.h"
#include "pages/main_page/platform_logo_tile.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"
#include "utils/ant_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kGroupGap = 16;

// A rounded, bordered box that follows the theme.
class BoardBox : public QWidget {
public:
    explicit BoardBox(AntColor fill) : m_fill(fill) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AntTheme::color(AntColor::cardBorder), 1));
        painter.setBrush(AntTheme::color(m_fill));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    AntColor m_fill;
};

QLabel *elidedLine(const QString &text, int size, QFont::Weight weight, bool secondary)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(AntTheme::font(size, weight));
    if (secondary)
        label->setProperty("antText", QStringLiteral("secondary"));
    label->setMinimumWidth(40);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAccessibleName(text);
    label->setToolTip(text);
    label->setText(text);
    return label;
}

// Keeps a one-line label's text cut with an ellipsis at its current width.
class ElideFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            auto *label = static_cast<QLabel *>(watched);
            const QString full = label->accessibleName();
            label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, label->width()));
        }
        return false;
    }
};
} // namespace

AuthBoard::AuthBoard(AuthBoardActions actions, QWidget *parent)
    : AntCard(QStringLiteral("店铺授权状态"), nullptr, parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("authBoard"));
    setState({});
}

QWidget *AuthBoard::groupCard(int index) const { return m_groupCards.value(index); }

void AuthBoard::setState(const AuthBoardState &state)
{
    m_state = state;
    m_groupKeys.clear();
    m_groupCards.clear();
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGroupGap);
    for (const platform_auth::PlatformAuthGroup &group : platform_auth::_platformAuthGroupsOrdered(state.records)) {
        QWidget *card = buildGroupCard(group.key, group.rows);
        m_groupKeys.append(group.key);
        m_groupCards.append(card);
        layout->addWidget(card);
    }
    setBody(column);
    m_column = column;
    m_columnLayout = layout;
}

QWidget *AuthBoard::buildGroupCard(const QString &key, const QList<PlatformAuthDisplayRow> &rows)
{
    auto *card = new BoardBox(AntColor::surface);
    card->setObjectName(QStringLiteral("platformGroup"));
    card->setAccessibleName(key);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(AntSpacing::md, AntSpacing::md, AntSpacing::md, AntSpacing::md);
    column->setSpacing(AntSpacing::sm);

    const platform_auth::PlatformInfo info = platform_auth::_getPlatformInfo(key);
    const PlatformAuthDisplayRow target = platform_auth::_primaryAuthTargetRow(rows);
    auto *header = new QHBoxLayout;
    header->setSpacing(AntSpacing::sm);
    header->addWidget(new PlatformLogoTile(info.logoAsset, info.color));
    auto *name = new QLabel(key);
    name->setTextFormat(Qt::PlainText);
    name->setFont(AntTheme::font(AntFontSize::cardTitle, QFont::Bold));
    header->addWidget(name);
    header->addStretch(1);
    header->addWidget(new AntButton(QStringLiteral("一键开店"), [this, key] {
        if (m_actions.openStore)
            m_actions.openStore(key);
    }));
    header->addWidget(new AntButton(QStringLiteral("绑定连连收款"), [this, target] {
        if (m_actions.bind)
            m_actions.bind(target);
    }, AntButtonType::default_));
    header->addWidget(new AntButton(QStringLiteral("查看账户信息"), [this, target] {
        if (m_actions.accountInfo)
            m_actions.accountInfo(target);
    }, AntButtonType::link));
    column->addLayout(header);

    const QList<PlatformAuthDisplayRow> shops = platform_auth::successRows(rows);
    if (!shops.isEmpty()) {
        auto *heading = new QLabel(QStringLiteral("店铺授权信息"));
        heading->setFont(AntTheme::font(AntFontSize::body, QFont::DemiBold));
        heading->setProperty("antText", QStringLiteral("secondary"));
        column->addWidget(heading);
        for (const PlatformAuthDisplayRow &row : shops)
            column->addWidget(buildShopStrip(row));
    }
    return card;
}

QWidget *AuthBoard::buildShopStrip(const PlatformAuthDisplayRow &row)
{
    auto *strip = new BoardBox(AntColor::pageBackground);
    strip->setObjectName(QStringLiteral("shopStrip"));
    auto *rowLayout = new QHBoxLayout(strip);
    rowLayout->setContentsMargins(AntSpacing::sm, AntSpacing::xs, AntSpacing::sm, AntSpacing::xs);
    rowLayout->setSpacing(AntSpacing::sm);

    QString name = platform_auth::shopName(row);
    if (name.isEmpty())
        name = row.displayTitleLine();
    const QString phone = platform_auth::_resolveShopContactPhone(row, m_state.contactOverrides, m_state.legalPersonPhone);
    const QString details = platform_auth::shopStripDetails(row, phone);
    auto *filter = new ElideFilter(strip);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    QLabel *title = elidedLine(name, AntFontSize::body, QFont::DemiBold, false);
    title->setObjectName(QStringLiteral("shopName"));
    title->installEventFilter(filter);
    text->addWidget(title);
    if (!details.isEmpty()) {
        QLabel *second = elidedLine(details, AntFontSize::small, QFont::Normal, true);
        second->setObjectName(QStringLiteral("shopDetails"));
        second->installEventFilter(filter);
        text->addWidget(second);
    }
    rowLayout->addLayout(text, 1);

    const bool bound = platform_auth::_getLianlianBindingStatus(row, m_state.locallyBound) == platform_auth::kBound;
    auto *bind = new AntButton(bound ? QStringLiteral("重绑") : QStringLiteral("绑定"), [this, row] {
        if (m_actions.bind)
            m_actions.bind(row);
    }, bound ? AntButtonType::default_ : AntButtonType::primary, AntButtonSize::small);
    bind->setObjectName(QStringLiteral("shopBind"));
    rowLayout->addWidget(bind);
    rowLayout->addWidget(new AntButton(QStringLiteral("修改联系人"), [this, row] {
        if (m_actions.editContact)
            m_actions.editContact(row);
    }, AntButtonType::link, AntButtonSize::small));
    return strip;
}
