// A 200 MiB installer through the update service from the update-server stand-in: download
// throughput, digest time and the process's peak memory over its baseline. Memory must not grow
// with the installer's size: the download and the digest are streamed. Prints figures only.
//   update_download_bench [MiB]   (default 200)

#include "services/update_service.h"
#include "support/update_server_sim.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mib = argc > 1 ? std::atoi(argv[1]) : 200;
    UpdateServerSim sim;
    if (!sim.start({QStringLiteral("--installer-size"), QString::number(qint64(mib) * 1024 * 1024)}, 60000)) {
        std::fprintf(stderr, "update server stand-in: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    QTemporaryDir folder;
    UpdateServiceOptions options;
    options.manifestUrls = {sim.manifestUrl()};
    options.supportFolder = folder.filePath(QStringLiteral("support"));
    options.tempFolder = folder.path();
    options.currentVersion = [] { return QStringLiteral("1.1.16"); };
    options.trace = [](const QString &) {};
    UpdateService service(options);

    const std::optional<UpdateInfoModel> manifest = QCoro::waitFor(service.checkForUpdate());
    if (!manifest) {
        std::fprintf(stderr, "no manifest\n");
        return 1;
    }
    const long baseline = statusKiB("VmRSS:");
    int reports = 0;
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> path =
        QCoro::waitFor(service.downloadInstaller(*manifest, [&](double) { ++reports; }));
    const double seconds = clock.elapsed() / 1000.0;
    const long peak = statusKiB("VmHWM:");
    if (!path) {
        std::fprintf(stderr, "the download failed\n");
        return 1;
    }
    const qint64 bytes = QFileInfo(*path).size();
    std::printf("update download of %d MiB (download, digest check, %d progress reports)\n", mib, reports);
    std::printf("  wall time %.2f s, throughput %.1f MiB/s\n", seconds, bytes / 1048576.0 / seconds);
    std::printf("  RSS before %.1f MiB, peak %.1f MiB, growth %.1f MiB (%.2f%% of the installer)\n", baseline / 1024.0,
                peak / 1024.0, (peak - baseline) / 1024.0, 100.0 * (peak - baseline) * 1024.0 / double(bytes));
    return 0;
}
