/*
 * Runs the static window service against a fake host that serves its channel, records each call
 * and returns a preset answer. A test sets an answer, runs the service's task to its end, then
 * checks the result or the recorded call. Three kinds of failure handling are pinned down: calls
 * without arguments swallow errors, queries return a default, and calls that carry arguments
 * throw. The attached messenger is state shared by all tests in the process, so it has to be
 * attached before use and detached afterwards.
 */
#include "services/window_service.h"
#include "support/fake_engine_host.h"
#include "support/test_helpers.h"
#include "utils/channel_call.h"

#include <gtest/gtest.h>

using engine::MethodResult;
using engine::Value;

namespace {

class WindowServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.serveChannel(WindowService::kChannelName);
        WindowService::attach(host.messenger());
    }
    // Detaching here matters because the fixture's host is destroyed after TearDown, while the
    // service's static state lives on into the next test.
    void TearDown() override { WindowService::attach(nullptr); }

    // Needs at least one recorded call, since back() on an empty list is undefined.
    const FakeEngineHost::Call &lastCall() const { return host.calls().back(); }

    FakeEngineHost host;
};

} // namespace

TEST_F(WindowServiceTest, FireAndForgetSendsTheMethodAndSwallowsEveryError)
{
    host.answer("maximize", MethodResult::error("boom", "host failed"));
    EXPECT_NO_THROW(runTask(WindowService::maximize()));
    EXPECT_EQ(lastCall().method, "maximize");
    EXPECT_TRUE(lastCall().arguments.isNull());

    EXPECT_NO_THROW(runTask(WindowService::closeWindow())); // not implemented by this host
    // The host records a call even when it has no answer for it.
    EXPECT_EQ(lastCall().method, "closeWindow");

    // The login preparation is the login layout.
    runTask(WindowService::prepareLoginWindow());
    EXPECT_EQ(lastCall().method, "setLoginWindow");

    // Now the whole channel is gone, not just one method's answer, and the call must still not
    // throw.
    host.stopServing(WindowService::kChannelName);
    EXPECT_NO_THROW(runTask(WindowService::setMainWindow()));
}

TEST_F(WindowServiceTest, BooleanQueries)
{
    // Only a real boolean true yields true; the integer 1 is not converted.
    struct Case {
        MethodResult answer;
        bool expected;
    } cases[] = {
        {MethodResult::success(Value(true)), true},
        {MethodResult::success(Value(false)), false},
        {MethodResult::success(Value()), false},              // no value
        {MethodResult::success(Value(int32_t(1))), false},    // not a boolean
        {MethodResult::error("x", "y"), false},
        {MethodResult::notImplemented(), false},
    };
    for (const auto &c : cases) {
        host.answer("isMaximized", c.answer);
        EXPECT_EQ(runTask(WindowService::isMaximized()), c.expected);
    }
    host.stopServing(WindowService::kChannelName);
    EXPECT_FALSE(runTask(WindowService::isMinimized()));
}

TEST_F(WindowServiceTest, SetBoundsRoundsHalvesAwayFromZero)
{
    host.answer("setBounds", MethodResult::success());
    // The corners give left 10.5, top -10.5, width 110.4 - 10.5 = 99.9 and height 89.5 + 10.5 =
    // 100. Rounding halves upward would turn the top into -10 instead of -11.
    runTask(WindowService::setBounds(QRectF(QPointF(10.5, -10.5), QPointF(110.4, 89.5))));
    const Value &args = lastCall().arguments;
    ASSERT_TRUE(args.isMap());
    EXPECT_EQ(args.toMap()[0].first.toString(), "left");
    EXPECT_EQ(args.find("left")->toInt32(), 11);
    EXPECT_EQ(args.find("top")->toInt32(), -11);
    EXPECT_EQ(args.find("width")->toInt32(), 100); // 99.9
    EXPECT_EQ(args.find("height")->toInt32(), 100);

    host.answer("setMinimumSize", MethodResult::success());
    // A negative size is rounded like any other number and sent on, not clamped to zero.
    runTask(WindowService::setMinimumSize(QSizeF(359.5, -0.5)));
    EXPECT_EQ(lastCall().arguments.find("width")->toInt32(), 360);
    EXPECT_EQ(lastCall().arguments.find("height")->toInt32(), -1);

    host.answer("setAlwaysOnTop", MethodResult::success());
    runTask(WindowService::setAlwaysOnTop(true));
    EXPECT_TRUE(lastCall().arguments.find("value")->toBool());
}

TEST_F(WindowServiceTest, ArgumentCallsRaiseTheHostError)
{
    host.answer("setBounds", MethodResult::error("bad_args", "Missing bounds arguments"));
    try {
        runTask(WindowService::setBounds(QRectF(0, 0, 10, 10)));
        // Without this, a call that returned normally would skip the catch block and pass
        // unnoticed.
        FAIL() << "expected an error";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code(), "bad_args");
        EXPECT_TRUE(e.message().contains("Missing bounds arguments"));
    }
    // No answer was set for setResizable, so the missing method surfaces as its own exception
    // type.
    EXPECT_THROW(runTask(WindowService::setResizable(true)), MissingPluginException);
}

TEST_F(WindowServiceTest, RectangleQueriesFallBackMemberByMember)
{
    using engine::makeMap;
    const QRectF fallback(0, 0, 1280, 820);
    // A missing member takes its value from the fallback, so {left 1.5, width 3000} becomes (1.5,
    // 0, 3000, 820), with the fraction kept. A member of the wrong type discards the whole map:
    // the valid width 5 beside the text "10" is dropped too.
    struct Case {
        const char *name;
        MethodResult answer;
        QRectF expected;
    } cases[] = {
        {"full", MethodResult::success(Value(makeMap({{"left", int32_t(5)}, {"top", int32_t(6)},
                                                      {"width", int32_t(700)}, {"height", int32_t(500)}}))),
         QRectF(5, 6, 700, 500)},
        {"no height", MethodResult::success(Value(makeMap({{"left", int32_t(5)}, {"top", int32_t(6)},
                                                           {"width", int32_t(700)}}))),
         QRectF(5, 6, 700, 820)},
        {"doubles and int64", MethodResult::success(Value(makeMap({{"left", 1.5}, {"width", int64_t(3000)}}))),
         QRectF(1.5, 0, 3000, 820)},
        {"absent map", MethodResult::success(), fallback},
        {"wrong type", MethodResult::success(Value(makeMap({{"left", "10"}, {"width", int32_t(5)}}))), fallback},
        {"not a map", MethodResult::success(Value(int32_t(3))), fallback},
        {"error", MethodResult::error("x", "y"), fallback},
        {"not implemented", MethodResult::notImplemented(), fallback},
    };
    for (const auto &c : cases) {
        host.answer("getBounds", c.answer);
        EXPECT_EQ(runTask(WindowService::getBounds()), c.expected) << c.name;
    }
    host.answer("getMonitorWorkArea", cases[0].answer);
    EXPECT_EQ(runTask(WindowService::getMonitorWorkArea()), QRectF(5, 6, 700, 500));
}

TEST(WindowServiceWithoutHost, EverythingFailsSoftly)
{
    // This test has no fixture, so it sets the detached state itself and does not depend on which
    // test ran before.
    WindowService::attach(nullptr);
    EXPECT_NO_THROW(runTask(WindowService::show()));
    EXPECT_FALSE(runTask(WindowService::isMaximized()));
    EXPECT_EQ(runTask(WindowService::getBounds()), QRectF(0, 0, 1280, 820));
    EXPECT_THROW(runTask(WindowService::setAlwaysOnTop(false)), MissingPluginException);
}
