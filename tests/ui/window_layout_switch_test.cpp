// Switching between the frameless login window and the framed main window: after each switch the
// window the window system holds must be the one the layout asked for, and the one Qt maps input
// and painting with.
#include "host_window.h"
#include "window_channel.h"

#include "engine/messenger.h"

#include <QLabel>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

#ifdef Q_OS_WIN
#include <QtCore/qt_windows.h>
#endif

using engine::MethodResult;
using engine::Value;
using engine::makeMap;

namespace {

// Compared as text, so that a failure reads as a rectangle.
std::string text(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height()).toStdString();
}

QRect physical(const QRect &r, qreal ratio)
{
    return {qRound(r.left() * ratio), qRound(r.top() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio)};
}

QRect rectOf(const Value &v)
{
    return {v.find("left")->toInt32(), v.find("top")->toInt32(), v.find("width")->toInt32(), v.find("height")->toInt32()};
}

Value boundsArg(const QRect &r)
{
    return Value(makeMap({{"left", int32_t(r.left())}, {"top", int32_t(r.top())}, {"width", int32_t(r.width())},
                          {"height", int32_t(r.height())}}));
}

QRect centred(const QRect &work, QSize size)
{
    return {work.left() + (work.width() - size.width()) / 2, work.top() + (work.height() - size.height()) / 2,
            size.width(), size.height()};
}

} // namespace

TEST(WindowLayoutSwitch, EveryLayoutLandsWhereItWasAskedToAfterAStyleChange)
{
    engine::LocalMessenger messenger;
    HostWindow window;
    WindowChannel channel(&messenger, &window);
    window.setContent(new QLabel("app"));
    window.setGeometry(10, 10, 480, 540);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWindow *handle = window.windowHandle();
    const qreal ratio = window.devicePixelRatioF();
    auto call = [&](const char *method, Value args = {}) { return channel.handle({method, std::move(args)}); };

    const QRect work = rectOf(call("getMonitorWorkArea").value);
    const QRect login = centred(work, {int(work.width() * 0.375), int(work.height() * 0.75)});
    const QSize mainSize(std::min(work.width(), std::max(1360, int(work.width() * 0.9))),
                         std::min(work.height(), std::max(860, int(work.height() * 0.9))));
    const QRect main = centred(work, mainSize);
    // Inside the work area, clear of the centred layouts' corners.
    const QRect bounds(work.left() + 40, work.top() + 30, work.width() / 2, work.height() / 2);

    // In order: each switch starts from the style the one before left (a sign-out is the login
    // layout applied to the main window).
    const struct {
        const char *what;
        const char *method;
        Value args;
        QRect target;
        bool framed, resizable;
    } steps[] = {
        {"first login layout", "setLoginWindow", {}, login, false, false},
        {"bounds on the login window", "setBounds", boundsArg(bounds), bounds, false, false},
        {"main layout after login", "setMainWindow", {}, main, true, true},
        {"bounds on the main window", "setBounds", boundsArg(bounds), bounds, true, true},
        {"main layout again", "setMainWindow", {}, main, true, true},
        {"sign-out", "setLoginWindow", {}, login, false, false},
        {"sign-in again", "setMainWindow", {}, main, true, true},
        {"fixed main window", "setResizable", Value(makeMap({{"value", false}})), main, true, false},
        {"resizable again", "setResizable", Value(makeMap({{"value", true}})), main, true, true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(call(step.method, step.args).isSuccess());
        const QRect &target = step.target;
        // What the window system holds once its answers are in, not the widget's cached frame.
        const auto nativeFrame = [&] { return physical(handle->frameGeometry(), ratio); };
        (void)QTest::qWaitFor([&] { return nativeFrame() == target; }, 2000);
        QTest::qWait(50);
        EXPECT_EQ(text(nativeFrame()), text(target));
        EXPECT_EQ(text(rectOf(call("getBounds").value)), text(target));
        // Qt maps presses and paints with the widget's rectangle: it must be the native window's.
        EXPECT_EQ(text(window.geometry()), text(handle->geometry()));
        EXPECT_EQ(!(handle->flags() & Qt::FramelessWindowHint), step.framed);
#ifdef Q_OS_WIN
        // A window manager reads the maximise box (wine passes it on as the window's maximise
        // function); one that honours it refuses to maximise a window without it, while wine has
        // already taken the window for maximised, so presses land a window offset away from what
        // is drawn. Windows maximises regardless, but then the main window lacks its button.
        const LONG style = GetWindowLongW(reinterpret_cast<HWND>(window.winId()), GWL_STYLE);
        EXPECT_EQ(bool(style & WS_MAXIMIZEBOX), step.resizable) << std::hex << style;
        EXPECT_EQ(bool(style & WS_THICKFRAME), step.resizable) << std::hex << style;
        EXPECT_EQ(bool((style & WS_CAPTION) == WS_CAPTION), step.framed) << std::hex << style;
#endif
    }
}
