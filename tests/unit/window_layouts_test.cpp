#include "screen_mapping.h"
#include "window_layouts.h"

#include <gtest/gtest.h>

TEST(WindowLayouts, SizesAndCentringOnKnownWorkAreas)
{
    struct Case {
        QRect work;
        QRect login;
        QRect main;
    } cases[] = {
        {{0, 0, 1920, 1040}, {600, 130, 720, 780}, {96, 52, 1728, 936}},
        // The floors of 1360 x 860 are capped by a small work area.
        {{0, 0, 1280, 680}, {400, 85, 480, 510}, {0, 0, 1280, 680}},
        // A work area that does not start at the origin (task bar on the left, second monitor).
        {{1920, 40, 2560, 1400}, {1920 + 800, 40 + 175, 960, 1050}, {1920 + 128, 40 + 70, 2304, 1260}},
        // A degenerate work area counts as 1920 x 1080 at the origin.
        {{0, 0, 0, 0}, {600, 135, 720, 810}, {96, 54, 1728, 972}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(window_layouts::centred(c.work, window_layouts::loginSize(c.work)), c.login) << c.work.width();
        EXPECT_EQ(window_layouts::centred(c.work, window_layouts::mainSize(c.work)), c.main) << c.work.width();
    }
}

TEST(WindowLayouts, CentringTruncatesTowardsZero)
{
    // A window wider than the work area: (1000 - 1361) / 2 = -180.5 -> -180.
    EXPECT_EQ(window_layouts::centred({0, 0, 1000, 800}, {1361, 801}).topLeft(), QPoint(-180, 0));
    EXPECT_EQ(window_layouts::centred({0, 0, 1001, 801}, {100, 100}).topLeft(), QPoint(450, 350));
}

// Two monitors side by side: 1920 x 1080 at 100 %, then 2880 x 1620 physical at 150 % starting at
// physical x = 1920. Qt gives the second one the logical geometry (1920, 0, 1920 x 1080): its
// top-left unscaled, its size scaled.
TEST(ScreenMapping, EachScreenMapsAroundItsOwnTopLeft)
{
    using screen_mapping::Screen;
    const QList<Screen> screens = {{{0, 0, 1920, 1080}, 1.0}, {{1920, 0, 1920, 1080}, 1.5}};
    struct Case {
        const char *what;
        int screen;
        QRect logical;
        QRect physical;
    } cases[] = {
        {"second work area (task bar 40 logical)", 1, {1920, 0, 1920, 1040}, {1920, 0, 2880, 1560}},
        {"second full area", 1, {1920, 0, 1920, 1080}, {1920, 0, 2880, 1620}},
        {"window on the second", 1, {2000, 100, 1000, 500}, {2040, 150, 1500, 750}},
        {"right fifth of the second work area", 1, {3456, 0, 384, 1040}, {4224, 0, 576, 1560}},
        {"window on the first", 0, {100, 100, 800, 600}, {100, 100, 800, 600}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(screen_mapping::toPhysical(c.logical, screens[c.screen]), c.physical) << c.what;
        EXPECT_EQ(screen_mapping::screenForPhysical(c.physical, screens), c.screen) << c.what;
        EXPECT_EQ(screen_mapping::toLogical(c.physical, screens[c.screen]), c.logical) << c.what;
    }
}

TEST(ScreenMapping, ARectangleBelongsToTheScreenOfItsCentreElseTheNearest)
{
    using screen_mapping::Screen;
    const QList<Screen> screens = {{{0, 0, 1920, 1080}, 1.0}, {{1920, 0, 1920, 1080}, 1.5}};
    struct Case {
        QRect physical;
        int screen;
    } cases[] = {
        {{1500, 100, 800, 600}, 0},  // centre at 1899: the first, though most of it is on the second
        {{1600, 100, 800, 600}, 1},  // centre at 1999
        {{4700, 100, 800, 600}, 1},  // centre below x = 4800, the second's right edge
        {{6000, 2000, 800, 600}, 1}, // beyond every screen: the nearest
        {{-900, -900, 400, 400}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(screen_mapping::screenForPhysical(c.physical, screens), c.screen)
            << c.physical.x() << "," << c.physical.y();
    EXPECT_EQ(screen_mapping::screenForPhysical({0, 0, 10, 10}, {}), -1);
}
