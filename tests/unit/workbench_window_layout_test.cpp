// The two-pane arithmetic: how the work area is split, where the app goes, how the browser's
// width follows the app's actual left edge across a scale, fitting and closeness.

#include "pages/workbench_page/workbench_window_layout.h"

#include <gtest/gtest.h>

namespace layout = workbench_window_layout;

TEST(WorkbenchWindowLayout, SplitKeepsBothSidesUsable)
{
    const struct {
        int width, browser, panel;
    } cases[] = {
        {1920, 1536, 384}, // 80 / 20
        {1366, 1046, 320}, // the panel's minimum takes from the browser
        {600, 320, 280},   // too narrow for both minimums: the browser's wins
        {1601, 1281, 320}, // round(1280.8) leaves 320
        {0, 320, -320},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        const layout::Split split = layout::splitWidth(c.width);
        EXPECT_EQ(split.browser, c.browser);
        EXPECT_EQ(split.panel, c.panel);
    }
}

TEST(WorkbenchWindowLayout, TargetAndBrowserFollowTheWorkArea)
{
    const WorkbenchPrimaryWorkArea agent1080{0, 0, 1920, 1040};
    const QRectF area(0, 0, 1920, 1040);
    EXPECT_EQ(layout::applicationTarget(area), QRectF(1536, 0, 384, 1040));
    EXPECT_EQ(layout::browserRect(agent1080, area, QRectF(1536, 0, 384, 1040)), QRect(0, 0, 1536, 1040));

    // An offset work area (a taskbar on the left) moves the target with it.
    EXPECT_EQ(layout::applicationTarget(QRectF(48, 0, 1872, 1040)), QRectF(48 + 1498, 0, 374, 1040));

    // The agent measures in its own pixels: the browser ends where the app actually begins.
    const WorkbenchPrimaryWorkArea scaled{0, 0, 2880, 1560};
    EXPECT_DOUBLE_EQ(layout::scale(scaled, area), 1.5);
    EXPECT_EQ(layout::browserRect(scaled, area, QRectF(1530, 0, 390, 1040)), QRect(0, 0, 2295, 1560));
}

TEST(WorkbenchWindowLayout, UnknownWorkAreaFallsBackToTheAgents)
{
    const QRectF unknown(0, 0, 1280, 820);
    EXPECT_EQ(layout::applicationWorkArea(unknown, {0, 0, 1920, 1080}), QRectF(0, 0, 1920, 1080));
    // The same size from both sides is taken as real.
    EXPECT_EQ(layout::applicationWorkArea(unknown, {0, 0, 1280, 820}), unknown);
    EXPECT_EQ(layout::applicationWorkArea(QRectF(0, 0, 1920, 1040), {0, 0, 2880, 1560}), QRectF(0, 0, 1920, 1040));

    const WorkbenchPrimaryWorkArea fromMonitor = layout::agentAreaFromMonitor(QRectF(0.4, -0.6, 1919.5, 1040.2));
    EXPECT_EQ(fromMonitor.x, 0);
    EXPECT_EQ(fromMonitor.y, -1);
    EXPECT_EQ(fromMonitor.width, 1920);
    EXPECT_EQ(fromMonitor.height, 1040);
}

TEST(WorkbenchWindowLayout, FitAndCloseness)
{
    const QRectF bounds(0, 0, 1920, 1040);
    const struct {
        QRectF in, out;
    } fits[] = {
        {QRectF(1600, 0, 384, 1040), QRectF(1536, 0, 384, 1040)}, // sticks out on the right
        {QRectF(-10, 20, 384, 1040), QRectF(0, 0, 384, 1040)},    // left and bottom
        {QRectF(100, 0, 2400, 1200), QRectF(0, 0, 2400, 1200)},   // larger: aligned left and top
        {QRectF(10, 10, 100, 100), QRectF(10, 10, 100, 100)},     // inside: unchanged
    };
    for (const auto &f : fits)
        EXPECT_EQ(layout::fitRectIntoBounds(f.in, bounds), f.out) << f.in.x() << ',' << f.in.y();

    const QRectF target(1536, 0, 384, 1040);
    EXPECT_TRUE(layout::isRectCloseToBounds(QRectF(1539, 3, 381, 1043), target));
    EXPECT_FALSE(layout::isRectCloseToBounds(QRectF(1541, 0, 384, 1040), target));
    EXPECT_FALSE(layout::isRectCloseToBounds(QRectF(1536, 0, 384, 1035), target));
}
