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
