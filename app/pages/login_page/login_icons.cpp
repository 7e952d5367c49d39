/*
 * Paints the sign-in icons as vector strokes in a given colour. Each public function passes a
 * shape to draw(), which prepares the pixmap, scale and pen and wraps the result in a QIcon, so
 * shapes only deal in grid units.
 */
#include "pages/login_page/login_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

// Drawn on a 16-unit grid at twice the size, so they stay crisp on scaled screens.
QIcon draw(const QColor &color, const std::function<void(QPainter &)> &shape)
{
    constexpr int kSize = 32;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // 32 / 16 gives a factor of 2, which also widens the 1.3 pen to 2.6 pixels.
    painter.scale(kSize / 16.0, kSize / 16.0);
    painter.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    shape(painter);
    // Painting has to end before the pixmap is changed and handed on.
    painter.end();
    // The 32 pixels now count as 16 logical ones.
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

void eyeShape(QPainter &p)
{
    QPainterPath outline;
    outline.moveTo(1.5, 8);
    // The curve only bends towards its control point: the lid peaks at y = 4.75, not 1.5.
    outline.quadTo(8, 1.5, 14.5, 8);
    outline.quadTo(8, 14.5, 1.5, 8);
    p.drawPath(outline);
    p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
}

} // namespace

namespace LoginIcons {

QIcon person(const QColor &color)
{
    return draw(color, [](QPainter &p) {
        p.drawEllipse(QPointF(8, 5.2), 2.8, 2.8);
        QPainterPath body;
        body.moveTo(2.5, 14.5);
        body.cubicTo(2.5, 10, 13.5, 10, 13.5, 14.5);
        p.drawPath(body);
    });
}

QIcon lock(const QColor &color)
{
    return draw(color, [](QPainter &p) {
        p.drawRoundedRect(QRectF(3, 7, 10, 7.5), 1.5, 1.5);
        QPainterPath shackle;
        shackle.moveTo(5.2, 7);
        shackle.lineTo(5.2, 5);
        // Starts at the left edge (5.2, 5) and sweeps clockwise over the top to (10.8, 5).
        shackle.arcTo(QRectF(5.2, 2, 5.6, 6), 180, -180);
        shackle.lineTo(10.8, 7);
        p.drawPath(shackle);
        p.drawLine(QPointF(8, 10), QPointF(8, 11.5));
    });
}

QIcon eyeOpen(const QColor &color) { return draw(color, eyeShape); }

QIcon eyeClosed(const QColor &color)
{
    return draw(color, [](QPainter &p) {
        eyeShape(p);
        p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
    });
}

} // namespace LoginIcons
