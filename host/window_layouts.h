#pragma once

#include <QRect>
#include <QSize>

// Sizes of the two window layouts, from the monitor's work area (physical pixels).
namespace window_layouts {

// 37.5 % of the width and 75 % of the height; 1920 x 1080 stands in for a work area below 1.
QSize loginSize(const QRect &workArea);
// 90 % of the work area, at least 1360 x 860, never more than the work area.
QSize mainSize(const QRect &workArea);
// Centred in the work area (a work area of 0 or less counts as 1920 x 1080 at the origin).
QRect centred(const QRect &workArea, QSize size);

} // namespace window_layouts
