// The screen stack: what a pusher's await gives back for each way a page can leave the stack.

#include "utils/error_hooks.h"
#include "utils/navigator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Written by the collect() coroutine and read by the test. The done flag is kept apart from value
// because an await may end with an invalid QVariant, which would otherwise look the same as one
// still waiting.
struct Outcome {
    bool done = false;
    QVariant value;
};

// Both parameters are taken by value so that the coroutine frame owns them. pushAndWatch() returns
// while this is still suspended, and a reference to its locals would dangle.
QCoro::Task<void> collect(QCoro::Task<QVariant> task, std::shared_ptr<Outcome> outcome)
{
    outcome->value = co_await std::move(task);
    outcome->done = true;
}

std::shared_ptr<Outcome> pushAndWatch(Navigator &navigator, QWidget *page)
{
    auto outcome = std::make_shared<Outcome>();
    startDetached(collect(navigator.push(page), outcome));
    return outcome;
}

// Spins the event loop until the await ends or the time runs out, and returns whether it ended.
// Called with a short timeout such as 50 ms, it serves as a check that an await is still pending.
bool settle(const std::shared_ptr<Outcome> &outcome, int timeoutMs = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!outcome->done && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return outcome->done;
}

QLabel *page(const char *name)
{
    auto *label = new QLabel(QString::fromLatin1(name));
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

TEST(NavigatorTest, PopHandsTheResultToThePusherAndShowsThePageBelow)
{
    Navigator navigator;
    navigator.show();
    auto base = pushAndWatch(navigator, page("base"));
    // The QPointer turns null once the label is destroyed, which is how the test sees the page
    // being freed after the pop.
    QPointer<QWidget> form = page("form");
    auto pushed = pushAndWatch(navigator, form);
    EXPECT_EQ(navigator.depth(), 2);
    EXPECT_EQ(navigator.top(), form.data());
    EXPECT_FALSE(settle(pushed, 50));

    EXPECT_TRUE(navigator.pop(QStringLiteral("saved")));
    ASSERT_TRUE(settle(pushed));
    EXPECT_EQ(pushed->value.toString(), QStringLiteral("saved"));
    EXPECT_EQ(navigator.top()->objectName(), QStringLiteral("base"));
    EXPECT_TRUE(navigator.top()->isVisible());
    // Pages freed through deleteLater() go only when their DeferredDelete event is delivered, so
    // the event is sent by name before looking at form.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull()) << "the popped page is freed";
    // The last page stays.
    EXPECT_FALSE(navigator.pop());
    EXPECT_EQ(navigator.depth(), 1);
    // The refused pop must leave the last page's await pending, not end it with an empty result.
    EXPECT_FALSE(base->done);
}

TEST(NavigatorTest, ReplaceClearAndSelfDeletionEndTheAwaitWithoutResult)
{
    enum class Leave { replace, clearAndPush, deleted, navigatorGone };
    for (Leave how : {Leave::replace, Leave::clearAndPush, Leave::deleted, Leave::navigatorGone}) {
        SCOPED_TRACE(int(how));
        auto navigator = std::make_unique<Navigator>();
        auto base = pushAndWatch(*navigator, page("base"));
        QWidget *form = page("form");
        auto pushed = pushAndWatch(*navigator, form);
        switch (how) {
        case Leave::replace:
            navigator->replace(page("dashboard"));
            EXPECT_EQ(navigator->depth(), 2);
            EXPECT_FALSE(settle(base, 50)) << "only the replaced page's await ends";
            break;
        case Leave::clearAndPush:
            navigator->clearAndPush(page("login"));
            EXPECT_EQ(navigator->depth(), 1);
            EXPECT_TRUE(settle(base));
            break;
        case Leave::deleted:
            // Deleted from outside, without a call on the navigator: the stack has to drop the
            // page itself and fall back to base.
            delete form;
            EXPECT_EQ(navigator->depth(), 1);
            EXPECT_EQ(navigator->top()->objectName(), QStringLiteral("base"));
            break;
        case Leave::navigatorGone:
            // Both awaits are pending when the stack is destroyed, and both must end. The pointer
            // is null from here on, hence the check before top() is read below.
            navigator.reset();
            EXPECT_TRUE(settle(base));
            break;
        }
        ASSERT_TRUE(settle(pushed));
        EXPECT_FALSE(pushed->value.isValid());
        if (navigator && how != Leave::deleted)
            EXPECT_NE(navigator->top()->objectName(), QStringLiteral("form"));
    }
}

TEST(NavigatorTest, OfFindsTheStackFromAnyWidgetInsideAPage)
{
    Navigator navigator;
    auto *holder = new QWidget;
    // A child of the page and not a page itself, so of() has to look further up than the widget it
    // is given.
    auto *inner = new QLabel(holder);
    startDetached(collect(navigator.push(holder), std::make_shared<Outcome>()));
    EXPECT_EQ(Navigator::of(inner), &navigator);
    EXPECT_EQ(Navigator::of(holder), &navigator);
    QLabel loose;
    EXPECT_EQ(Navigator::of(&loose), nullptr);
}
