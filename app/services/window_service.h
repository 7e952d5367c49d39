#pragma once

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QSizeF>

#include "engine/value.h"

namespace engine {
class BinaryMessenger;
}

// The app's only way to move, size and style its top-level window, which belongs to the host.
// Coordinates and sizes are physical pixels.
class WindowService {
public:
    static constexpr const char *kChannelName = "installation/window";

    // Points the service at the host's messenger; without one every call behaves as if the host
    // had no handler.
    static void attach(engine::BinaryMessenger *messenger);

    static QCoro::Task<void> ensureInitialized();
    static QCoro::Task<void> prepareLoginWindow();

    // Fire and forget: every failure is swallowed.
    static QCoro::Task<void> setLoginWindow();
    static QCoro::Task<void> setMainWindow();
    static QCoro::Task<void> maximize();
    static QCoro::Task<void> unmaximize();
    static QCoro::Task<void> restore();
    static QCoro::Task<void> show();
    static QCoro::Task<void> focus();
    static QCoro::Task<void> startDragging();
    static QCoro::Task<void> closeWindow();

    // Queries: false on any failure or absent answer.
    static QCoro::Task<bool> isMaximized();
    static QCoro::Task<bool> isMinimized();

    // With arguments: the host's error reaches the caller.
    static QCoro::Task<void> setResizable(bool value);
    static QCoro::Task<void> setAlwaysOnTop(bool value);
    static QCoro::Task<void> setMinimumSize(QSizeF size);
    static QCoro::Task<void> setBounds(QRectF rect);

    // Fall back to (0, 0)-(1280, 820) on any failure.
    static QCoro::Task<QRectF> getBounds();
    static QCoro::Task<QRectF> getMonitorWorkArea();

    // Nearest integer, halves away from zero.
    static qint64 roundHalfAwayFromZero(double value);

private:
    static QCoro::Task<void> _invoke(const char *method);
    static QCoro::Task<bool> _invokeBool(const char *method);
    static QCoro::Task<void> _invokeWithArguments(const char *method, engine::Value arguments);
    static QCoro::Task<QRectF> _invokeRect(const char *method);
};
