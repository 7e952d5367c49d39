// The workbench log console: cleaning and time text of each entry, batching and the ring buffer of
// the model, and the view's pages and following of new rows.

#include "pages/workbench_page/workbench_log_model.h"
#include "pages/workbench_page/workbench_log_view.h"
#include "support/test_helpers.h"

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <utility>
#include <vector>

namespace {

// The defaults let a test name only what it checks. The default time carries no zone, so it is
// taken as local and reads 14:07:09 whatever zone the machine is in.
WorkbenchLogItemModel entry(const QString &message, WorkbenchLogLevel level = WorkbenchLogLevel::info,
                            const QString &timestamp = QStringLiteral("2024-03-05T14:07:09"))
{
    WorkbenchLogItemModel item;
    item.timestamp = timestamp;
    item.level = level;
    item.event = QStringLiteral("step.progress");
    item.message = message;
    return item;
}

// Each message is its own sequence number, so an order, a gap or a drop can be read straight from
// the text: numbered(10, 7) gives "10" to "16".
QList<WorkbenchLogItemModel> numbered(int from, int count)
{
    QList<WorkbenchLogItemModel> items;
    items.reserve(count);
    for (int i = from; i < from + count; ++i)
        items.append(entry(QString::number(i)));
    return items;
}

// Reads through the model's index and role, as a view would, so entries that are still pending are
// not in the result.
QStringList messages(const WorkbenchLogModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.index(row).data(WorkbenchLogModel::MessageRole).toString());
    return out;
}

QStringList numbers(int from, int count)
{
    QStringList out;
    for (int i = from; i < from + count; ++i)
        out.append(QString::number(i));
    return out;
}

// rowsInserted and rowsRemoved both carry (parent, first, last). Argument 0, the parent, is
// skipped, and last is inclusive, so ten rows added to an empty model read as {0, 9}.
std::vector<std::pair<int, int>> ranges(const QSignalSpy &spy)
{
    std::vector<std::pair<int, int>> out;
    for (const QList<QVariant> &args : spy)
        out.emplace_back(args.at(1).toInt(), args.at(2).toInt());
    return out;
}

// Fixes the local zone at UTC+8 (no daylight saving) for the life of the object.
class LocalZone {
public:
    // POSIX writes the offset with the opposite sign, so "XST-8" lies eight hours ahead of UTC.
    // The member is initialised before the body runs, so tzset() already reads the new TZ; without
    // that call the C library could keep using the zone it had cached.
    LocalZone() : m_tz("TZ", "XST-8") { tzset(); }
    ~LocalZone() { tzset(); }

private:
    ScopedEnv m_tz;
};

} // namespace

TEST(WorkbenchLogModel, SanitizeDropsDiagnosticLinesAndTrims)
{
    const struct {
        const char *what;
        QString in;
        QString out;
    } cases[] = {
        {"plain", QStringLiteral("正在打开登录页"), QStringLiteral("正在打开登录页")},
        {"diagnostic lines between text", QStringLiteral("点击登录\nurl: https://x.test/a\nselector: #btn\n等待跳转"),
         QStringLiteral("点击登录\n等待跳转")},
        {"every prefix, any case, indented",
         QStringLiteral("a\n  URL:1\n\tSelector:2\nStepCode:3\nstepName:4\nEntryUrl:5\ncurrentUrl:6\n"
                        "SubmitSelector:7\nemailSelector:8\n   PasswordSelector:9\nb"),
         QStringLiteral("a\nb")},
        {"only diagnostic lines: empty row", QStringLiteral("url: https://x.test\nselector: .login"), QString()},
        {"trailing spaces and CR per line", QStringLiteral("第一行  \r\n第二行\t\r\n"), QStringLiteral("第一行\n第二行")},
        {"inner blank line kept, outer trimmed", QStringLiteral("\n  a\n\nb  \n\n"), QStringLiteral("a\n\nb")},
        {"prefix must start the line", QStringLiteral("the url: is fine\nmy selector: too"),
         QStringLiteral("the url: is fine\nmy selector: too")},
        {"prefix needs its colon", QStringLiteral("url https://x.test\nselectors"),
         QStringLiteral("url https://x.test\nselectors")},
        {"empty", QString(), QString()},
    };
    // The label is printed with a failed case, which is the only way to tell which row of the
    // table broke.
    for (const auto &c : cases)
        EXPECT_EQ(WorkbenchLogModel::sanitizeLogMessage(c.in), c.out) << c.what;
}

