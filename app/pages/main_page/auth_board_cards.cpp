/*
 * Draws the group cards and their shop strips and turns button presses into calls on the shared
 * actions. AuthGroupCard::setRows() picks the row its own buttons act on, matches strips to the
 * authorised shops and hands each row to AuthShopStrip::setRow(). The button handlers read the
 * stored row when pressed, so an update only has to replace that row. The actions are held by
 * pointer and must outlive the presses; an action that is not set is skipped.
 */
#include "pages/main_page/auth_board_cards.h"

#include "components/ant_button.h"
#include "pages/main_page/platform_auth_rules.h"
#include "pages/main_page/platform_logo_tile.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

void paintBox(QWidget *widget, AntColor fill)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AntTheme::color(AntColor::cardBorder), 1));
    painter.setBrush(AntTheme::color(fill));
    // The pen is centred on the path, so the half-pixel inset keeps the whole border inside the
    // widget: a box 100 wide is stroked along 0.5 and 99.5, which covers 0 to 1 and 99 to 100.
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// Keeps a one-line label's text cut with an ellipsis at its current width; the full text is its
// accessible name.
class ElideFilter : public QObject {
public:
    using QObject::QObject;
    // The label already has its new width when the resize event comes, so the text can be cut at
    // once. Returning false lets the label handle the event as well. The cast relies on the filter
    // being installed on labels only, as elidedLine() does.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            elide(static_cast<QLabel *>(watched));
        return false;
    }
    static void elide(QLabel *label)
    {
        // Cutting starts from the full text, not from what is displayed; otherwise characters lost
        // at a narrow width would not come back when the label widens.
        const QString full = label->accessibleName();
        label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, label->width()));
    }
};

QLabel *elidedLine(int size, QFont::Weight weight, bool secondary, QObject *filter)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(AntTheme::font(size, weight));
    if (secondary)
        label->setProperty("antText", QStringLiteral("secondary"));
    label->setMinimumWidth(40);
    // Ignored makes the layout disregard the text's own width, so a long name is cut instead of
    // widening the strip, and replacing the text does not shift the buttons.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->installEventFilter(filter);
    return label;
}

void setLine(QLabel *label, const QString &text)
{
    if (label->accessibleName() == text && label->toolTip() == text)
        return;
    // Must come before elide(), which reads the full text back from the accessible name.
    label->setAccessibleName(text);
    label->setToolTip(text);
    ElideFilter::elide(label);
}

void setWorking(AntButton *button, bool working)
{
    if (button->isLoading() != working)
        button->setLoading(working);
}

// Several shops can share a contact key; the n-th of them keeps its own strip.
QStringList stripKeysOf(const QList<PlatformAuthDisplayRow> &rows)
{
    QStringList keys;
    QHash<QString, int> seen;
    for (const PlatformAuthDisplayRow &row : rows) {
        const QString key = platform_auth::_shopContactPhoneKey(row);
        // The post-increment numbers repeats from 0: three rows with keys K, L, K give K#0, L#0,
        // K#1. If the first K leaves, the other becomes K#0 and takes over that strip, which
        // setRow() then refills.
        keys.append(key + QLatin1Char('#') + QString::number(seen[key]++));
    }
    return keys;
}

} // namespace

AuthShopStrip::AuthShopStrip(const AuthBoardActions *actions, QWidget *parent) : QWidget(parent), m_actions(actions)
{
    setObjectName(QStringLiteral("shopStrip"));
    auto *rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(AntSpacing::sm, AntSpacing::xs, AntSpacing::sm, AntSpacing::xs);
    rowLayout->setSpacing(AntSpacing::sm);
    // One filter serves both lines and is owned by the strip.
    auto *filter = new ElideFilter(this);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    m_name = elidedLine(AntFontSize::body, QFont::DemiBold, false, filter);
    m_name->setObjectName(QStringLiteral("shopName"));
    text->addWidget(m_name);
    m_details = elidedLine(AntFontSize::small, QFont::Normal, true, filter);
    m_details->setObjectName(QStringLiteral("shopDetails"));
    text->addWidget(m_details);
    rowLayout->addLayout(text, 1);

    // The action id is built from the row held at the time of the press; setRow() builds it the
    // same way to decide whether this button shows as working.
    m_bind = new AntButton(QStringLiteral("绑定"), [this] {
        if (m_actions->bind)
            m_actions->bind(m_row, auth_board_actions::shopBind(m_row));
    }, AntButtonType::primary, AntButtonSize::small);
    m_bind->setObjectName(QStringLiteral("shopBind"));
    rowLayout->addWidget(m_bind);
    m_editContact = new AntButton(QStringLiteral("修改联系人"), [this] {
        if (m_actions->editContact)
            m_actions->editContact(m_row);
    }, AntButtonType::link, AntButtonSize::small);
    rowLayout->addWidget(m_editContact);
}

