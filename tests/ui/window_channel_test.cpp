/*
 * Sends method calls by name straight to a WindowChannel and checks what they do to a real
 * HostWindow: its bounds, size limits, window state, flags and way of closing. Checks go beyond
 * the widget's own values to the native QWindow and, on X11, to the hints held by the server. To
 * get there from another platform, one test starts this same program again on a private Xvfb with
 * only the fixture's tests selected. The remaining tests cover a channel whose window is gone and
 * the shape of log lines.
 */
#include "host_window.h"
#include "native_log.h"
#include "window_channel.h"

#include "engine/messenger.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using engine::MethodCall;
using engine::MethodResult;
using engine::Value;
using engine::makeMap;

namespace {

// The channel keeps to the messenger and window declared above it, so they are built first and
// destroyed last.
class WindowChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setContent(new QLabel("app"));
        window.setGeometry(10, 10, 480, 540);
        window.show();
        // Waiting for exposure also makes sure that the native window behind windowHandle() exists
        // before a test reads it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Goes to handle() directly and not through the messenger, so the answer is there when the
    // call returns. Leaving args out sends an empty Value, which is how a call without arguments
    // looks.
    MethodResult call(const char *method, Value args = {}) { return channel.handle({method, std::move(args)}); }
    // Asks the channel and not the widget, so the values compared are those a caller would get.
    // The four keys must be in the answer, since find() is dereferenced unchecked.
    QRect bounds()
    {
        const MethodResult r = call("getBounds");
        const Value &v = r.value;
        return {v.find("left")->toInt32(), v.find("top")->toInt32(), v.find("width")->toInt32(),
                v.find("height")->toInt32()};
    }

    engine::LocalMessenger messenger;
    HostWindow window;
    WindowChannel channel{&messenger, &window};
};

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The minimum and maximum size the X server holds for the window (WM_NORMAL_HINTS); empty when
// a hint is not set.
struct X11SizeHints {
    QSize min, max;
};
// Asks xprop, a separate program, so the result is what the server holds and not what Qt believes
// it has sent. A line such as "program specified minimum size: 320 by 320" becomes QSize(320,
// 320).
X11SizeHints x11SizeHints(QWidget &w)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.winId()), QStringLiteral("WM_NORMAL_HINTS")});
    xprop.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    auto size = [&](const char *what) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("program specified %1 size: (\\d+) by (\\d+)").arg(QLatin1String(what)))
                .match(out);
        return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
    };
    return {size("minimum"), size("maximum")};
}

// The size limits as the window system gets them: on the native window, and on X11 in the hints.
void expectLimits(HostWindow &w, QSize min, QSize max)
{
    EXPECT_EQ(w.windowHandle()->minimumSize(), min);
    EXPECT_EQ(w.windowHandle()->maximumSize(), max);
    if (onX11()) {
        // Lets pending window work run first, since xprop sees only what has already reached the
        // server.
        QCoreApplication::processEvents();
        const X11SizeHints hints = x11SizeHints(w);
        EXPECT_EQ(hints.min, min);
        // An unlimited window has no maximum hint at all, so Qt's QWIDGETSIZE_MAX is expected as
        // an empty size here.
        EXPECT_EQ(hints.max, max == QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) ? QSize() : max);
    }
}

} // namespace

TEST_F(WindowChannelTest, SetBoundsAndItsDefaults)
{
    EXPECT_TRUE(call("setBounds", Value(makeMap({{"left", int32_t(20)}, {"top", int32_t(30)},
                                                 {"width", int32_t(700)}, {"height", int32_t(500)}})))
                    .isSuccess());
    EXPECT_EQ(bounds(), QRect(20, 30, 700, 500));

    // Only left and top: the size defaults to 1360 x 860. Non-integers count as missing.
    call("setBounds", Value(makeMap({{"left", int64_t(5)}, {"top", int32_t(6)}, {"width", "900"}})));
    // A 64-bit left is still an integer and is used. The width "900" is a string, so it falls back
    // to 1360, and the absent height to 860.
    EXPECT_EQ(bounds(), QRect(5, 6, 1360, 860));

    const MethodResult bad = call("setBounds");
    EXPECT_EQ(bad.kind, MethodResult::Kind::Error);
    EXPECT_EQ(bad.errorCode, "bad_args");
    EXPECT_EQ(bad.errorMessage, "Missing bounds arguments");
    EXPECT_EQ(bounds(), QRect(5, 6, 1360, 860)); // unchanged
}

