#pragma once

#include "utils/ant_theme.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRectF>

class QPainter;

// Painting pieces the shared components have in common.
namespace AntPaint {

// What of a shadow the caller paints over anyway.
enum class ShadowUnder { nothing, opaqueBox };

// A soft shadow under a rounded box; nothing when the colour is fully transparent. With
// `opaqueBox` the middle of the shadow, which lies well inside the box, is left out: the box's
// opaque fill covers it, and blending it costs most of the shadow on a large card.
void drawShadow(QPainter &painter, const QRectF &box, qreal radius, const AntShadow &shadow,
                ShadowUnder covered = ShadowUnder::nothing);

// The blurred alpha mask of a whole box, centred with room for the blur on each side: what a
// shadow drawn by `drawShadow` in an opaque colour must look like (slow; for tests).
QImage fullShadowMask(QSize box, int radius, int blur);

// Room a shadow needs around its box, so a component can keep it inside its own rectangle.
QMarginsF shadowExtent(const AntShadow &shadow);

// A rounded box with a hairline border; the border sits inside `box`.
void drawBox(QPainter &painter, const QRectF &box, qreal radius, const QColor &fill, const QColor &border,
             qreal borderWidth = 1.0);

// The icon in one colour (icons are drawn as monochrome shapes).
QPixmap tintedIcon(const QIcon &icon, int size, const QColor &color, qreal devicePixelRatio);

// One frame of the turning loading arc.
void drawSpinner(QPainter &painter, const QRectF &box, const QColor &color, qreal strokeWidth, qreal angleDegrees);

} // namespace AntPaint
