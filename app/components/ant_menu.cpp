#include "components/ant_menu.h"

#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kItemHeight = 34;
constexpr int kMinWidth = 160;
constexpr int kCheckWidth = 22;
constexpr int kIconSize = 16;

class MenuItemAccessible : public QAccessibleWidget {
public:
    explicit MenuItemAccessible(AntMenuItem *item) : QAccessibleWidget(item, QAccessible::MenuItem)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<AntMenuItem *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = static_cast<AntMenuItem *>(widget())->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            static_cast<AntMenuItem *>(widget())->click();
    }
};

class MenuAccessible : public QAccessibleWidget {
public:
    explicit MenuAccessible(QWidget *menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}
};

QAccessibleInterface *menuAccessibleFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("AntMenuItem"))
        return new MenuItemAccessible(static_cast<AntMenuItem *>(object));
    if (className == QLatin1String("AntMenu"))
        return new MenuAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void installMenuAccessibleFactory() { QAccessible::installFactory(menuAccessibleFactory); }
Q_CONSTRUCTOR_FUNCTION(installMenuAccessibleFactory)
} // namespace

AntMenuItem::AntMenuItem(const QIcon &icon, const QString &text, bool checked, QWidget *parent)
    : QAbstractButton(parent)
{
    setIcon(icon);
    setText(text);
    setCheckable(true);
    setChecked(checked);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(AntTheme::font(AntFontSize::body));
}

QSize AntMenuItem::sizeHint() const
{
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {std::max(kMinWidth, kCheckWidth + kIconSize + AntSpacing::xs + textWidth + 2 * AntSpacing::sm), kItemHeight};
}

void AntMenuItem::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AntMenuItem::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AntMenuItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || hasFocus()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AntTheme::color(AntColor::fillHover));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), AntRadius::control, AntRadius::control);
    }
    const QColor text = AntTheme::color(AntColor::onSurface);
    int x = AntSpacing::sm;
    if (isChecked()) {
        QPen pen(AntTheme::color(AntColor::primary), 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const qreal cy = height() / 2.0;
        painter.drawPolyline(QPolygonF{QPointF(x + 1, cy), QPointF(x + 5, cy + 4), QPointF(x + 12, cy - 4)});
    }
    x += kCheckWidth;
    icon().paint(&painter, QRect(x, (height() - kIconSize) / 2, kIconSize, kIconSize));
    x += kIconSize + AntSpacing::xs;
    painter.setPen(text);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x - AntSpacing::sm, height()), Qt::AlignVCenter | Qt::AlignLeft, this->text());
}

AntMenu::AntMenu(QWidget *anchor) : QWidget(anchor->window()), m_anchor(anchor)
{
    setObjectName(QStringLiteral("antMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(AntSpacing::xxs, AntSpacing::xxs, AntSpacing::xxs, AntSpacing::xxs);
    column->setSpacing(0);
    hide();
}

AntMenuItem *AntMenu::addItem(const QIcon &icon, const QString &text, bool checked, std::function<void()> onChosen)
{
    auto *item = new AntMenuItem(icon, text, checked, this);
    static_cast<QVBoxLayout *>(layout())->addWidget(item);
    QPointer<AntMenu> self(this);
    connect(item, &QAbstractButton::clicked, this, [self, onChosen = std::move(onChosen)] {
        // Closed first: the choice may restyle or rebuild the window.
        if (self)
            self->dismiss();
        if (onChosen)
            onChosen();
    });
    return item;
}

QList<AntMenuItem *> AntMenu::items() const { return findChildren<AntMenuItem *>(Qt::FindDirectChildrenOnly); }

AntMenu *AntMenu::current(const QWidget *context)
{
    if (!context)
        return nullptr;
    for (AntMenu *menu : context->window()->findChildren<AntMenu *>(Qt::FindDirectChildrenOnly)) {
        if (menu->isVisible())
            return menu;
    }
    return nullptr;
}

void AntMenu::open()
{
    if (AntMenu *other = current(this); other && other != this)
        other->dismiss();
    QWidget *window = parentWidget();
    adjustSize();
    QPoint at = m_anchor ? m_anchor->mapTo(window, QPoint(0, m_anchor->height() + 4)) : QPoint();
    // Kept inside the window: a control at the right edge opens its menu leftwards.
    at.setX(std::clamp(at.x(), 4, std::max(4, window->width() - width() - 4)));
    at.setY(std::clamp(at.y(), 4, std::max(4, window->height() - height() - 4)));
    move(at);
    show();
    raise();
    qApp->installEventFilter(this);
    if (!items().isEmpty()) {
        AntMenuItem *first = items().first();
        for (AntMenuItem *item : items()) {
            if (item->isChecked())
                first = item;
        }
        first->setFocus(Qt::PopupFocusReason);
    }
    QAccessibleEvent opened(this, QAccessible::PopupMenuStart);
    QAccessible::updateAccessibility(&opened);
}

void AntMenu::dismiss()
{
    qApp->removeEventFilter(this);
    if (!isVisible())
        return;
    QAccessibleEvent closed(this, QAccessible::PopupMenuEnd);
    QAccessible::updateAccessibility(&closed);
    close();
}

bool AntMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget != this && !isAncestorOf(widget)) {
            // A press on the control that opened the menu closes it without reopening it.
            const bool onAnchor = m_anchor && (widget == m_anchor || m_anchor->isAncestorOf(widget));
            QTimer::singleShot(0, this, &AntMenu::dismiss);
            if (onAnchor)
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AntMenu::keyPressEvent(QKeyEvent *event)
{
    const QList<AntMenuItem *> list = items();
    const int index = int(list.indexOf(qobject_cast<AntMenuItem *>(focusWidget())));
    switch (event->key()) {
    case Qt::Key_Escape:
        dismiss();
        if (m_anchor)
            m_anchor->setFocus(Qt::OtherFocusReason);
        return;
    case Qt::Key_Down:
        if (!list.isEmpty())
            list[(index + 1) % list.size()]->setFocus(Qt::OtherFocusReason);
        return;
    case Qt::Key_Up:
        if (!list.isEmpty())
            list[(index - 1 + list.size()) % list.size()]->setFocus(Qt::OtherFocusReason);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (index >= 0)
            list[index]->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AntMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AntTheme::color(AntColor::divider), 1));
    painter.setBrush(AntTheme::color(AntColor::surface));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}