TEST_F(WindowChannelTest, QueriesAndStyles)
{
    EXPECT_EQ(call("isMaximized").value, Value(false));
    EXPECT_EQ(call("isMinimized").value, Value(false));
    call("maximize");
    // The window system may carry out a state change later than the call returns, so the state is
    // polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return call("isMaximized").value == Value(true); }, 2000));
    call("restore");
    EXPECT_TRUE(QTest::qWaitFor([&] { return call("isMaximized").value == Value(false); }, 2000));

    call("setAlwaysOnTop", Value(makeMap({{"value", true}})));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    // Changing flags through QWidget::setWindowFlags() hides a widget, so the window being visible
    // is checked along with the flag.
    EXPECT_TRUE(window.isVisible());
    call("setAlwaysOnTop", Value(makeMap({}))); // missing value counts as false
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);

    call("setMinimumSize", Value(makeMap({{"width", int32_t(0)}, {"height", int32_t(400)}})));
    // Each side is taken on its own: the height changes to 400 while the width stays at 320.
    EXPECT_EQ(window.minimumTrackingSize(), QSize(320, 400)); // width 0 keeps the current value

    const MethodResult work = call("getMonitorWorkArea");
    ASSERT_TRUE(work.value.isMap());
    EXPECT_GT(work.value.find("width")->toInt32(), 0);

    // An unknown name is answered as not implemented, which a caller can tell from an error.
    EXPECT_EQ(call("noSuchMethod").kind, MethodResult::Kind::NotImplemented);
}

TEST_F(WindowChannelTest, ShowRestoresAMinimisedOrMaximisedWindow)
{
    // The window is put into each state through QWidget itself, so that "show" is the only channel
    // call that changes it.
    const struct {
        const char *name;
        void (QWidget::*put)();
    } cases[] = {{"minimised", &QWidget::showMinimized}, {"maximised", &QWidget::showMaximized}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        (window.*c.put)();
        // Without waiting for the state to arrive, the check after "show" could pass on a window
        // that had never left its normal state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowState() != Qt::WindowNoState; }, 2000));
        EXPECT_TRUE(call("show").isSuccess());
        // The widget and its native window each keep a state, and both must be back to normal.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.windowState() == Qt::WindowNoState && window.windowHandle()->windowStates() == Qt::WindowNoState; },
            2000));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(call("isMinimized").value, Value(false));
        EXPECT_EQ(call("isMaximized").value, Value(false));
    }
}

// A fixed window holds its size as both limits, so the window manager cannot resize it either;
// the app's own placement still sizes it.
TEST_F(WindowChannelTest, ResizableIsTheWindowsSizeLimits)
{
    // QWIDGETSIZE_MAX is the size Qt uses to say that a widget has no maximum.
    const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    call("setResizable", Value(makeMap({{"value", false}})));
    expectLimits(window, window.size(), window.size());

    call("setBounds", Value(makeMap({{"left", int32_t(40)}, {"top", int32_t(50)}, {"width", int32_t(260)},
                                     {"height", int32_t(240)}})));
    // 260 x 240 lies below the default minimum of 320 x 320, yet a fixed window takes it, and both
    // limits move along to the new size.
    EXPECT_EQ(bounds().size(), QSize(260, 240)) << "a fixed window is not held to the minimum";
    expectLimits(window, window.size(), window.size());

    call("setResizable", Value(makeMap({{"value", "no"}}))); // not a boolean counts as true
    expectLimits(window, QSize(320, 320), unlimited);
    // Making the window resizable brings the minimum back into force, so it has to grow from 260 x
    // 240 to 320 x 320.
    EXPECT_EQ(window.size(), QSize(320, 320)) << "grown to the minimum it had been placed below";

    // Fixed once more, so that the call with an empty map has something to undo.
    call("setResizable", Value(makeMap({{"value", false}})));
    call("setResizable", Value(makeMap({}))); // missing counts as true
    expectLimits(window, QSize(320, 320), unlimited);
}

