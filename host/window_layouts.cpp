#include "window_layouts.h"

#include <algorithm>

namespace window_layouts {
namespace {

QSize usableSize(const QRect &workArea)
{
    if (workArea.width() < 1 || workArea.height() < 1)
        return {1920, 1080};
    return workArea.size();
}

} // namespace

QSize loginSize(const QRect &workArea)
{
    const QSize work = usableSize(workArea);
    return {int(work.width() * 0.25 * 1.5), int(work.height() * 0.5 * 1.5)};
}

QSize mainSize(const QRect &workArea)
{
    const QSize work = usableSize(workArea);
    const int w = std::min(work.width(), std::max(1360, int(work.width() * 0.9)));
    const int h = std::min(work.height(), std::max(860, int(work.height() * 0.9)));
    return {w, h};
}

QRect centred(const QRect &workArea, QSize size)
{
    const QRect work = (workArea.width() <= 0 || workArea.height() <= 0) ? QRect(0, 0, 1920, 1080) : workArea;
    // Integer division truncates towards zero, also for a window larger than the work area.
    const int left = work.left() + (work.width() - size.width()) / 2;
    const int top = work.top() + (work.height() - size.height()) / 2;
    return {left, top, size.width(), size.height()};
}

} // namespace window_layouts
