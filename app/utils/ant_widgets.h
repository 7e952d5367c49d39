#pragma once

#include <QWidget>

namespace AntWidgets {

// Takes a replaced widget off screen and out of its parent's layout at once, and deletes it after
// the current event: it may be the very widget whose signal led to its replacement.
inline void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace AntWidgets
