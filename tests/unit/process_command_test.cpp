// Commands run off the UI thread (the registry, where.exe, taskkill on Windows) end by themselves
// or are ended at their limit: a hung tool never holds the thread that ran it for longer.
#include "platform/known_folders.h"
#include "platform/process_tools.h"
#include "support/test_helpers.h"
#include "support/test_processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::string shell() { return QDir::toNativeSeparators(platform::commandShell()).toStdString(); }

#ifdef Q_OS_WIN
const std::vector<std::string> kPrintAndExit3 = {"/c", "echo hi& exit 3"};
#else
const std::vector<std::string> kPrintAndExit3 = {"-c", "echo hi; exit 3"};
#endif

} // namespace

TEST(ProcessCommandTest, EndsOnItsOwnOrIsEndedAtTheLimit)
{
    const std::string holder = QDir::toNativeSeparators(test_processes::toolPath(QStringLiteral("port_holder"))).toStdString();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(holder))) << "tests/tools/port_holder must be built beside the tests";

    const auto done = process_tools::runCommand(shell(), kPrintAndExit3, 20s);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->exitCode, 3);
    EXPECT_NE(done->output.find("hi"), std::string::npos) << done->output;

    // A program that never ends on its own: no result, and the call comes back at its limit.
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(process_tools::runCommand(holder, {"idle", "0"}, 1500ms).has_value());
    EXPECT_LT(clock.elapsed(), 15000);

    EXPECT_FALSE(process_tools::runCommand(holder + "-missing", {}, 5s).has_value());
}

#ifndef Q_OS_WIN
// POSIX shells make the two cases below easy to set up; the Windows code takes the same paths.
TEST(ProcessCommandTest, AHungProgramIsKilledAndAGrandchildHoldingThePipeIsNotWaitedFor)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    const std::string script = "echo $$ >'" + pidFile.toStdString() + "'; exec sleep 1000";
    EXPECT_FALSE(process_tools::runCommand("/bin/sh", {"-c", script}, 500ms).has_value());
    const qint64 hung = readAll(pidFile).trimmed().toLongLong();
    ASSERT_GT(hung, 0);
    EXPECT_FALSE(test_processes::isRunning(hung)) << "the hung program was left running";

    // The shell ends at once; the sleep it left behind keeps the output pipe open.
    QElapsedTimer clock;
    clock.start();
    const auto result = process_tools::runCommand("/bin/sh", {"-c", "sleep 1000 & echo $!"}, 20s);
    ASSERT_TRUE(result.has_value());
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(result->exitCode, 0);
    test_processes::kill(QByteArray::fromStdString(result->output).trimmed().toLongLong());

    const auto flood = process_tools::runCommand("/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x"}, 20s);
    ASSERT_TRUE(flood.has_value());
    EXPECT_EQ(flood->output.size(), 1024u * 1024u);
}
#endif