TEST_F(WindowChannelTest, PlacingBelowTheMinimumKeepsTheMinimum)
{
    call("setMinimumSize", Value(makeMap({{"width", int32_t(500)}, {"height", int32_t(450)}})));
    expectLimits(window, QSize(500, 450), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    call("setBounds", Value(makeMap({{"left", int32_t(10)}, {"top", int32_t(10)}, {"width", int32_t(300)},
                                     {"height", int32_t(200)}})));
    // The size asked for, 300 x 200, is below the minimum on both sides, so neither may be taken
    // as given.
    EXPECT_GE(window.width(), 500);
    EXPECT_GE(window.height(), 450);
    expectLimits(window, QSize(500, 450), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    // The login window is fixed at its own size, whatever the minimum; the main one gets it back.
    call("setLoginWindow");
    expectLimits(window, window.size(), window.size());
    call("setMainWindow");
    // The minimum set at the start has to survive the login layout, which replaced both limits
    // with its own size.
    expectLimits(window, QSize(500, 450), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// Style changes go to the existing native window: never hidden (on X11: never unmapped and
// mapped again) and never activated.
TEST_F(WindowChannelTest, StyleChangesNeitherHideNorActivateTheWindow)
{
    // A second window holds the activation, so if a style change activated the tested window,
    // activeWindow() would no longer be this one.
    QWidget other;
    other.setGeometry(600, 10, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    // Kept for comparison: after each change windowHandle() must still be this same object, as a
    // rebuilt native window would be a different one.
    QWindow *handle = window.windowHandle();
    // One spy for all cases. Its count is never cleared, so even a hide followed at once by a show
    // is caught.
    QSignalSpy visibility(handle, &QWindow::visibleChanged);
    // Each style is set and later taken back, so both directions are tried on a window that
    // already carries the other settings. The holds check reads the native handle, not the widget.
    const struct {
        const char *method;
        bool value;
        std::function<bool()> holds;
    } cases[] = {
        {"setAlwaysOnTop", true, [&] { return bool(handle->flags() & Qt::WindowStaysOnTopHint); }},
        {"setResizable", false, [&] { return handle->minimumSize() == handle->maximumSize(); }},
        {"setAlwaysOnTop", false, [&] { return !(handle->flags() & Qt::WindowStaysOnTopHint); }},
        {"setResizable", true, [&] { return handle->maximumSize().width() == QWIDGETSIZE_MAX; }},
        {"setLoginWindow", false, [&] { return bool(handle->flags() & Qt::FramelessWindowHint); }},
        {"setMainWindow", false, [&] { return !(handle->flags() & Qt::FramelessWindowHint); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.value ? " true" : " false"));
        EXPECT_TRUE(call(c.method, Value(makeMap({{"value", c.value}}))).isSuccess());
        // X11 events come back from the server with a delay, so a late unmap or activation gets
        // more time to show up there.
        QTest::qWait(onX11() ? 100 : 10);
        EXPECT_TRUE(c.holds());
        EXPECT_EQ(window.windowHandle(), handle) << "the native window was replaced";
        EXPECT_EQ(visibility.count(), 0);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(QApplication::activeWindow(), &other);
    }
    // QWidget keeps flags of its own beside those of the QWindow, and the two must agree after the
    // native window was changed directly.
    EXPECT_EQ(window.windowFlags() & Qt::WindowStaysOnTopHint, Qt::WindowFlags()) << "the widget's copy follows";
}

// The same checks on a real X server: a private Xvfb, with this program started again on it.
TEST(WindowChannelOnX11, RealWindowUnderXvfb)
{
    // The child started below runs only WindowChannelTest.*, which does not match this test's
    // suite, so it does not start a further child. This skip covers a run that was on X11 from the
    // beginning.
    if (onX11())
        GTEST_SKIP() << "already on X11";
    // The process number spreads parallel runs over displays 90 to 189: process 12345 starts at
    // 135. The loop then steps past displays that already have a socket or a lock file.
    int display = 90 + int(QCoreApplication::applicationPid() % 100);
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))
           || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                                       QStringLiteral("1600x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(5000))
        GTEST_SKIP() << "Xvfb is not installed";
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
    // A started process is not yet a ready server; the socket appearing is the sign that clients
    // can connect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    child.setProcessEnvironment(env);
    // Both output streams are merged, so a failure message below carries everything the child
    // printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WindowChannelTest.*")});
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    // The server is stopped before the assertions, because a failed ASSERT leaves the test at
    // once. The result and output of the child are already saved by then.
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    ASSERT_TRUE(finished);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
}

TEST_F(WindowChannelTest, LayoutsFollowTheWorkArea)
{
    const MethodResult workAnswer = call("getMonitorWorkArea");
    const QRect work(workAnswer.value.find("left")->toInt32(), workAnswer.value.find("top")->toInt32(),
                     workAnswer.value.find("width")->toInt32(), workAnswer.value.find("height")->toInt32());

    call("setLoginWindow");
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    const QRect login = bounds();
    // The login window takes 37.5% of the work area's width and 75% of its height, cut to whole
    // pixels, and is centred. A work area of 1600 x 900 gives 600 x 675, placed 500 from the left
    // and 112 from the top.
    EXPECT_EQ(login.size(), QSize(int(work.width() * 0.375), int(work.height() * 0.75)));
    EXPECT_EQ(login.topLeft(), QPoint(work.left() + (work.width() - login.width()) / 2,
                                      work.top() + (work.height() - login.height()) / 2));

    call("setMainWindow");
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.isVisible());
    EXPECT_LE(bounds().width(), work.width());
}

TEST_F(WindowChannelTest, CloseGoesThroughTheAppsExitAnswer)
{
    int asked = 0;
    // Stands for the app's answer to a close request. The window closes on true, and the counter
    // shows that it was asked exactly once.
    window.setExitRequestHandler([&](std::function<void(bool)> answer) {
        ++asked;
        answer(true);
    });
    EXPECT_TRUE(call("closeWindow").isSuccess());
    // The call reports success without saying that the window is already closed, so its
    // disappearance is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    EXPECT_EQ(asked, 1);
}

TEST(WindowChannelWithoutWindow, AnswersSuccessAndZeroes)
{
    engine::LocalMessenger messenger;
    auto *window = new HostWindow;
    WindowChannel channel(&messenger, window);
    // The window goes first while the channel lives on, so each call below has to cope with a
    // window that no longer exists.
    delete window;
    EXPECT_TRUE(channel.handle({"maximize", {}}).isSuccess());
    EXPECT_EQ(channel.handle({"isMaximized", {}}).value, Value(false));
    const MethodResult b = channel.handle({"getBounds", {}});
    EXPECT_EQ(b.value.find("width")->toInt32(), 0);
    const MethodResult w = channel.handle({"getMonitorWorkArea", {}});
    // With no window to find a monitor by, the work area answer falls back to a width of 1920,
    // unlike the bounds, which are zero.
    EXPECT_EQ(w.value.find("width")->toInt32(), 1920);
}

TEST(NativeLog, LineShapes)
{
    const QByteArray line = native_log::formatLine("wWinMain begin");
    EXPECT_TRUE(line.endsWith("] wWinMain begin\r\n"));
    // The opening bracket and the 23 characters of the time put the closing bracket at index 24.
    EXPECT_EQ(line.indexOf(']'), 24); // "[YYYY-MM-DD HH:MM:SS.mmm]"
    // The last four arguments are edges, not a size: the height comes from 1080 - 40 = 1040.
    EXPECT_EQ(native_log::describeRect("Monitor work rect", 0, 40, 1920, 1080),
              "Monitor work rect left=0 top=40 right=1920 bottom=1080 width=1920 height=1040");
}
