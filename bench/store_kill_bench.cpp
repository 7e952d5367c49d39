// Kills the store writers mid-write, again and again, and opens what they left: every store must
// open and hold either the value before the killed write or one it finished. Prints the counts.
//   store_kill_bench [rounds]          (default 1000)
//   store_kill_bench write <folder>    (the writer the bench kills)

#include "services/preferences_store.h"
#include "utils/kv_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

const QByteArray kKey(32, '\x5a');

// A value whose parts must agree: a torn write shows as a mismatch.
Json valueFor(qint64 n)
{
    Json v = Json::object();
    v["n"] = n;
    v["pad"] = std::string(4096, char('a' + n % 26));
    v["check"] = n * 7 + 3;
    return v;
}

std::optional<qint64> readConsistent(const Json &v)
{
    if (!v.is_object() || !v.contains("n") || !v["n"].is_number_integer())
        return std::nullopt;
    const qint64 n = v["n"].get<qint64>();
    if (v.value("check", Json()) != Json(n * 7 + 3) || v.value("pad", Json()) != Json(std::string(4096, char('a' + n % 26))))
        return std::nullopt;
    return n;
}

int writer(const QString &folder)
{
    auto store = KvStore::open(QDir(folder).filePath(QStringLiteral("secure.db")), kKey);
    PreferencesStore prefs(QDir(folder).filePath(QStringLiteral("preferences.json")));
    qint64 n = store->get(QStringLiteral("counter")) ? readConsistent(*store->get(QStringLiteral("counter"))).value_or(0) : 0;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) {
        ++n;
        store->put(QStringLiteral("counter"), valueFor(n));
        QCoro::waitFor(prefs.set(QStringLiteral("counter"), valueFor(n)));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QStringLiteral("write"))
        return writer(args[2]);

    const int rounds = args.size() >= 2 ? args[1].toInt() : 1000;
    QTemporaryDir folder;
    int storeOk = 0, storeBad = 0, prefsOk = 0, prefsBad = 0, backwards = 0, notStarted = 0;
    qint64 lastStore = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("write"), folder.path()});
        if (!child.waitForStarted(5000) || !child.waitForReadyRead(5000)) {
            ++notStarted;
            child.kill();
            child.waitForFinished(5000);
            continue;
        }
        QThread::usleep(QRandomGenerator::global()->bounded(1000, 40000));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(5000);

        try {
            auto store = KvStore::open(QDir(folder.path()).filePath(QStringLiteral("secure.db")), kKey);
            const std::optional<Json> value = store->get(QStringLiteral("counter"));
            const std::optional<qint64> n = value ? readConsistent(*value) : std::optional<qint64>(0);
            if (n) {
                ++storeOk;
                if (*n < lastStore)
                    ++backwards;
                lastStore = *n;
            } else {
                ++storeBad;
            }
        } catch (const std::exception &) {
            ++storeBad;
        }
        // Read the file itself: the store forgives a damaged file, the bench must not.
        QFile file(QDir(folder.path()).filePath(QStringLiteral("preferences.json")));
        bool prefsGood = !file.exists();
        if (file.open(QIODevice::ReadOnly)) {
            const std::optional<Json> document = json_read::parse(file.readAll());
            if (document && document->is_object()) {
                prefsGood = true;
                for (const auto &item : document->items())
                    if (QString::fromStdString(item.key()).endsWith(QStringLiteral("counter")))
                        prefsGood = prefsGood && readConsistent(item.value()).has_value();
            }
        }
        prefsGood ? ++prefsOk : ++prefsBad;
    }
    std::printf("store writer killed %d times in %.1f s (writer did not start: %d)\n", rounds - notStarted,
                clock.elapsed() / 1000.0, notStarted);
    std::printf("  encrypted SQLite store: %d opened with old-or-new content, %d damaged, %d went backwards, last value %lld\n",
                storeOk, storeBad, backwards, static_cast<long long>(lastStore));
    std::printf("  preferences file:       %d readable with old-or-new content, %d damaged\n", prefsOk, prefsBad);
    return storeBad + prefsBad + backwards == 0 ? 0 : 1;
}