TEST(WorkbenchLogModel, TimeTextIsLocalWallClockOrDashes)
{
    // Must exist before the first conversion. With local time at UTC+8, 06:07:09+02:00 is 04:07:09
    // UTC and reads 12:07:09, while 06:07:09-0530 is 11:37:09 UTC and reads 19:37:09.
    LocalZone zone;
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"2024-03-05T14:07:09", "14:07:09"},        // no zone: already local
        {"2024-03-05T06:07:09Z", "14:07:09"},       // UTC
        {"2024-03-05T06:07:09z", "14:07:09"},
        {"2024-03-05T06:07:09.123Z", "14:07:09"},   // milliseconds
        {"2024-03-05T14:07:09.999999", "14:07:09"}, // microseconds are cut, not rounded up
        {"2024-03-05T06:07:09+02:00", "12:07:09"},
        {"2024-03-05T06:07:09-0530", "19:37:09"},
        {"2024-03-05T20:00:00-05", "09:00:00"},     // next day locally
        {"2024-03-05 14:07:09", "14:07:09"},        // space instead of T
        {"  2024-03-05T14:07:09  ", "14:07:09"},
        {"2024-03-05T14:07", "14:07:00"},
        {"2024-03-05", "00:00:00"},
        {"", "--:--:--"},
        {"garbage", "--:--:--"},
        {"14:07:09", "--:--:--"},
        {"2024-13-05T14:07:09", "--:--:--"},
        {"2024-02-30T14:07:09", "--:--:--"},
        {"2024-03-05T25:07:09", "--:--:--"},
        {"2024-03-05T14:07:09+25:00", "--:--:--"},
        {"2024-03-05T14:07:09 trailing", "--:--:--"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WorkbenchLogModel::timeText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    // The model parses once per second of a stream; neighbours in time must still get their own text.
    const struct {
        const char *in;
        const char *out;
    } stream[] = {
        {"2024-03-05T06:07:09.100Z", "14:07:09"}, {"2024-03-05T06:07:09.900Z", "14:07:09"},
        {"2024-03-05T06:07:10.000Z", "14:07:10"}, {"2024-03-05T06:07:10.5+01:00", "13:07:10"},
        {"2024-03-05T06:07:10.5", "06:07:10"},    {"2024-03-05T06:07:10.5x", "--:--:--"},
        {"2024-03-05T06:07:10", "06:07:10"},
    };
    // Several entries share the digits 06:07:10 but differ in what follows: +01:00 gives 13:07:10,
    // no zone gives 06:07:10 and a stray "x" gives dashes. A time text remembered from the
    // previous entry may therefore be reused only if the zone and the rest of the text agree as
    // well.
    WorkbenchLogModel model;
    for (const auto &c : stream)
        model.append(entry(QStringLiteral("m"), WorkbenchLogLevel::info, QString::fromUtf8(c.in)));
    // Drains at once instead of waiting for the timer, so the rows can be read on the next line.
    model.flush();
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.index(row).data(WorkbenchLogModel::TimeRole).toString(), QString::fromUtf8(stream[row].out))
            << stream[row].in;
}

