#pragma once

#include "models/workbench_session_model.h"

#include <QRect>
#include <QRectF>

// The arithmetic of the two-pane layout: the browser on the left of the work area, the app as a
// narrow panel on the right. Rectangles are physical pixels.
namespace workbench_window_layout {

constexpr int kMinimumPane = 320;
constexpr double kBrowserShare = 0.8;

struct Split {
    int browser = 0;
    int panel = 0;
};

// Browser share round(0.8·D), each side at least 320 where the width allows; the browser's
// minimum gives way last.
Split splitWidth(int width);

// What the window service answers when it cannot tell the work area.
bool isUnknownWorkArea(const QRectF &area);

// The app's work area: the monitor's, unless the service could not tell and the agent measured a
// different one.
QRectF applicationWorkArea(const QRectF &monitor, const WorkbenchPrimaryWorkArea &agentArea);

// The agent's area from the app's monitor when the agent cannot report its own.
WorkbenchPrimaryWorkArea agentAreaFromMonitor(const QRectF &monitor);

// Where the app window goes: the right-hand panel of `workArea`.
QRectF applicationTarget(const QRectF &workArea);

// Agent pixels per app pixel across the work area's width; 1 for an empty width.
double scale(const WorkbenchPrimaryWorkArea &agentArea, const QRectF &workArea);

// The browser's rectangle in agent coordinates: from the agent area's origin to where the app
// window actually begins.
QRect browserRect(const WorkbenchPrimaryWorkArea &agentArea, const QRectF &workArea, const QRectF &appBounds);

// Same size, moved inside `bounds` (a larger rectangle ends at the left or top edge).
QRectF fitRectIntoBounds(QRectF rect, const QRectF &bounds);

// Edges and sizes each within 4 pixels.
bool isRectCloseToBounds(const QRectF &a, const QRectF &b);

} // namespace workbench_window_layout
