#pragma once

#include <QList>
#include <QRect>

// Between Qt's coordinates and the physical pixels of the window channel, per screen. Qt keeps
// each screen's top-left at its physical position and scales only within the screen, so one
// factor for the whole desktop puts a 150 % monitor at physical x = 1920 at 2880.
namespace screen_mapping {

struct Screen {
    // As QScreen::geometry() gives it: the top-left in physical pixels, the size in logical ones.
    QRect logical;
    qreal ratio = 1.0;
};

// The screen's rectangle in physical pixels.
QRect physicalGeometry(const Screen &screen);
// A rectangle on `screen` from logical to physical pixels, and back.
QRect toPhysical(const QRect &logical, const Screen &screen);
QRect toLogical(const QRect &physical, const Screen &screen);
// The index of the screen a physical rectangle belongs on: the one holding its centre, else the
// nearest; -1 when there is no screen.
int screenForPhysical(const QRect &physical, const QList<Screen> &screens);

} // namespace screen_mapping
