#include "support/test_helpers.h"
#include "utils/startup_log.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

    const QStringList lines = QString::fromUtf8(readAll(target)).split('\n');
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression line(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.(\d{3}|\d{6})\] \[Startup\] main\(\) begin$)");
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("] [UiError] bad"));
    EXPECT_EQ(lines[2], "trace line");
    EXPECT_EQ(lines[3], "");
}
