/*
 * Stops exceptions from event handlers at notify(), gives them to the hook or logs them, and
 * reports the event as not handled.
 */
#include "host_application.h"

#include <QDebug>

bool HostApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (m_uiErrorHook) {
            // The hook may throw as well, and that must not reach the event loop.
            try {
                m_uiErrorHook(std::current_exception());
            } catch (...) {
                qWarning("UI error hook failed");
            }
        } else {
            qWarning("Unhandled exception in an event handler");
        }
        return false;
    }
}
