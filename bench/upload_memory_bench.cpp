// Peak memory of a 10 MiB upload through MerchantService against the merchant-backend stand-in,
// next to the process's baseline. The upload must stream from disk. Prints figures only.
#include "config/app_config.h"
#include "services/agent_profile_sync.h"
#include "services/device_login_service.h"
#include "services/merchant_service.h"
#include "services/storage_service.h"
#include "support/merchant_backend_sim.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Resets the peak so the next reading covers only what follows (Linux: write 5 to clear_refs).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

QCoro::Task<int> run(QString baseUrl, QString user, QString password, QString file)
{
    DeviceLoginService login;
    const DeviceLoginResult session = co_await login.login(password, user);
    const QString device = session.devices.isEmpty() ? QString() : session.devices.first().deviceCode;
    co_await StorageService::instance().saveLoginSession(device, session.merchantToken, password, false, user);

    MerchantService merchant;
    // Warm-up: the first request loads TLS and network plug-ins that are not the upload's cost.
    co_await merchant.getFiles();
    const long baseline = statusKiB("VmRSS:");
    resetPeak();
    co_await merchant.uploadFile(file, DocumentType::image, QStringLiteral("business_license"),
                                 QStringLiteral("image"));
    const long peak = statusKiB("VmHWM:");
    std::printf("10 MiB upload: baseline RSS %.1f MiB, peak RSS during upload %.1f MiB, rise %.2f MiB (budget 4 MiB)\n",
                baseline / 1024.0, peak / 1024.0, (peak - baseline) / 1024.0);
    Q_UNUSED(baseUrl);
    co_return 0;
}

// Parameters live in the coroutine frame; a capturing lambda's captures would not outlive its call.
QCoro::Task<void> runAll(QEventLoop *loop, int *code, QString baseUrl, QString user, QString password, QString file)
{
    try {
        co_await StorageService::instance().initialize();
        *code = co_await run(baseUrl, user, password, file);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "upload bench failed: %s\n", e.what());
    }
    *code = *code == 1 ? 2 : *code; // marks the run as finished even before the loop started
    loop->quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());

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

    const QString file = home.filePath("licence.png");
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        const QByteArray chunk(1 << 20, 'x');
        for (int i = 0; i < 10; ++i)
            f.write(chunk);
    }
    StorageService::resetInstance(home.filePath("Documents"));
    // Keep the agent's copy of the profile out of a development checkout's agent folder.
    AgentProfileSync::setDataFolderForTests(home.filePath("agent-data"));
    int code = 1;
    QEventLoop loop;
    runAll(&loop, &code, sim.baseUrlText(), sim.username(), sim.password(), file);
    if (code == 1)
        loop.exec();
    return code == 0 ? 0 : 1;
}
