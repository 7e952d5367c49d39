#include "components/ant_check_box.h"

#include "utils/ant_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

AntCheckBox::AntCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent) {}

QColor AntCheckBox::tickColor() const
{
    if (checkState() == Qt::Unchecked)
        return Qt::transparent;
    return AntTheme::color(isEnabled() ? AntColor::onPrimary : AntColor::textDisabled);
}

void AntCheckBox::paintEvent(QPaintEvent *event)
{
    QCheckBox::paintEvent(event);
    const QColor color = tickColor();
    if (color.alpha() == 0)
        return;
    QStyleOptionButton option;
    initStyleOption(&option);
    // The tick fills the box inside its 1 px border, drawn on a 16-unit grid.
    const QRectF box = QRectF(style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this)).adjusted(1, 1, -1, -1);
    if (box.isEmpty())
        return;
    const qreal unit = box.width() / 16.0;
    QPainterPath tick;
    tick.moveTo(box.left() + 3.5 * unit, box.top() + 8.2 * unit);
    tick.lineTo(box.left() + 6.5 * unit, box.top() + 11.2 * unit);
    tick.lineTo(box.left() + 12.5 * unit, box.top() + 4.8 * unit);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
}
