// The workbench from "start" to work: with the merchant-backend stand-in and the scripted agent
// (launched by the screen as it launches the agent), prints the time from opening the screen to the
// first event on the session's socket and to the log on screen, and the time the two-pane docking
// takes in the host's window (its fixed waits included). Figures only.
#include "config/app_config.h"
#include "host_window.h"
#include "pages/workbench_page/workbench_page.h"
#include "pages/workbench_page/workbench_window_arranger.h"
#include "services/agent_profile_sync.h"
#include "services/app_install_paths.h"
#include "services/device_login_service.h"
#include "services/storage_service.h"
#include "services/window_service.h"
#include "support/agent_fixture.h"
#include "support/merchant_backend_sim.h"
#include "bench_support.h"
#include "window_channel.h"

#include "engine/messenger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

using bench::median;
using bench::runOnLoop;
using bench::spinUntil;

namespace {

// Creates the parent folders first, because QFile::open does not, so nested paths such as
// bin/agent/src/index.js work. Existing content is replaced.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

} // namespace

int main(int argc, char **argv)
{
    // With a display set, the real window platform is used, which matters for the docking figure;
    // its name is printed beside that figure.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    // Moves the home folder into the temporary directory before any service is used, so the run
    // works on its own files.
    qputenv("HOME", home.path().toUtf8());

    MerchantBackendSim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "stand-in did not start: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    write(home.filePath("config.ini"), "zemblyBaseUrl=" + sim.baseUrlText().toUtf8() + "\n");
    QDir::setCurrent(home.path());
    AgentProfileSync::setDataFolderForTests(home.filePath("agent-data"));
    runOnLoop(StorageService::resetInstance(home.filePath("Documents")).initialize());
    DeviceLoginService login;
    const DeviceLoginResult session = runOnLoop(login.login(sim.password(), sim.username()));
    runOnLoop(StorageService::instance().saveLoginSession(session.devices.value(0).deviceCode, session.merchantToken,
                                                          sim.password(), false, sim.username()));

    // The agent folder beside the "executable" runs the scripted agent; it ticks every 20 ms.
    const QString bin = home.filePath("bin");
    // "type":"module" makes Node treat index.js as an ES module, which its import statement
    // requires.
    write(bin + "/agent/package.json", R"({"name":"agent","type":"module","private":true})");
    // index.js only forwards to the scripted agent in the source tree. An absolute file URL keeps
    // the import independent of the temporary folder.
    write(bin + "/agent/src/index.js",
          "import '" + QUrl::fromLocalFile(QStringLiteral(VELTARO_SOURCE_DIR "/sim/scripted-agent/src/main.js")).toString().toUtf8()
              + "';\n");
    AppInstallPaths::setExecutableDirectoryOverride(bin);
    // Joins the array by hand, with a comma before each item but the first. 200 ticks of 20 ms
    // make about 4 s of events per pass.
    QByteArray ticks = "[";
    for (int i = 0; i < 200; ++i)
        ticks += QByteArray(i ? "," : "") + R"({"delayMs":20,"event":"agent.tick","message":"tick"})";
    ticks += "]";
    write(home.filePath("script.json"), R"({"routes":{"POST /api/session/start":[{"repeat":true,"events":)" + ticks + "}]}}");
    // Set before the first page launches the agent, since a child process gets its environment at
    // launch.
    qputenv("SCRIPTED_AGENT_SCRIPT", home.filePath("script.json").toUtf8());

    engine::LocalMessenger messenger;
    HostWindow window;
    // The same messenger joins both ends: the channel on the host window's side and WindowService
    // on the app's side.
    WindowChannel channel(&messenger, &window);
    WindowService::attach(&messenger);
    window.setGeometry(40, 40, 1360, 860);
    window.show();

    // One port serves all the runs, so later pages can reach the agent that the first one
    // launched.
    const int port = agent_fixture::freePort();
    std::vector<double> firstEvent, logShown, coldFirst;
    // Run 0 includes launching the agent and is kept apart in coldFirst. Runs 1 to 5 find it
    // running and supply the medians.
    for (int run = 0; run < 6; ++run) {
        WorkbenchPageOptions options;
        options.agent.port = port;
        options.agent.pollInterval = std::chrono::milliseconds(50);
        options.arrangeWindows = false;
        QElapsedTimer clock;
        // Starts before the page is constructed, so building the screen is part of the time.
        clock.start();
        auto *page = new WorkbenchPage(QStringLiteral("TikTok"), QStringLiteral("工作台"), {{"bindFlow", "x"}}, options);
        window.setContent(page);
        // -1 means no event yet; the handler records only the first arrival and ignores later
        // ticks.
        double first = -1;
        QObject::connect(page->agent(), &WorkbenchAgentService::eventReceived, page, [&] {
            if (first < 0)
                first = clock.nsecsElapsed() / 1e6;
        });
        // The first event and the end of loading are separate conditions, and the log counts as
        // shown only when both hold.
        spinUntil([&] { return first >= 0 && !page->isLoading(); });
        const double shown = clock.nsecsElapsed() / 1e6;
        (run == 0 ? coldFirst : firstEvent).push_back(first);
        if (run > 0)
            logShown.push_back(shown);
        window.setContent(new QWidget);
        // The condition is never true, so this simply runs the event loop for 300 ms, giving the
        // old page time to wind down before the next clock starts.
        spinUntil([] { return false; }, 300);
    }
    std::printf("start to first socket event: %.0f ms with the agent launched, median %.0f ms with it running\n",
                coldFirst.front(), median(firstEvent));
    std::printf("start to log on screen (agent running, no docking): median %.0f ms\n", median(logShown));

    std::vector<double> docks;
    for (int run = 0; run < 3; ++run) {
        // arrangeWindows keeps its default here, unlike in the runs above.
        WorkbenchPageOptions options;
        options.agent.port = port;
        auto *page = new WorkbenchPage(QStringLiteral("TikTok"), QStringLiteral("工作台"), {{"bindFlow", "x"}}, options);
        window.setContent(page);
        // Waits for the session and the end of loading first, so the clock covers the docking
        // alone.
        spinUntil([&] { return !page->sessionId().isEmpty() && !page->isLoading(); });
        QElapsedTimer clock;
        clock.start();
        runOnLoop(page->arranger()->_arrangeTwoPaneWindows());
        docks.push_back(clock.nsecsElapsed() / 1e6);
        window.setContent(new QWidget);
        spinUntil([] { return false; }, 1500); // the restore
    }
    std::printf("docking both windows (%s): median %.0f ms, of which 500 ms are fixed waits\n",
                qPrintable(QGuiApplication::platformName()), median(docks));
    // The messenger is a local of main, so the service lets go of it before it is destroyed.
    WindowService::attach(nullptr);
    return 0;
}
