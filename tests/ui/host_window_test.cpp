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

// The window draws frames of its own before the app puts its root in; work meant for after the
// app's first screen must not run on those.
TEST(HostWindow, ContentFrameCallbackWaitsForTheFrameThatShowsTheContent)
{
    HostWindow window;
    window.resize(200, 200);
    int windowFrames = 0;
    int contentFrames = 0;
    bool contentWhenCalled = false;
    window.addNextFrameCallback([&] { ++windowFrames; });
    window.addContentFrameCallback([&] {
        ++contentFrames;
        contentWhenCalled = window.findChild<QLabel *>() != nullptr;
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowFrames == 1; }, 2000));
    window.update();
    QTest::qWait(50);
    EXPECT_EQ(contentFrames, 0);

    window.setContent(new QLabel("root"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return contentFrames == 1; }, 2000));
    EXPECT_TRUE(contentWhenCalled);

    // With the content there, a later request waits only for the next frame, and runs once.
    window.addContentFrameCallback([&] { ++contentFrames; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return contentFrames == 2; }, 2000));
    window.update();
    QTest::qWait(50);
    EXPECT_EQ(contentFrames, 2);
}