TEST(WorkbenchLogModel, RowsCarryTimeLevelBadgeAndCleanedMessage)
{
    // The entries below are stamped in UTC, so the expected 14:07:09 holds only under this fixed
    // zone.
    LocalZone zone;
    const struct {
        WorkbenchLogLevel level;
        const char *badge;
        QColor colour;
    } levels[] = {
        {WorkbenchLogLevel::info, "INFO", QColor(0x1677FF)},
        {WorkbenchLogLevel::step, "STEP", QColor(0x722ED1)},
        {WorkbenchLogLevel::warn, "WARN", QColor(0xFAAD14)},
        {WorkbenchLogLevel::error, "ERROR", QColor(0xF5222D)},
    };
    WorkbenchLogModel model;
    for (const auto &l : levels)
        model.append(entry(QStringLiteral("<b>提交</b>\nurl: https://x.test"), l.level,
                           QStringLiteral("2024-03-05T06:07:09Z")));
    model.append(entry(QStringLiteral("无时间"), WorkbenchLogLevel::info, QStringLiteral("bad")));
    model.flush();
    // Four levels plus the entry with the unreadable time. The check is fatal because the code
    // below reads rows by number.
    ASSERT_EQ(model.rowCount(), 5);
    // Stops at 4 because row 4 has no counterpart in levels.
    for (int row = 0; row < 4; ++row) {
        const QModelIndex index = model.index(row);
        EXPECT_EQ(index.data(WorkbenchLogModel::TimeRole).toString(), QStringLiteral("14:07:09"));
        EXPECT_EQ(index.data(WorkbenchLogModel::LevelRole).toInt(), int(levels[row].level));
        EXPECT_EQ(index.data(WorkbenchLogModel::BadgeRole).toString(), QLatin1String(levels[row].badge));
        // Only the "url:" line is removed. The tags stay in the message as typed, so escaping is
        // left to whoever shows it as rich text.
        EXPECT_EQ(index.data(WorkbenchLogModel::MessageRole).toString(), QStringLiteral("<b>提交</b>"));
        EXPECT_EQ(WorkbenchLogView::levelColor(levels[row].level), levels[row].colour) << levels[row].badge;
    }
    EXPECT_EQ(model.index(4).data(WorkbenchLogModel::TimeRole).toString(), QStringLiteral("--:--:--"));
    // The agent's text reaches the tooltip as characters, not as markup.
    const QString tip = WorkbenchLogView::toolTipFor(QStringLiteral("<b>提交</b> & <img src=x>"));
    // Checked from both sides: the raw tag is gone, and the whole text is still there in escaped
    // form, including the lone ampersand.
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;提交&lt;/b&gt; &amp; &lt;img src=x&gt;")));
}

TEST(WorkbenchLogModel, AppendsInOneTickArriveAsOneInsertion)
{
    WorkbenchLogModel model;
    // Both spies are attached before the first append, so the counts cover the model's whole life.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    for (int i = 0; i < 1000; ++i)
        model.append(entry(QString::number(i)));
    EXPECT_EQ(model.rowCount(), 0); // nothing reaches the view before the drain
    // The wait lets the event loop run, which the drain timer needs; no flush() is called here, so
    // it is the timer's own batching that is tested.
    ASSERT_TRUE(waitUntil([&] { return model.pendingCount() == 0; }, 2000));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(ranges(inserted).front(), std::make_pair(0, 999));

    // The list overload and the single-entry overload share one pending batch: 300 + 1 entries
    // arrive as the single range 1000 to 1300.
    model.append(numbered(1000, 300));
    model.append(entry(QStringLiteral("1300")));
    ASSERT_TRUE(waitUntil([&] { return model.pendingCount() == 0; }, 2000));
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(ranges(inserted).back(), std::make_pair(1000, 1300));
    // 1,301 rows are far below the default capacity, so nothing may be dropped yet.
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(messages(model), numbers(0, 1301));
}

TEST(WorkbenchLogModel, OverflowDropsTheOldestWithOneRemovalPerDrain)
{
    // A ring of five shows the wrap-around; each drain's appends are given as counts.
    const struct {
        const char *what;
        int prefill;
        std::vector<int> drains;
        // Row numbers are those valid when each signal is sent, with the removal coming before the
        // insertion. A full ring of five that takes two more removes rows 0 to 1, which leaves
        // three, and then inserts at 3 to 4.
        std::vector<std::pair<int, int>> removedRanges;
        std::vector<std::pair<int, int>> insertedRanges;
        // The number of the oldest message left, which is the total appended less five once the
        // ring has overflowed. For the drains 3, 3, 4, 1 after a prefill of 5 the total is 16, so
        // 11 is the first one kept.
        int firstKept;
    } cases[] = {
        {"fits", 2, {3}, {}, {{2, 4}}, 0},
        {"partly full", 3, {4}, {{0, 1}}, {{1, 4}}, 2},
        {"full", 5, {2}, {{0, 1}}, {{3, 4}}, 2},
        {"round the ring several times", 5, {3, 3, 4, 1}, {{0, 2}, {0, 2}, {0, 3}, {0, 0}},
         {{2, 4}, {2, 4}, {1, 4}, {4, 4}}, 11},
        {"more than the capacity in one tick", 2, {12}, {{0, 1}}, {{0, 4}}, 9},
        {"empty, more than the capacity", 0, {7}, {}, {{0, 4}}, 2},
    };
    for (const auto &c : cases) {
        WorkbenchLogModel model(nullptr, 5);
        model.append(numbered(0, c.prefill));
        // Drained before the spies are created, so the prefill does not show up in the recorded
        // ranges.
        model.flush();
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // Numbering goes on from the prefill, which keeps the messages one unbroken sequence
        // across all drains.
        int next = c.prefill;
        for (int count : c.drains) {
            for (int i = 0; i < count; ++i)
                model.append(entry(QString::number(next++)));
            // One flush stands for one drain, so each count in the list must give at most one
            // removal and one insertion.
            model.flush();
        }
        EXPECT_EQ(ranges(removed), c.removedRanges) << c.what;
        EXPECT_EQ(ranges(inserted), c.insertedRanges) << c.what;
        EXPECT_EQ(messages(model), numbers(c.firstKept, next - c.firstKept)) << c.what;
    }
}

