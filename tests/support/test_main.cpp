#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "services/app_install_paths.h"
#include "support/test_helpers.h"
#include "utils/startup_log.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tests run agents from this checkout and Node from the search path, as a development
    // build may; the released lookup is checked by tests that fix the mode themselves. Fixed in
    // this process, so that it holds too in a build that ignores the environment's switch (the
    // Windows one, which also makes the installer); the variable is for the programs tests start.
    AppInstallPaths::setDevelopmentLookupOverride(qgetenv("VELTARO_DEV_AGENT_LOOKUP").trimmed() != "0");
    if (qEnvironmentVariableIsEmpty("VELTARO_DEV_AGENT_LOOKUP"))
        qputenv("VELTARO_DEV_AGENT_LOOKUP", "1");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvex"));
    QCoreApplication::setApplicationName(QStringLiteral("VeltaroTests"));
    // Entries that code under test writes go to a scratch file, not to the log beside the build.
    QTemporaryDir scratch;
    setScratchStartupLog(scratch.filePath(QStringLiteral("startup.log")));
    startup_log::overrideTargetsForTests({scratchStartupLog()});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
