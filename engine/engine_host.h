#pragma once

#include "engine/messenger.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

class QWidget;

namespace engine {

// What the host offers the app module. The host owns QApplication, the top-level window and the
// native log; the app reaches them only through this interface and the channels.
class EngineHost {
public:
    virtual ~EngineHost() = default;

    virtual BinaryMessenger *messenger() = 0;
    // The widget the window shows; the host takes ownership.
    virtual void setRootWidget(QWidget *root) = 0;
    // What to make the root widget in: handed over from there, its widgets keep their parent, and
    // nothing of their style and fonts is worked out again. Null when any parent will do.
    virtual QWidget *rootParent() = 0;
    // Called when the window is asked to close. The app calls `answer(true)` once it may exit.
    using ExitRequestHandler = std::function<void(std::function<void(bool exit)> answer)>;
    virtual void setExitRequestHandler(ExitRequestHandler handler) = 0;
    // Runs `callback` once, after the next frame of the window has been drawn.
    virtual void requestNextFrameCallback(std::function<void()> callback) = 0;
    // Receives exceptions that escaped an event handler of the UI.
    using ErrorHook = std::function<void(std::exception_ptr error)>;
    virtual void setUiErrorHook(ErrorHook hook) = 0;
    // "ProductVersion" of the host's version information.
    virtual QString productVersion() const = 0;
    // Command-line arguments without the program name.
    virtual QStringList arguments() const = 0;
    // Ends the process at once with the given code.
    virtual void exitProcess(int code) = 0;
};

} // namespace engine

// The app module's entry, looked up by name at run time.
using AppMainFunction = int (*)(engine::EngineHost *host);
inline constexpr const char *kAppMainSymbol = "app_main";
