#include "exit_deadline.h"
#include "support/test_helpers.h"
#include "utils/startup_log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace std::chrono_literals;

namespace {

// The numbers of the "[Burst] <n>" entries in `text`, in file order.
QList<int> burstNumbers(const QString &text)
{
    QList<int> out;
    static const QRegularExpression entry(QStringLiteral(R"(\] \[Burst\] (\d+)$)"));
    for (const QString &line : text.split(u'\n'))
        if (const auto m = entry.match(line); m.hasMatch())
            out << m.captured(1).toInt();
    return out;
}

QList<int> upTo(int n)
{
    QList<int> out;
    for (int i = 0; i < n; ++i)
        out << i;
    return out;
}

} // namespace

TEST(StartupLog, TimestampHasMicrosecondsOnlyWhenNotZero)
{
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime);
    EXPECT_EQ(startup_log::formatTimestamp(t, 0), "2026-03-04T05:06:07.089");
    EXPECT_EQ(startup_log::formatTimestamp(t, 5), "2026-03-04T05:06:07.089005");
    EXPECT_EQ(startup_log::formatTimestamp(t, 999), "2026-03-04T05:06:07.089999");
}

TEST(StartupLog, EntryShapes)
{
    EXPECT_EQ(startup_log::formatEntry("T", "Startup", "main() begin"), "[T] [Startup] main() begin\n");
    EXPECT_EQ(startup_log::formatEntry("T", "GuardedRun", "boom", "#0 a\n#1 b"),
              "[T] [GuardedRun] boom\n#0 a\n#1 b\n");
    // No carriage returns, UTF-8 text.
    EXPECT_EQ(startup_log::formatEntry("T", "x", "中文"), QByteArray("[T] [x] \xE4\xB8\xAD\xE6\x96\x87\n"));
}

TEST(StartupLog, TargetOrderAndTheLocalAppDataRule)
{
    struct Case {
        const char *name;
        QString localAppData;
        QStringList expected;
    } cases[] = {
        {"set", "/la", {"/exe/startup.log", "/la/Quorvex/Installation/logs/startup.log", "/tmp/quorvex_startup.log"}},
        {"untrimmed prefix is kept", " /la",
         {"/exe/startup.log", " /la/Quorvex/Installation/logs/startup.log", "/tmp/quorvex_startup.log"}},
        {"blank skipped", "  \t", {"/exe/startup.log", "/tmp/quorvex_startup.log"}},
        {"unset skipped", QString(), {"/exe/startup.log", "/tmp/quorvex_startup.log"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(startup_log::targetsFor("/exe", c.localAppData, "/tmp"), c.expected) << c.name;
}

TEST(StartupLog, FallsThroughUnwritableTargets)
{
    QTemporaryDir dir;
    // A folder standing where the file should be makes the target unwritable, even for root.
    const QString blocked = dir.filePath("exe/startup.log");
    QDir().mkpath(blocked);
    const QString second = dir.filePath("local/Quorvex/Installation/logs/startup.log");
    const QString third = dir.filePath("tmp/quorvex_startup.log");

    EXPECT_EQ(startup_log::appendToFirstWritable({blocked, second, third}, "one\n"), 1);
    EXPECT_EQ(readAll(second), "one\n"); // its folders were created
    EXPECT_FALSE(QFile::exists(third));

    EXPECT_EQ(startup_log::appendToFirstWritable({blocked, second, third}, "two\n"), 1);
    EXPECT_EQ(readAll(second), "one\ntwo\n"); // appended, not replaced

    // A parent that is a file cannot be created: the entry moves on again.
    writeFile(dir.filePath("file"), "x");
    EXPECT_EQ(startup_log::appendToFirstWritable({dir.filePath("file/sub/startup.log"), third}, "three\n"), 1);
    EXPECT_EQ(startup_log::appendToFirstWritable({blocked}, "lost\n"), -1);
}

TEST(StartupLog, WriteAppendsOneWholeEntry)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("startup.log");
    startup_log::overrideTargetsForTests({target});
    runTask(startup_log::write("Startup", "main() begin"));
    startup_log::post("UiError", "bad", "trace line");
    startup_log::overrideTargetsForTests({scratchStartupLog()});
    ASSERT_TRUE(startup_log::flush(std::chrono::seconds(5)));

    const QStringList lines = QString::fromUtf8(readAll(target)).split('\n');
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression line(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.(\d{3}|\d{6})\] \[Startup\] main\(\) begin$)");
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("] [UiError] bad"));
    EXPECT_EQ(lines[2], "trace line");
    EXPECT_EQ(lines[3], "");
}

#ifndef Q_OS_WIN
// The target is a pipe nobody reads yet: opening it for writing blocks until a reader comes, so a
// writer on the caller's thread would never return from the first entry.
TEST(StartupLog, EntriesAreWrittenOffTheCallersThreadInTheOrderMade)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath("startup.log");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    startup_log::overrideTargetsForTests({pipe});
    constexpr int kEntries = 300;
    for (int i = 0; i < kEntries - 1; ++i)
        startup_log::post(QStringLiteral("Burst"), QString::number(i));
    auto last = startup_log::write(QStringLiteral("Burst"), QString::number(kEntries - 1));
    startup_log::overrideTargetsForTests({scratchStartupLog()});

    // Each entry opens the pipe anew: between two, the reader sees an end of file and reads on.
    QFile reader(pipe);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray text;
    QElapsedTimer clock;
    clock.start();
    while (burstNumbers(QString::fromUtf8(text)).size() < kEntries && clock.elapsed() < 10000) {
        const QByteArray chunk = reader.read(64 * 1024);
        if (chunk.isEmpty())
            QThread::msleep(2);
        text += chunk;
    }
    EXPECT_EQ(burstNumbers(QString::fromUtf8(text)), upTo(kEntries));
    runTask(std::move(last));
}
#endif

// Entries made just before the process ends are all in the file, in order, on both ways the
// process ends on purpose. Each case runs in a child process of its own.
TEST(StartupLog, NothingMadeBeforeTheProcessEndsIsLost)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    // The child runs this test again from the start: it takes the parent's folder.
    if (!qEnvironmentVariableIsSet("VELTARO_TEST_EXIT_LOG_DIR"))
        qputenv("VELTARO_TEST_EXIT_LOG_DIR", dir.path().toUtf8());
    const QString folder = qEnvironmentVariable("VELTARO_TEST_EXIT_LOG_DIR");
    constexpr int kEntries = 2000;
    const auto burst = [&](const QString &name) {
        startup_log::overrideTargetsForTests({folder + QLatin1Char('/') + name});
        for (int i = 0; i < kEntries; ++i)
            startup_log::post(QStringLiteral("Burst"), QString::number(i));
    };

    // An installer takes over: the app flushes, then the host ends the process at once.
    EXPECT_EXIT(
        {
            burst(QStringLiteral("flushed.log"));
            startup_log::flush(10s);
            exit_deadline::endNow(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The window closed: the host waits for the pool, then ends the process.
    EXPECT_EXIT(
        {
            burst(QStringLiteral("closed.log"));
            exit_deadline::waitForPool(10s);
            exit_deadline::endNow(0);
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv("VELTARO_TEST_EXIT_LOG_DIR");

    for (const char *name : {"flushed.log", "closed.log"})
        EXPECT_EQ(burstNumbers(QString::fromUtf8(readAll(dir.filePath(QLatin1String(name))))), upTo(kEntries)) << name;
}
