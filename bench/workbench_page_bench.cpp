// The workbench screen under an event burst: the real page on screen with 8 site chips, fed
// 10,000 events a second for 5 s in bursts as they come off the socket — site statuses, steps,
// hand-offs that show and hide the prompts, plain log lines. Prints the UI thread's longest stall
// (gaps between ticks of a 1 ms timer). Figures only.
#include "bench_support.h"
#include "pages/workbench_page/workbench_controller.h"
#include "pages/workbench_page/workbench_page.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char *const kSites[] = {"BR", "ID", "MY", "PH", "SG", "TH", "TW", "VN"};
const char *const kSiteStates[] = {"pending", "opening", "waiting_user", "waiting_review", "approved", "needs_action"};

WorkbenchLogItemModel makeEvent(int n, const QDateTime &base)
{
    WorkbenchLogItemModel item;
    item.timestamp = base.addMSecs(n / 10).toString(Qt::ISODateWithMs);
    item.level = WorkbenchLogLevel::info;
    Json payload = Json::object();
    switch (n % 5) {
    case 0:
    case 1: {
        item.event = QStringLiteral("site.status_changed");
        Json sites = Json::array();
        for (int s = 0; s < 8; ++s)
            sites.push_back({{"siteCode", kSites[s]},
                             {"status", kSiteStates[(n / 5 + s) % 6]},
                             {"message", "站点 " + std::to_string(n)}});
        payload["siteStatuses"] = sites;
        break;
    }
    case 2:
        item.event = QStringLiteral("step.progress");
        item.level = WorkbenchLogLevel::step;
        payload = {{"stepCode", "SHOPEE_FILL_SHOP_" + std::to_string(n / 50 % 6)},
                   {"stepName", "填写店铺资料 " + std::to_string(n / 50 % 6)},
                   {"stepIndex", n / 50 % 6 + 1},
                   {"stepTotal", 6}};
        break;
    default:
        item.event = QStringLiteral("agent.progress");
        break;
    }
    // Ten times a second the session hands over to the user and takes it back.
    if (n % 1000 == 500)
        item.event = QStringLiteral("session.waiting_user");
    else if (n % 1000 == 501)
        item.event = QStringLiteral("session.resumed");
    item.message = QStringLiteral("第 %1 条：已提交表单并等待校验结果").arg(n);
    item.payload = payload;
    return item;
}

// The offscreen platform complains about every window it cannot size; that is noise here.
QtMessageHandler s_standardHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("propagateSizeHints")) && s_standardHandler)
        s_standardHandler(type, context, message);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    s_standardHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    const QDateTime base = QDateTime::currentDateTimeUtc();

    // The test flow starts nothing: the page shows only what the events bring.
    WorkbenchPageOptions options;
    options.arrangeWindows = false;
    WorkbenchPage page(QStringLiteral("Shopee"), QStringLiteral("Shopee 一键开店"), {{"flow", "shop_onboarding_test"}},
                       options);
    page.resize(384, 1000);
    page.show();
    QCoreApplication::processEvents();
    WorkbenchController *controller = page.controller();

    int next = 0;
    const auto feed = [&] {
        const WorkbenchLogItemModel event = makeEvent(next++, base);
        controller->_onEvent(event);
        if (const auto status = WorkbenchAgentService::_statusFromEvent(event.event))
            controller->_onStatusChange(*status);
    };
    feed(); // the chips exist before the clock starts
    QCoreApplication::processEvents();

    constexpr int kBurst = 200;
    constexpr int kBurstMs = 20;
    constexpr int kRunMs = 5000;
    const bench::StallRun run = bench::measureStalls(kRunMs, kBurstMs, [&] {
        for (int i = 0; i < kBurst; ++i)
            feed();
    });
    QCoreApplication::processEvents();

    std::printf("fed %d events in %.1f s (%.0f a second) with %d site chips\n", next, run.elapsedMs / 1000.0,
                next * 1000.0 / run.elapsedMs, int(controller->siteStatuses().size()));
    std::printf("UI thread gaps over %zu ticks: median %.2f ms, p99 %.2f ms, %ld over 16 ms\n", run.gapsNs.size(),
                run.gapMs(0.5), run.gapMs(0.99), run.over(16'000'000));
    std::printf("event cost: %.2f us per event (building its JSON, as the socket's parse does, state and log; "
                "drawing comes once a frame)\n",
                next ? run.produceNs / 1e3 / next : 0);
    std::printf("longest UI stall: %.0f ms (budget: 16 ms)\n", run.longestMs());
    return 0;
}
