#include "host_window.h"
#include "native_log.h"
#include "window_channel.h"

#include "engine/messenger.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using engine::MethodCall;
using engine::MethodResult;
using engine::Value;
using engine::makeMap;

namespace {

class WindowChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setContent(new QLabel("app"));
        window.setGeometry(10, 10, 480, 540);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    MethodResult call(const char *method, Value args = {}) { return channel.handle({method, std::move(args)}); }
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

} // namespace

TEST_F(WindowChannelTest, SetBoundsAndItsDefaults)
{
    EXPECT_TRUE(call("setBounds", Value(makeMap({{"left", int32_t(20)}, {"top", int32_t(30)},
                                                 {"width", int32_t(700)}, {"height", int32_t(500)}})))
                    .isSuccess());
    EXPECT_EQ(bounds(), QRect(20, 30, 700, 500));

    // Only left and top: the size defaults to 1360 x 860. Non-integers count as missing.
    call("setBounds", Value(makeMap({{"left", int64_t(5)}, {"top", int32_t(6)}, {"width", "900"}})));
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return call("isMaximized").value == Value(true); }, 2000));
    call("restore");
    EXPECT_TRUE(QTest::qWaitFor([&] { return call("isMaximized").value == Value(false); }, 2000));

    call("setAlwaysOnTop", Value(makeMap({{"value", true}})));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.isVisible());
    call("setAlwaysOnTop", Value(makeMap({}))); // missing value counts as false
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);

    call("setResizable", Value(makeMap({{"value", false}})));
    EXPECT_FALSE(window.isResizable());
    call("setResizable", Value(makeMap({{"value", "no"}}))); // not a boolean counts as true
    EXPECT_TRUE(window.isResizable());

    call("setMinimumSize", Value(makeMap({{"width", int32_t(0)}, {"height", int32_t(400)}})));
    EXPECT_EQ(window.minimumTrackingSize(), QSize(320, 400)); // width 0 keeps the current value

    const MethodResult work = call("getMonitorWorkArea");
    ASSERT_TRUE(work.value.isMap());
    EXPECT_GT(work.value.find("width")->toInt32(), 0);

    EXPECT_EQ(call("noSuchMethod").kind, MethodResult::Kind::NotImplemented);
}

TEST_F(WindowChannelTest, LayoutsFollowTheWorkArea)
{
    const MethodResult workAnswer = call("getMonitorWorkArea");
    const QRect work(workAnswer.value.find("left")->toInt32(), workAnswer.value.find("top")->toInt32(),
                     workAnswer.value.find("width")->toInt32(), workAnswer.value.find("height")->toInt32());

    call("setLoginWindow");
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    const QRect login = bounds();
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
    window.setExitRequestHandler([&](std::function<void(bool)> answer) {
        ++asked;
        answer(true);
    });
    EXPECT_TRUE(call("closeWindow").isSuccess());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    EXPECT_EQ(asked, 1);
}

TEST(WindowChannelWithoutWindow, AnswersSuccessAndZeroes)
{
    engine::LocalMessenger messenger;
    auto *window = new HostWindow;
    WindowChannel channel(&messenger, window);
    delete window;
    EXPECT_TRUE(channel.handle({"maximize", {}}).isSuccess());
    EXPECT_EQ(channel.handle({"isMaximized", {}}).value, Value(false));
    const MethodResult b = channel.handle({"getBounds", {}});
    EXPECT_EQ(b.value.find("width")->toInt32(), 0);
    const MethodResult w = channel.handle({"getMonitorWorkArea", {}});
    EXPECT_EQ(w.value.find("width")->toInt32(), 1920);
}

TEST(NativeLog, LineShapes)
{
    const QByteArray line = native_log::formatLine("wWinMain begin");
    EXPECT_TRUE(line.endsWith("] wWinMain begin\r\n"));
    EXPECT_EQ(line.indexOf(']'), 24); // "[YYYY-MM-DD HH:MM:SS.mmm]"
    EXPECT_EQ(native_log::describeRect("Monitor work rect", 0, 40, 1920, 1080),
              "Monitor work rect left=0 top=40 right=1920 bottom=1080 width=1920 height=1040");
}
