#include "pages/workbench_page/workbench_window_layout.h"

#include <cmath>

namespace workbench_window_layout {

namespace {
qint64 roundedInt(double value) { return qint64(std::llround(value)); }
} // namespace

Split splitWidth(int width)
{
    Split split;
    split.browser = int(roundedInt(width * kBrowserShare));
    split.panel = width - split.browser;
    if (split.panel < kMinimumPane) {
        split.panel = kMinimumPane;
        split.browser = width - kMinimumPane;
    }
    if (split.browser < kMinimumPane) {
        split.browser = kMinimumPane;
        split.panel = width - kMinimumPane;
    }
    return split;
}

bool isUnknownWorkArea(const QRectF &area) { return area == QRectF(0, 0, 1280, 820); }

QRectF applicationWorkArea(const QRectF &monitor, const WorkbenchPrimaryWorkArea &agentArea)
{
    if (isUnknownWorkArea(monitor) && !(agentArea.width == 1280 && agentArea.height == 820))
        return QRectF(agentArea.x, agentArea.y, agentArea.width, agentArea.height);
    return monitor;
}

WorkbenchPrimaryWorkArea agentAreaFromMonitor(const QRectF &monitor)
{
    WorkbenchPrimaryWorkArea area;
    area.x = int(roundedInt(monitor.left()));
    area.y = int(roundedInt(monitor.top()));
    area.width = int(roundedInt(monitor.right() - monitor.left()));
    area.height = int(roundedInt(monitor.bottom() - monitor.top()));
    return area;
}

QRectF applicationTarget(const QRectF &workArea)
{
    const Split split = splitWidth(int(roundedInt(workArea.width())));
    return QRectF(workArea.left() + split.browser, workArea.top(), split.panel, workArea.height());
}

double scale(const WorkbenchPrimaryWorkArea &agentArea, const QRectF &workArea)
{
    const double width = double(roundedInt(workArea.width()));
    return width == 0 ? 1.0 : agentArea.width / width;
}

QRect browserRect(const WorkbenchPrimaryWorkArea &agentArea, const QRectF &workArea, const QRectF &appBounds)
{
    const double s = scale(agentArea, workArea);
    const int width = int(roundedInt((appBounds.left() - workArea.left()) * s));
    return QRect(agentArea.x, agentArea.y, width, agentArea.height);
}

QRectF fitRectIntoBounds(QRectF rect, const QRectF &bounds)
{
    if (rect.right() > bounds.right())
        rect.moveLeft(rect.left() - (rect.right() - bounds.right()));
    if (rect.left() < bounds.left())
        rect.moveLeft(bounds.left());
    if (rect.bottom() > bounds.bottom())
        rect.moveTop(rect.top() - (rect.bottom() - bounds.bottom()));
    if (rect.top() < bounds.top())
        rect.moveTop(bounds.top());
    return rect;
}

bool isRectCloseToBounds(const QRectF &a, const QRectF &b)
{
    constexpr double kTolerance = 4;
    return std::abs(a.left() - b.left()) <= kTolerance && std::abs(a.top() - b.top()) <= kTolerance
        && std::abs(a.width() - b.width()) <= kTolerance && std::abs(a.height() - b.height()) <= kTolerance;
}

} // namespace workbench_window_layout