TEST(WorkbenchLogModel, HoldsOneHundredThousandRowsAndDropsTheOldest)
{
    WorkbenchLogModel model;
    // The figures below are worked out from this capacity, so a changed default should stop the
    // test here.
    ASSERT_EQ(model.capacity(), 100000);
    // Fills the ring exactly to the brim; the next entry is the first that has to push one out.
    model.append(numbered(0, 100000));
    model.flush();
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // 25 entries too many: rows 0 to 24 go, 99,975 remain, and the new ones take 99975 to 99999.
    model.append(numbered(100000, 25));
    model.flush();
    EXPECT_EQ(ranges(removed), (std::vector<std::pair<int, int>>{{0, 24}}));
    EXPECT_EQ(ranges(inserted), (std::vector<std::pair<int, int>>{{99975, 99999}}));
    ASSERT_EQ(model.rowCount(), 100000);
    // The first, a middle and the last row are read because the storage has wrapped by now: row n
    // must give message n + 25 on both sides of the seam.
    EXPECT_EQ(model.index(0).data(WorkbenchLogModel::MessageRole).toString(), QStringLiteral("25"));
    EXPECT_EQ(model.index(50000).data(WorkbenchLogModel::MessageRole).toString(), QStringLiteral("50025"));
    EXPECT_EQ(model.index(99999).data(WorkbenchLogModel::MessageRole).toString(), QStringLiteral("100024"));
}

TEST(WorkbenchLogModel, ReplaceAllAndClearDropPendingEntries)
{
    WorkbenchLogModel model(nullptr, 5);
    model.append(numbered(0, 3));
    model.flush();
    // Left undrained on purpose, so a drain is still outstanding when the contents are replaced.
    model.append(entry(QStringLiteral("pending")));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Seven entries, 10 to 16, go into a ring of five, so 12 to 16 remain.
    model.replaceAll(numbered(10, 7));
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(messages(model), numbers(12, 5)); // the newest that fit
    // Three intervals give a drain that was still scheduled ample time to fire and do its damage.
    QTest::qWait(3 * WorkbenchLogModel::kDrainIntervalMs);
    EXPECT_EQ(messages(model), numbers(12, 5)); // the entry that was pending never shows

    model.append(entry(QStringLiteral("pending")));
    model.clear();
    QTest::qWait(3 * WorkbenchLogModel::kDrainIntervalMs);
    EXPECT_EQ(model.rowCount(), 0);
    // Usable again after a clear.
    model.append(numbered(0, 6));
    // Six entries into five places: the ring must wrap properly after a clear too, dropping "0".
    model.flush();
    EXPECT_EQ(messages(model), numbers(1, 5));
}

namespace {

class WorkbenchLogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed height keeps the viewport far smaller than 100 rows, which the scrolling tests
        // depend on.
        view.resize(480, 240);
        view.show();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // window that was never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    QScrollBar *bar() const { return view.listView()->verticalScrollBar(); }
    // Only queues the rows; they reach the list when the model drains, so callers follow up with
    // settled() or flush().
    void appendRows(int count)
    {
        view.model()->append(numbered(m_next, count));
        m_next += count;
    }
    // Rows arrived, the view followed and the animation is over.
    bool settled()
    {
        // Both conditions are needed: with the queue empty the scroll animation may still be
        // running, and before the drain there is nothing to follow yet.
        return waitUntil([&] { return view.model()->pendingCount() == 0 && !view.isFollowing(); }, 3000);
    }

