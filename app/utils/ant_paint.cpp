#include "utils/ant_paint.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <array>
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
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    std::vector<int> line(size_t(std::max(w, h)));
    const int span = 2 * radius + 1;
    // One run of `count` alpha bytes, `step` bytes apart, starting at `first`.
    auto blurRun = [&](uchar *first, qsizetype step, int count) {
        for (int i = 0; i < count; ++i)
            line[size_t(i)] = first[i * step];
        int sum = 0;
        for (int i = 0; i <= radius && i < count; ++i)
            sum += line[size_t(i)];
        for (int i = 0; i < count; ++i) {
            first[i * step] = uchar(sum / span);
            if (i - radius >= 0)
                sum -= line[size_t(i - radius)];
            if (i + radius + 1 < count)
                sum += line[size_t(i + radius + 1)];
        }
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            blurRun(bits + y * stride + 3, 4, w);
        for (int x = 0; x < w; ++x)
            blurRun(bits + x * 4 + 3, stride, h);
    }
}

int blurRadiusFor(int blur)
{
    // A blur of b spreads about b/2 each side; three passes of radius r give roughly r * 1.7.
    return std::max(1, int(std::lround(blur / 3.4)));
}

// Room around the box for the blur: three passes reach three radii out, which for a small blur
// is more than the blur itself.
int padFor(int blur)
{
    return std::max(blur, 3 * blurRadiusFor(blur));
}

QImage blurredBox(QSize box, int radius, int pad, int blurRadius)
{
    QImage image(box.width() + 2 * pad, box.height() + 2 * pad, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, box.width(), box.height()), radius, radius);
    }
    boxBlurAlpha(image, blurRadius);
    return image;
}

// The shadow of a box in one colour, blurred on a box just large enough for the corners: away from
// them the blur of a long straight edge is the same everywhere, so the middle line of this small
// image, stretched, paints the rest exactly. Cached: cards of one shape share it.
QImage cornerShadow(QSize box, int radius, int blur, QRgb colour, int *pad)
{
    *pad = padFor(blur);
    const int blurRadius = blurRadiusFor(blur);
    // Beyond this distance from a box edge neither the corner's curve nor the blur reaches.
    const int reach = radius + 3 * blurRadius + *pad + 2;
    const QSize core(std::min(box.width(), 2 * reach + 1), std::min(box.height(), 2 * reach + 1));
    static QHash<QString, QImage> cache;
    const QString key =
        QStringLiteral("%1x%2/%3/%4/%5").arg(core.width()).arg(core.height()).arg(radius).arg(blur).arg(colour, 0, 16);
    auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    const QImage mask = blurredBox(core, radius, *pad, blurRadius);
    // The colour everywhere, its alpha taken from the mask.
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter p(&tinted);
        p.drawImage(0, 0, mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), QColor(colour));
    }
    if (cache.size() > 64)
        cache.clear();
    cache.insert(key, tinted);
    return tinted;
}

// Source and target spans along one axis: the near end as it is, the middle line stretched,
// the far end as it is.
struct Slice {
    int from, length;
    qreal to, toLength;
};

std::array<Slice, 3> slices(int small, qreal full)
{
    const int edge = small / 2;
    const int far = small - edge - 1;
    return {Slice{0, edge, 0, qreal(edge)}, Slice{edge, 1, qreal(edge), full - edge - far},
            Slice{small - far, far, full - far, qreal(far)}};
}

} // namespace

QImage AntPaint::fullShadowMask(QSize box, int radius, int blur)
{
    return blurredBox(box, radius, padFor(blur), blurRadiusFor(blur));
}

QMarginsF AntPaint::shadowExtent(const AntShadow &shadow)
{
    const qreal b = shadow.blur;
    return QMarginsF(std::max(0.0, b - shadow.offset.x()), std::max(0.0, b - shadow.offset.y()),
                     std::max(0.0, b + shadow.offset.x()), std::max(0.0, b + shadow.offset.y()));
}

void AntPaint::drawShadow(QPainter &painter, const QRectF &box, qreal radius, const AntShadow &shadow,
                          ShadowUnder covered)
{
    if (shadow.color.alpha() == 0 || box.isEmpty())
        return;
    const int blur = int(std::ceil(shadow.blur));
    const QSize size = box.size().toSize();
    int pad = 0;
    const QImage image = cornerShadow(size, int(radius), blur, shadow.color.rgb(), &pad);
    const QPointF origin = box.topLeft() + shadow.offset - QPointF(pad, pad);
    painter.save();
    painter.setOpacity(painter.opacity() * shadow.color.alphaF());
    // A stretched one-pixel line must stay one value, not blend with its neighbours; and the
    // pieces meet on whole pixels, so anti-aliasing their edges (the slow path) changes nothing
    // but rounding.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const auto columns = slices(image.width(), size.width() + 2 * pad);
    const auto rows = slices(image.height(), size.height() + 2 * pad);
    for (const Slice &row : rows) {
        for (const Slice &column : columns) {
            if (row.length <= 0 || column.length <= 0 || row.toLength <= 0 || column.toLength <= 0)
                continue;
            // The stretched middle starts past the corners' curve and the blur's reach on every
            // side, so it lies inside the box.
            if (covered == ShadowUnder::opaqueBox && &row == &rows[1] && &column == &columns[1])
                continue;
            painter.drawImage(QRectF(origin.x() + column.to, origin.y() + row.to, column.toLength, row.toLength), image,
                              QRectF(column.from, row.from, column.length, row.length));
        }
    }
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