void AuthShopStrip::setRow(const PlatformAuthDisplayRow &row, const AuthBoardState &state)
{
    m_row = row;
    QString name = platform_auth::shopName(row);
    // A shop without a name is shown by its record's title line instead.
    if (name.isEmpty())
        name = row.displayTitleLine();
    setLine(m_name, name);
    const QString phone = platform_auth::_resolveShopContactPhone(row, state.contactOverrides, state.legalPersonPhone);
    const QString details = platform_auth::shopStripDetails(row, phone);
    setLine(m_details, details);
    // isHidden() tells whether the label itself was hidden; isVisible() would also be false while
    // a parent is not on screen and so give a wrong comparison.
    if (m_details->isHidden() != details.isEmpty())
        m_details->setVisible(!details.isEmpty());

    // The shops marked as bound in this session are passed in too, next to the row's own data. A
    // bound shop gets the rebind label and the plain style, any other the primary one.
    const bool bound = platform_auth::_getLianlianBindingStatus(row, state.locallyBound) == platform_auth::kBound;
    const QString label = bound ? QStringLiteral("重绑") : QStringLiteral("绑定");
    if (m_bind->text() != label) {
        m_bind->setText(label);
        m_bind->setAccessibleName(label);
    }
    const AntButtonType type = bound ? AntButtonType::default_ : AntButtonType::primary;
    if (m_bind->type() != type)
        m_bind->setType(type);
    // An empty optional equals no string, so the button stops loading as soon as no work is named.
    setWorking(m_bind, state.workingAction == auth_board_actions::shopBind(row));
}

void AuthShopStrip::paintEvent(QPaintEvent *) { paintBox(this, AntColor::pageBackground); }

AuthGroupCard::AuthGroupCard(const QString &key, const AuthBoardActions *actions, QWidget *parent)
    : QWidget(parent), m_key(key), m_actions(actions)
{
    setObjectName(QStringLiteral("platformGroup"));
    setAccessibleName(key);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(AntSpacing::md, AntSpacing::md, AntSpacing::md, AntSpacing::md);
    m_column->setSpacing(AntSpacing::sm);

    // Logo and colour depend on the key alone, which is fixed for the card's life, so the header
    // is built once here and setRows() does not touch it.
    const platform_auth::PlatformInfo info = platform_auth::_getPlatformInfo(key);
    auto *header = new QHBoxLayout;
    header->setSpacing(AntSpacing::sm);
    header->addWidget(new PlatformLogoTile(info.logoAsset, info.color));
    auto *name = new QLabel(key);
    name->setTextFormat(Qt::PlainText);
    name->setFont(AntTheme::font(AntFontSize::cardTitle, QFont::Bold));
    header->addWidget(name);
    header->addStretch(1);
    header->addWidget(new AntButton(QStringLiteral("一键开店"), [this] {
        if (m_actions->openStore)
            m_actions->openStore(m_key);
    }));
    m_bind = new AntButton(QStringLiteral("绑定连连收款"), [this] {
        if (m_actions->bind)
            m_actions->bind(m_target, auth_board_actions::groupBind(m_key));
    }, AntButtonType::default_);
    header->addWidget(m_bind);
    header->addWidget(new AntButton(QStringLiteral("查看账户信息"), [this] {
        if (m_actions->accountInfo)
            m_actions->accountInfo(m_target);
    }, AntButtonType::link));
    m_column->addLayout(header);

    m_heading = new QLabel(QStringLiteral("店铺授权信息"));
    m_heading->setFont(AntTheme::font(AntFontSize::body, QFont::DemiBold));
    m_heading->setProperty("antText", QStringLiteral("secondary"));
    // Hidden until setRows() brings a shop. It stays in the layout all the same, because the
    // strips' positions are counted from it.
    m_heading->hide();
    m_column->addWidget(m_heading);
}

void AuthGroupCard::setRows(const QList<PlatformAuthDisplayRow> &rows, const AuthBoardState &state)
{
    // The actions read the target when pressed, so a new target needs no new button.
    m_target = platform_auth::_primaryAuthTargetRow(rows);
    setWorking(m_bind, state.workingAction == auth_board_actions::groupBind(m_key));

    // Strips are made for the successful rows only, while the target above is chosen from all
    // rows, so the group's buttons have a row to work with even when no strip is shown.
    const QList<PlatformAuthDisplayRow> shops = platform_auth::successRows(rows);
    const QStringList keys = stripKeysOf(shops);
    // Strips of departed shops go before positions are compared, so that those behind them have
    // already moved up and need no reinsertion.
    for (auto it = m_strips.begin(); it != m_strips.end();) {
        if (keys.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_strips.erase(it);
    }
    for (int i = 0; i < shops.size(); ++i) {
        AuthShopStrip *&strip = m_strips[keys[i]];
        if (!strip)
            strip = new AuthShopStrip(m_actions, this);
        // Strips follow the heading in the records' order; a strip already in place stays put.
        const int position = m_column->indexOf(m_heading) + 1 + i;
        // The header is item 0 and the heading item 1, so the first shop belongs at 2 and the
        // third at 4.
        if (m_column->indexOf(strip) != position) {
            m_column->removeWidget(strip);
            m_column->insertWidget(position, strip);
        }
        strip->setRow(shops[i], state);
        // A child created while its parent is already on screen stays hidden until it is shown.
        strip->show();
    }
    if (m_heading->isHidden() != shops.isEmpty())
        m_heading->setVisible(!shops.isEmpty());
}

void AuthGroupCard::paintEvent(QPaintEvent *) { paintBox(this, AntColor::surface); }
