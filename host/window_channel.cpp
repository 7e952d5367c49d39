#include "window_channel.h"

#include "host_window.h"
#include "native_log.h"
#include "screen_mapping.h"
#include "window_layouts.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

using engine::MethodResult;
using engine::Value;

namespace {

// Integers come only from 32- or 64-bit integer values (low 32 bits); anything else is missing.
std::optional<int> intArg(const Value &args, const char *name)
{
    const Value *v = args.find(QString::fromLatin1(name));
    if (!v)
        return std::nullopt;
    if (v->isInt32())
        return v->toInt32();
    if (v->isInt64())
        return int(int32_t(uint32_t(uint64_t(v->toInt64()))));
    return std::nullopt;
}

std::optional<bool> boolArg(const Value &args, const char *name)
{
    const Value *v = args.find(QString::fromLatin1(name));
    if (!v || !v->isBool())
        return std::nullopt;
    return v->toBool();
}

Value rectValue(const QRect &r)
{
    return Value(engine::makeMap({{"left", int32_t(r.left())},
                                  {"top", int32_t(r.top())},
                                  {"width", int32_t(r.width())},
                                  {"height", int32_t(r.height())}}));
}

QString rectLine(const char *label, const QRect &r)
{
    return native_log::describeRect(QString::fromLatin1(label), r.left(), r.top(), r.left() + r.width(),
                                    r.top() + r.height());
}

screen_mapping::Screen describe(const QScreen *screen)
{
    return {screen->geometry(), screen->devicePixelRatio()};
}

// Qt works in device-independent pixels, the channel in physical ones: mapped on the window's own
// screen, or without one as if at 100 %.
QRect toPhysical(const QRect &r, const QScreen *screen)
{
    return screen ? screen_mapping::toPhysical(r, describe(screen)) : r;
}

// A target rectangle is mapped on the screen it lands on, which may not be the window's yet.
QRect toLogical(const QRect &physical)
{
    QList<screen_mapping::Screen> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens << describe(screen);
    const int index = screen_mapping::screenForPhysical(physical, screens);
    return index < 0 ? physical : screen_mapping::toLogical(physical, screens[index]);
}

} // namespace

WindowChannel::WindowChannel(engine::BinaryMessenger *messenger, HostWindow *window)
    : m_channel(messenger, QString::fromLatin1(kName)), m_window(window)
{
    m_channel.setMethodCallHandler(
        [this](const engine::MethodCall &call, std::function<void(MethodResult)> answer) { answer(handle(call)); });
}

WindowChannel::~WindowChannel() { m_channel.setMethodCallHandler({}); }

MethodResult WindowChannel::handle(const engine::MethodCall &call)
{
    const QString &m = call.method;
    HostWindow *w = m_window.data();
    if (m == QLatin1String("setLoginWindow")) {
        applyLoginLayout();
    } else if (m == QLatin1String("setMainWindow")) {
        applyMainLayout();
    } else if (m == QLatin1String("startDragging")) {
        if (w && w->windowHandle())
            w->windowHandle()->startSystemMove();
    } else if (m == QLatin1String("maximize")) {
        // Under wine the X window manager carries this out; with none running, wine takes the
        // window for maximised while it stays where it was (Windows has no such case).
        if (w)
            w->showMaximized();
    } else if (m == QLatin1String("unmaximize") || m == QLatin1String("restore")) {
        if (w)
            w->showNormal();
    } else if (m == QLatin1String("show")) {
        if (w)
            w->showNormal();
    } else if (m == QLatin1String("focus")) {
        if (w) {
            w->raise();
            w->activateWindow();
        }
    } else if (m == QLatin1String("isMaximized")) {
        return MethodResult::success(Value(bool(w && w->isMaximized())));
    } else if (m == QLatin1String("isMinimized")) {
        return MethodResult::success(Value(bool(w && w->isMinimized())));
    } else if (m == QLatin1String("setResizable")) {
        if (w)
            w->setResizable(boolArg(call.arguments, "value").value_or(true));
    } else if (m == QLatin1String("setAlwaysOnTop")) {
        if (w)
            w->setAlwaysOnTop(boolArg(call.arguments, "value").value_or(false));
    } else if (m == QLatin1String("setMinimumSize")) {
        if (w) {
            const qreal ratio = w->devicePixelRatioF();
            QSize min = w->minimumTrackingSize();
            if (const auto width = intArg(call.arguments, "width"); width && *width > 0)
                min.setWidth(*width);
            if (const auto height = intArg(call.arguments, "height"); height && *height > 0)
                min.setHeight(*height);
            w->setMinimumTrackingSize(min, ratio);
        }
    } else if (m == QLatin1String("getBounds")) {
        return MethodResult::success(rectValue(w ? windowRect() : QRect(0, 0, 0, 0)));
    } else if (m == QLatin1String("getMonitorWorkArea")) {
        return MethodResult::success(rectValue(monitorWorkArea()));
    } else if (m == QLatin1String("setBounds")) {
        if (!call.arguments.isMap())
            return MethodResult::error(QStringLiteral("bad_args"), QStringLiteral("Missing bounds arguments"));
        const QRect target(intArg(call.arguments, "left").value_or(0), intArg(call.arguments, "top").value_or(0),
                           intArg(call.arguments, "width").value_or(1360),
                           intArg(call.arguments, "height").value_or(860));
        if (w) {
            w->showNormal();
            moveAndSize(target);
        }
    } else if (m == QLatin1String("closeWindow")) {
        if (w)
            QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
    } else {
        return MethodResult::notImplemented();
    }
    return MethodResult::success();
}

