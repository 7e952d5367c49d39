#include "screen_mapping.h"

#include <cmath>
#include <limits>

namespace screen_mapping {
namespace {

int scaled(int value, qreal ratio) { return int(std::lround(value * ratio)); }

int unscaled(int value, qreal ratio) { return int(std::lround(value / ratio)); }

qreal ratioOf(const Screen &screen) { return screen.ratio > 0 ? screen.ratio : 1.0; }

} // namespace

QRect physicalGeometry(const Screen &screen)
{
    const qreal r = ratioOf(screen);
    return {screen.logical.left(), screen.logical.top(), scaled(screen.logical.width(), r),
            scaled(screen.logical.height(), r)};
}

QRect toPhysical(const QRect &logical, const Screen &screen)
{
    const qreal r = ratioOf(screen);
    const QPoint origin = screen.logical.topLeft();
    return {origin.x() + scaled(logical.left() - origin.x(), r), origin.y() + scaled(logical.top() - origin.y(), r),
            scaled(logical.width(), r), scaled(logical.height(), r)};
}

QRect toLogical(const QRect &physical, const Screen &screen)
{
    const qreal r = ratioOf(screen);
    const QPoint origin = screen.logical.topLeft();
    return {origin.x() + unscaled(physical.left() - origin.x(), r),
            origin.y() + unscaled(physical.top() - origin.y(), r), unscaled(physical.width(), r),
            unscaled(physical.height(), r)};
}

int screenForPhysical(const QRect &physical, const QList<Screen> &screens)
{
    const QPoint centre = physical.center();
    int best = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int i = 0; i < screens.size(); ++i) {
        const QRect area = physicalGeometry(screens[i]);
        if (area.contains(centre))
            return i;
        const qint64 dx = centre.x() < area.left() ? area.left() - centre.x()
                          : centre.x() > area.right() ? centre.x() - area.right() : 0;
        const qint64 dy = centre.y() < area.top() ? area.top() - centre.y()
                          : centre.y() > area.bottom() ? centre.y() - area.bottom() : 0;
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = i;
        }
    }
    return best;
}

} // namespace screen_mapping
