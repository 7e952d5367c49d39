#pragma once

#include "engine/method_channel.h"

#include <QPointer>
#include <QRect>

class HostWindow;

// The "installation/window" channel: the app moves, sizes, styles and closes the host window
// through it. Coordinates are physical pixels.
class WindowChannel {
public:
    static constexpr const char *kName = "installation/window";

    WindowChannel(engine::BinaryMessenger *messenger, HostWindow *window);
    ~WindowChannel();

    // One call of the method table; exposed for tests.
    engine::MethodResult handle(const engine::MethodCall &call);

    void applyLoginLayout();
    void applyMainLayout();

private:
    QRect monitorWorkArea() const;
    QRect windowRect() const;
    QRect clientRect() const;
    void setFramed(bool framed);
    void resizeAndCentre(QSize size);
    void moveAndSize(const QRect &rect);

    engine::MethodChannel m_channel;
    QPointer<HostWindow> m_window;
};