// The native window's rectangles, not the widget's: QWidget::frameGeometry() keeps the old frame
// after a style change until the window next moves.
QRect WindowChannel::windowRect() const
{
    const QWindow *handle = m_window->windowHandle();
    return toPhysical(handle ? handle->frameGeometry() : m_window->frameGeometry(), m_window->screen());
}

QRect WindowChannel::clientRect() const
{
    const QWindow *handle = m_window->windowHandle();
    return toPhysical(handle ? handle->geometry() : m_window->geometry(), m_window->screen());
}

QRect WindowChannel::monitorWorkArea() const
{
    HostWindow *w = m_window.data();
    QScreen *screen = w ? w->screen() : nullptr;
    if (!screen)
        return {0, 0, 1920, 1080};
    const QRect full = toPhysical(screen->geometry(), screen);
    const QRect work = toPhysical(screen->availableGeometry(), screen);
    native_log::write(rectLine("Monitor full rect", full));
    native_log::write(rectLine("Monitor work rect", work));
    return work;
}

void WindowChannel::setFramed(bool framed)
{
    HostWindow *w = m_window.data();
    if (!w)
        return;
    const bool isFramed = !(w->windowFlags() & Qt::FramelessWindowHint);
    if (isFramed == framed)
        return;
    w->changeWindowFlag(Qt::FramelessWindowHint, !framed);
    w->setResizable(framed);
}

void WindowChannel::applyLoginLayout()
{
    setFramed(false);
    const QRect work = monitorWorkArea();
    native_log::write(rectLine("Login monitor work rect", work));
    const QSize size = window_layouts::loginSize(work);
    native_log::write(QStringLiteral("Login target size width=%1 height=%2").arg(size.width()).arg(size.height()));
    resizeAndCentre(size);
}

void WindowChannel::applyMainLayout()
{
    setFramed(true);
    const QRect work = monitorWorkArea();
    native_log::write(rectLine("Main monitor work rect", work));
    const QSize size = window_layouts::mainSize(work);
    native_log::write(QStringLiteral("Main target size width=%1 height=%2").arg(size.width()).arg(size.height()));
    resizeAndCentre(size);
}

void WindowChannel::resizeAndCentre(QSize size)
{
    HostWindow *w = m_window.data();
    if (!w)
        return;
    const QRect work = monitorWorkArea();
    native_log::write(rectLine("Resize monitor work rect", work));
    const QRect target = window_layouts::centred(work, size);
    native_log::write(QStringLiteral("SetWindowPos target left=%1 top=%2 width=%3 height=%4")
                          .arg(target.left())
                          .arg(target.top())
                          .arg(target.width())
                          .arg(target.height()));
    w->showNormal();
    moveAndSize(target);
    native_log::write(rectLine("Actual window rect after SetWindowPos", windowRect()));
    native_log::write(rectLine("Actual client rect after SetWindowPos", clientRect()));
}

void WindowChannel::moveAndSize(const QRect &physical)
{
    HostWindow *w = m_window.data();
    const QRect target = toLogical(physical);
    // The rectangle includes the frame, as the style has it now: the native window's margins. After
    // a style change some platforms refresh them only when the window is next placed; then once more.
    const QWindow *handle = w->windowHandle();
    for (int pass = 0; pass < 2; ++pass) {
        const QMargins frame = handle ? handle->frameMargins() : QMargins();
        const QRect client = target.marginsRemoved(frame);
        w->place(QRect(client.topLeft(), QSize(std::max(1, client.width()), std::max(1, client.height()))));
        if (!handle || handle->frameMargins() == frame)
            break;
    }
}
