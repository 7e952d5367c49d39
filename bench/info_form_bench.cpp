// The materials form against the merchant-backend stand-in: region data parse time, form opening
// until its fields are filled, the UI thread's longest stall after the load, and while 10 MiB
// uploads start and run. Prints figures only.
#include "config/app_config.h"
#include "pages/info_form_page/china_regions.h"
#include "pages/info_form_page/info_form_page.h"
#include "pages/info_form_page/upload_slot_card.h"
#include "services/agent_profile_sync.h"
#include "services/device_login_service.h"
#include "services/merchant_service.h"
#include "services/storage_service.h"
#include "support/merchant_backend_sim.h"
#include "bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using bench::median;
using bench::runOnLoop;
using bench::spinUntil;

namespace {

QCoro::Task<std::optional<QString>> answer(QString path) { co_return path; }

void settle(int ms)
{
    QElapsedTimer wait;
    wait.start();
    spinUntil([&] { return wait.elapsed() >= ms; });
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());

    // Region data.
    {
        QFile asset(ChinaRegions::defaultPath());
        asset.open(QIODevice::ReadOnly);
        const QByteArray bytes = asset.readAll();
        std::vector<double> times;
        for (int i = 0; i < 15; ++i) {
            QElapsedTimer timer;
            timer.start();
            const auto parsed = ChinaRegions::parse(bytes);
            times.push_back(timer.nsecsElapsed() / 1e6);
            if (!parsed || parsed->isEmpty())
                std::fprintf(stderr, "region data did not parse\n");
        }
        std::printf("region data parse (%lld bytes): median %.2f ms over %zu runs\n", qlonglong(bytes.size()),
                    median(times), times.size());
    }

    MerchantBackendSim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "stand-in did not start: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    QFile config(home.filePath("config.ini"));
    config.open(QIODevice::WriteOnly);
    config.write("zemblyBaseUrl=" + sim.baseUrlText().toUtf8() + "\n");
    config.close();
    QDir::setCurrent(home.path());
    AgentProfileSync::setDataFolderForTests(home.filePath("agent-data"));
    runOnLoop(StorageService::resetInstance(home.filePath("Documents")).initialize());
    DeviceLoginService login;
    const DeviceLoginResult session = runOnLoop(login.login(sim.password(), sim.username()));
    runOnLoop(StorageService::instance().saveLoginSession(session.devices.value(0).deviceCode, session.merchantToken,
                                                          sim.password(), false, sim.username()));

    // A filled-in record with the three primary files, so every card is on screen.
    MerchantService merchant;
    const QString picture = home.filePath("licence.png");
    QImage(64, 48, QImage::Format_RGB32).save(picture);
    for (const char *field : {"license", "idFront", "idBack"})
        runOnLoop(merchant.uploadFile(picture, DocumentType::image, QString::fromLatin1(field), QStringLiteral("image")));
    runOnLoop(merchant.saveProfileJson(Json::parse(R"({"legal_person": {"name": "李明远", "phone": "13800138000",
        "email": "demo@example.com"}, "company": {"companyName": "深圳市星禾跨境电子商务有限公司",
        "creditCode": "91440300MA5G8X2K7Q", "registeredAddress": "广东省深圳市南山区科技园1号"}})")));

    std::vector<double> opens;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto *page = new InfoFormPage({}, {});
        page->resize(1920, 1080);
        page->show();
        spinUntil([page] { return page->form()->hasLoaded() && !page->form()->isRegionLoading() && !page->form()->isBusy(); });
        opens.push_back(timer.nsecsElapsed() / 1e6);
        delete page;
    }
    std::printf("form open until fields and address filled: median %.1f ms over %zu runs (budget 1000 ms)\n",
                median(opens), opens.size());

    // UI thread stall during a 10 MiB upload: the longest gap between ticks of a 1 ms timer.
    const QString big = home.filePath("big.png");
    {
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        f.resize(10 * 1024 * 1024);
    }
    InfoFormPageOptions options;
    options.pickFile = [big](QWidget *, QString, QStringList) { return answer(big); };
    auto *page = new InfoFormPage({}, options);
    page->resize(1920, 1080);
    page->show();
    spinUntil([page] { return page->form()->hasLoaded() && !page->form()->isRegionLoading() && !page->form()->isBusy(); });
    // What the load left to do (laying the cards out and painting them) ends before the merchant
    // could press anything; its longest gap between ticks of a 1 ms timer, apart from the uploads'.
    {
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        ticker.start();
        settle(300);
        std::printf("after the load, laying out and painting the cards: longest UI thread stall %.1f ms\n",
                    longest / 1e6);
    }

    // The longest gap between ticks of a 1 ms timer, from the press until the card shows the new
    // file, and over the part while the file streams, for a few uploads in turn.
    std::vector<double> stalls;
    std::vector<double> streamingStalls;
    std::vector<double> durations;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        qint64 longest = 0;
        bool streaming = false;
        qint64 longestStreaming = 0;
        QTimer ticker;
        ticker.setInterval(1);
        const auto connection = QObject::connect(
            page->slotCard(QStringLiteral("shopeeVideo"))->progressBar(), &QProgressBar::valueChanged,
            [&](int value) { streaming = value > 0 && value < 1000; });
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            if (streaming)
                longestStreaming = std::max(longestStreaming, now - last);
            last = now;
        });
        ticker.start();
        runOnLoop(page->_pickAndUpload(*upload_slots::byKey(QStringLiteral("shopeeVideo"))));
        durations.push_back(clock.nsecsElapsed() / 1e6);
        // The card shows the new file: its layout and paint still count.
        settle(200);
        ticker.stop();
        QObject::disconnect(connection);
        stalls.push_back(longest / 1e6);
        streamingStalls.push_back(longestStreaming / 1e6);
    }
    std::printf("10 MiB upload through the form (%zu runs): median %.0f ms; longest UI thread stall median %.1f ms, "
                "worst %.1f ms; while the file streams median %.1f ms (budget 16 ms)\n",
                stalls.size(), median(durations), median(stalls), *std::max_element(stalls.begin(), stalls.end()),
                median(streamingStalls));
    delete page;
    return 0;
}
