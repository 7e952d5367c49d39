#include "host_window.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

TEST(HostWindow, CloseWaitsForTheAppsAnswerAndAsksOnce)
{
    HostWindow window;
    window.setContent(new QLabel("root"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    int asked = 0;
    std::function<void(bool)> pendingAnswer;
    window.setExitRequestHandler([&](std::function<void(bool)> answer) {
        ++asked;
        pendingAnswer = std::move(answer);
    });

    window.close();
    window.close(); // a second request while the app is shutting down
    QTest::qWait(20);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(asked, 1);

    pendingAnswer(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    EXPECT_EQ(asked, 1);
}

TEST(HostWindow, WithoutAnAppHandlerTheWindowCloses)
{
    HostWindow window;
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.close();
    EXPECT_FALSE(window.isVisible());
}

TEST(HostWindow, NextFrameCallbackRunsOnceAfterAFrame)
{
    HostWindow window;
    QPointer<QLabel> first = new QLabel("first");
    window.setContent(first);
    int frames = 0;
    window.addNextFrameCallback([&] { ++frames; });
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames == 1; }, 2000));
    window.update();
    QTest::qWait(50);
    EXPECT_EQ(frames, 1);

    // Replacing the content disposes of the old root.
    window.setContent(new QLabel("second"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));
}
