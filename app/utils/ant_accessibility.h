#pragma once

#include <QString>

class QApplication;
class QWidget;

// Screen-reader names for every control in the app, given in one place: buttons are read by their
// label (Qt does that already) or, when they show only an icon, by their tooltip; inputs by their
// hint. A name a screen sets itself is never replaced.
namespace AntAccessibility {

// Watches every widget of the application; safe to call more than once.
void install(QApplication &app);

// The name a control should carry when its screen gave it none; empty when Qt's own reading of
// the control (its visible text) already serves.
QString derivedName(const QWidget *widget);

// Applies derivedName now (the watcher does it on polish, show, focus and tooltip changes).
void refresh(QWidget *widget);

} // namespace AntAccessibility
