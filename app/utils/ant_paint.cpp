#include "utils/ant_paint.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

namespace {

// Three box-blur passes over the alpha channel come close enough to a gaussian for a shadow.
void boxBlurAlpha(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> uchar & {
                return horizontal ? image.scanLine(o)[i * 4 + 3] : image.scanLine(i)[o * 4 + 3];
            };
            for (int i = 0; i < inner; ++i)
                line[size_t(i)] = at(i);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < inner) ? line[size_t(i)] : 0;
            const int span = 2 * radius + 1;
            for (int i = 0; i < inner; ++i) {
                at(i) = uchar(sum / span);
                const int leaving = i - radius;
                const int entering = i + radius + 1;
                sum -= (leaving >= 0) ? line[size_t(leaving)] : 0;
                sum += (entering < inner) ? line[size_t(entering)] : 0;
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

// The blurred alpha mask of a box, cached by size: cards of one size share it.
QImage shadowMask(QSize box, int radius, int blur)
{
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1x%2/%3/%4").arg(box.width()).arg(box.height()).arg(radius).arg(blur);
    auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    const int pad = blur;
    QImage image(box.width() + 2 * pad, box.height() + 2 * pad, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, box.width(), box.height()), radius, radius);
    }
    // A blur of b spreads about b/2 each side; three passes of radius r give roughly r * 1.7.
    boxBlurAlpha(image, std::max(1, int(std::lround(blur / 3.4))));
    if (cache.size() > 64)
        cache.clear();
    cache.insert(key, image);
    return image;
}

} // namespace

QMarginsF AntPaint::shadowExtent(const AntShadow &shadow)
{
    const qreal b = shadow.blur;
    return QMarginsF(std::max(0.0, b - shadow.offset.x()), std::max(0.0, b - shadow.offset.y()),
                     std::max(0.0, b + shadow.offset.x()), std::max(0.0, b + shadow.offset.y()));
}

void AntPaint::drawShadow(QPainter &painter, const QRectF &box, qreal radius, const AntShadow &shadow)
{
    if (shadow.color.alpha() == 0 || box.isEmpty())
        return;
    const int blur = int(std::ceil(shadow.blur));
    const QImage mask = shadowMask(box.size().toSize(), int(radius), blur);
    // Colour the mask: the shadow colour everywhere, its alpha scaled by the mask.
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter p(&tinted);
        p.drawImage(0, 0, mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), QColor(shadow.color.red(), shadow.color.green(), shadow.color.blue()));
    }
    painter.save();
    painter.setOpacity(painter.opacity() * shadow.color.alphaF());
    painter.drawImage(box.topLeft() + shadow.offset - QPointF(blur, blur), tinted);
    painter.restore();
}

void AntPaint::drawBox(QPainter &painter, const QRectF &box, qreal radius, const QColor &fill, const QColor &border,
                       qreal borderWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so a border moves in by half its width to stay inside the
    // box; a fill alone covers the box exactly, edge pixels included.
    const bool stroked = border.alpha() && borderWidth > 0;
    const qreal half = stroked ? borderWidth / 2 : 0;
    const QRectF inner = box.adjusted(half, half, -half, -half);
    painter.setBrush(fill.alpha() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.setPen(stroked ? QPen(border, borderWidth) : QPen(Qt::NoPen));
    painter.drawRoundedRect(inner, std::max(0.0, radius - half), std::max(0.0, radius - half));
    painter.restore();
}

QPixmap AntPaint::tintedIcon(const QIcon &icon, int size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap source = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (source.isNull())
        return source;
    QPixmap result(source.size());
    result.setDevicePixelRatio(source.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.drawPixmap(0, 0, source);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), source.size()), color);
    return result;
}

void AntPaint::drawSpinner(QPainter &painter, const QRectF &box, const QColor &color, qreal strokeWidth,
                           qreal angleDegrees)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = strokeWidth / 2 + 0.5;
    const QRectF arc = box.adjusted(inset, inset, -inset, -inset);
    // Qt counts in sixteenths of a degree, counter-clockwise; turn clockwise like a loading mark.
    painter.drawArc(arc, int(-angleDegrees * 16), 270 * 16);
    painter.restore();
}
