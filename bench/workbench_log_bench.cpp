// The workbench log console under load: 100,000 rows, then 10,000 entries a second for 5 s arriving
// in bursts as from a socket, with the view on screen and following the end. Prints the UI
// thread's longest stall (gaps between ticks of a 1 ms timer) and peak memory. Figures only.
#include "bench_support.h"
#include "pages/workbench_page/workbench_log_model.h"
#include "pages/workbench_page/workbench_log_view.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Reads one figure from Linux's status text of this process. From a line such as "VmHWM:   51200
// kB" it drops the field name, trims the rest and cuts at the blank, which leaves 51200. An
// unreadable file or an unmatched field gives -1. The match is by prefix, so callers pass the
// colon too.
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Entry n depends only on n and the base time, so the mix of rows is the same on each run. For n =
// 8 the time is base + 8 ms, the level is levels[2] (info), and 8 % 4 == 0 picks the four-line
// message.
WorkbenchLogItemModel makeEntry(int n, const QDateTime &base)
{
    static const WorkbenchLogLevel levels[] = {WorkbenchLogLevel::info, WorkbenchLogLevel::step,
                                               WorkbenchLogLevel::info, WorkbenchLogLevel::warn,
                                               WorkbenchLogLevel::info, WorkbenchLogLevel::error};
    WorkbenchLogItemModel item;
    item.timestamp = base.addMSecs(n).toString(Qt::ISODateWithMs);
    item.level = levels[n % 6];
    item.event = QStringLiteral("step.progress");
    // One arg() call fills all three %1 places with the same number.
    item.message = n % 4 == 0 ? QStringLiteral("正在填写店铺资料 第 %1 项\nurl: https://seller.example.test/form?step=%1\n"
                                               "selector: #field-%1 > input\n等待页面响应")
                                    .arg(n)
                              : QStringLiteral("第 %1 条：已提交表单并等待校验结果").arg(n);
    return item;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // VmHWM is a high-water mark, so the starting level must be read before the fill raises it.
    const long baseHwm = statusKiB("VmHWM:");
    const QDateTime base = QDateTime::currentDateTimeUtc();

    WorkbenchLogView view;
    view.resize(420, 900);
    view.show();
    // Handles the events of the first show now, so that they don't count in the fill time.
    QCoreApplication::processEvents();
    WorkbenchLogModel *model = view.model();

    QList<WorkbenchLogItemModel> fill;
    fill.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        fill.append(makeEntry(i, base));
    QElapsedTimer fillTime;
    fillTime.start();
    model->append(fill);
    model->flush();
    const double fillAppendMs = fillTime.nsecsElapsed() / 1e6;
    // The clock keeps running, so the second figure includes the first.
    QCoreApplication::processEvents();
    const double fillShownMs = fillTime.nsecsElapsed() / 1e6;
    fill.clear();
    // clear() may keep the list's capacity; squeeze() releases it, so the input list doesn't weigh
    // on the resident figure at the end.
    fill.squeeze();
    std::printf("fill 100,000 rows: append and drain %.1f ms, until laid out and painted %.1f ms (one-off)\n",
                fillAppendMs, fillShownMs);
    const long fillHwm = statusKiB("VmHWM:");

    // Bursts of 200 every 20 ms = 10,000 a second, each entry appended on its own as a socket frame would be.
    constexpr int kBurst = 200;
    constexpr int kBurstMs = 20;
    constexpr int kRunMs = 5000;
    int next = 100000;
    int drains = 0;
    // Connected after the fill has been flushed, so only the stream's insertions count. It counts
    // signals, not rows: one signal may cover many entries.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++drains; });

    // 5000 ms / 20 ms = 250 bursts of 200, about 50,000 entries when the loop keeps pace.
    // makeEntry runs inside the callback, so its cost is part of produceNs.
    const bench::StallRun run = bench::measureStalls(kRunMs, kBurstMs, [&] {
        for (int i = 0; i < kBurst; ++i)
            model->append(makeEntry(next++, base));
    });
    // Brings in entries still waiting, so that the row count and scroll position below cover the
    // whole stream.
    model->flush();
    QCoreApplication::processEvents();

    const int appended = next - 100000;
    QScrollBar *bar = view.listView()->verticalScrollBar();
    std::printf("streamed %d entries in %.1f s (%.0f a second) in %d drains; rows held %d\n", appended,
                run.elapsedMs / 1000.0, appended * 1000.0 / run.elapsedMs, drains, model->rowCount());
    std::printf("UI thread gaps over %zu ticks: median %.2f ms, p99 %.2f ms, longest %.2f ms, %ld over 16 ms "
                "(budget: none over 16 ms)\n",
                run.gapsNs.size(), run.gapMs(0.5), run.gapMs(0.99), run.longestMs(), run.over(16'000'000));
    std::printf("append cost: %.2f us per entry (cleaning and time text included)\n",
                appended ? run.produceNs / 1e3 / appended : 0);
    std::printf("list at its end after the stream: %s\n", bar->value() == bar->maximum() ? "yes" : "no");
    std::printf("peak memory (VmHWM): %ld KiB at start, %ld KiB after the fill (its input list included), %ld KiB at "
                "the end; resident now (VmRSS) %ld KiB\n",
                baseHwm, fillHwm, statusKiB("VmHWM:"), statusKiB("VmRSS:"));
    return 0;
}