    WorkbenchLogView view;
    int m_next = 0;
};

} // namespace

TEST_F(WorkbenchLogViewTest, ShowsProgressThenEmptyTextThenTheList)
{
    auto *pages = view.findChild<QStackedWidget *>();
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("暂无日志"));
    EXPECT_EQ(view.emptyLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.listView()->accessibleName(), QStringLiteral("日志"));
    EXPECT_EQ(pages->currentWidget(), view.emptyLabel());

    view.setLoading(true);
    EXPECT_EQ(pages->currentWidget(), view.progressIndicator());
    appendRows(3);
    // The rows must really be in the model while loading is on, or the next check would pass for
    // an empty list.
    view.model()->flush();
    EXPECT_EQ(pages->currentWidget(), view.progressIndicator()); // loading wins over rows

    view.setLoading(false);
    EXPECT_EQ(pages->currentWidget(), view.listView());
    view.model()->clear();
    EXPECT_EQ(pages->currentWidget(), view.emptyLabel());
    // A replacement arrives as a model reset rather than as inserted rows, and it has to switch
    // the page as well.
    view.model()->replaceAll(numbered(0, 2));
    EXPECT_EQ(pages->currentWidget(), view.listView());
}

TEST_F(WorkbenchLogViewTest, FollowsNewRowsUntilTheUserScrollsAway)
{
    appendRows(100);
    ASSERT_TRUE(settled());
    // Without a scroll range, value and maximum would both be 0 and every check for the end would
    // pass for nothing.
    ASSERT_GT(bar()->maximum(), 0);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(view.isScrolledAway());

    // A steady stream: the list is still at the real end after the last burst.
    for (int burst = 0; burst < 12; ++burst) {
        // The pauses are short, so a burst can land while the list is still moving towards an end
        // that the burst pushes further down.
        appendRows(7);
        QTest::qWait(20);
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(view.isScrolledAway());

    // Exactly 40 px above the end still counts as at the end.
    bar()->setValue(bar()->maximum() - WorkbenchLogView::kScrolledAwayThreshold);
    EXPECT_FALSE(view.isScrolledAway());
    appendRows(5);
    ASSERT_TRUE(settled());
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // More than 40 px: new rows leave the list where the user put it.
    const int reading = bar()->maximum() - WorkbenchLogView::kScrolledAwayThreshold - 1;
    bar()->setValue(reading);
    EXPECT_TRUE(view.isScrolledAway());
    // Kept to prove below that the rows did arrive, and that the list stayed put for the right
    // reason.
    const int oldMax = bar()->maximum();
    appendRows(20);
    ASSERT_TRUE(settled());
    // settled() is true at once when nothing follows, so a scroll that wrongly started late would
    // only show after this extra wait.
    QTest::qWait(2 * WorkbenchLogView::kScrollAnimationMs);
    EXPECT_GT(bar()->maximum(), oldMax);
    EXPECT_EQ(bar()->value(), reading);
    EXPECT_TRUE(view.isScrolledAway());

    // Back at the end it follows again.
    bar()->setValue(bar()->maximum());
    EXPECT_FALSE(view.isScrolledAway());
    appendRows(20);
    ASSERT_TRUE(settled());
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

TEST_F(WorkbenchLogViewTest, ScrollToEndAndResetBringTheListBack)
{
    appendRows(100);
    ASSERT_TRUE(settled());
    bar()->setValue(0);
    ASSERT_TRUE(view.isScrolledAway());

    // The fetched log replaces everything: following starts over.
    view.model()->replaceAll(numbered(500, 150));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(view.isScrolledAway());
    EXPECT_EQ(bar()->value(), bar()->maximum());

    bar()->setValue(0);
    ASSERT_TRUE(view.isScrolledAway());
    view.scrollToEnd();
    EXPECT_EQ(bar()->value(), 0); // not before the next frame
    // The request is already recorded although the bar has not moved, which is what lets settled()
    // wait for the scroll to finish.
    EXPECT_TRUE(view.isFollowing());
    ASSERT_TRUE(settled());
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(view.isScrolledAway());
}
