#include "services/app_install_paths.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString join(const QString &dir, const QString &rel)
{
    return QDir::toNativeSeparators(dir + QLatin1Char('/') + rel);
}

void makeExecutable(const QString &path)
{
    writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// Fixes the lookup mode for one test, whatever the build or the environment says.
struct LookupMode {
    explicit LookupMode(bool development) : previous(AppInstallPaths::developmentLookupOverrideForTests())
    {
        AppInstallPaths::setDevelopmentLookupOverride(development);
    }
    ~LookupMode() { AppInstallPaths::setDevelopmentLookupOverride(previous); }
    std::optional<bool> previous;
};

// The runtime's and npm's file names, and a PATH with blanks, a relative entry and a repeat.
#ifdef Q_OS_WIN
const QString kNode = QStringLiteral("node.exe");
const QString kNpm = QStringLiteral("npm.cmd");
const char kToolsDir[] = "C:\\tools";
// The repeat is written with the other separator and must still fold into the first.
const QByteArray kPathWithBlanksRelativeAndRepeat = " C:\\tools ; ;rel;C:/tools";
#else
const QString kNode = QStringLiteral("node");
const QString kNpm = QStringLiteral("npm");
const char kToolsDir[] = "/usr/bin";
const QByteArray kPathWithBlanksRelativeAndRepeat = " /usr/bin : :rel:/usr/bin";
#endif

// Points the machine-wide Node places at `dir` where they come from the environment (Windows),
// so a Node installed on this machine cannot answer for the test's own.
struct MachineNodeIn {
    explicit MachineNodeIn(const QString &dir)
        : programFiles("ProgramFiles", QDir::toNativeSeparators(dir).toUtf8()),
          programFilesX86("ProgramFiles(x86)", QDir::toNativeSeparators(dir).toUtf8()),
          localAppData("LOCALAPPDATA", QDir::toNativeSeparators(dir).toUtf8())
    {
    }
    ScopedEnv programFiles, programFilesX86, localAppData;
};

struct ExeOverride {
    explicit ExeOverride(const QString &dir) { AppInstallPaths::setExecutableDirectoryOverride(dir); }
    ~ExeOverride() { AppInstallPaths::setExecutableDirectoryOverride(QString()); }
};

} // namespace

TEST(AppInstallPathsTest, FirstFourFollowTheCheckoutRule)
{
    struct Case {
        bool preferCurrent;
        QStringList expected;
    };
    const QString c = QStringLiteral("/w/src");
    const QString e = QStringLiteral("/opt/app/bin");
    const Case cases[] = {
        {false, {join(e, "agent"), join(c, "agent"), join(e, "../agent"), join(c, "../agent")}},
        {true, {join(c, "agent"), join(c, "../agent"), join(e, "agent"), join(e, "../agent")}},
    };
    for (const Case &tc : cases) {
        const QStringList list = AppInstallPaths::prioritizeAgentDirectoryPaths(c, e, tc.preferCurrent);
        ASSERT_GE(list.size(), 4);
        EXPECT_EQ(list.mid(0, 4), tc.expected) << "preferCurrent=" << tc.preferCurrent;
    }
}

TEST(AppInstallPathsTest, AncestorsStopAtTwelveOrTheRootAndNothingRepeats)
{
    // 20 levels deep: only the nearest 12 ancestors of each start folder are listed.
    QString deep;
    for (int i = 0; i < 20; ++i)
        deep += QStringLiteral("/d%1").arg(i);
    struct Case {
        QString current;
        QString executable;
        int expectedSize;
    };
    const Case cases[] = {
        // Same folder twice: 2 distinct fixed entries, then 12 ancestors of which the first repeats.
        {deep, deep, 2 + 11},
        // Shallow folders end at the root: /a/agent (already listed), then /agent.
        {QStringLiteral("/a"), QStringLiteral("/a"), 2 + 1},
        // 4 fixed; /x gives /x/agent (listed) and /agent; the deep folder 12, the first listed.
        {deep, QStringLiteral("/x"), 4 + 1 + 11},
    };
    for (const Case &tc : cases) {
        const QStringList list = AppInstallPaths::prioritizeAgentDirectoryPaths(tc.current, tc.executable, false);
        EXPECT_EQ(QSet<QString>(list.begin(), list.end()).size(), list.size()) << list.join(u'\n').toStdString();
        EXPECT_EQ(list.size(), tc.expectedSize) << list.join(u'\n').toStdString();
        for (const QString &entry : list)
            EXPECT_TRUE(QDir::isAbsolutePath(entry)) << entry.toStdString();
    }
    const QStringList list = AppInstallPaths::prioritizeAgentDirectoryPaths(deep, QStringLiteral("/x"), false);
    EXPECT_TRUE(list.contains(QDir::toNativeSeparators(deep + "/agent")));
    EXPECT_EQ(list.last(), QDir::toNativeSeparators(QStringLiteral("/d0/d1/d2/d3/d4/d5/d6/d7/d8/agent")));
    EXPECT_FALSE(list.contains(QDir::toNativeSeparators(QStringLiteral("/d0/d1/d2/d3/d4/d5/d6/d7/agent"))));
}

TEST(AppInstallPathsTest, RelativeFoldersAreMadeAbsoluteWithoutFoldingDots)
{
    QTemporaryDir work;
    ScopedCwd cwd(work.path());
    const QStringList list = AppInstallPaths::prioritizeAgentDirectoryPaths(QStringLiteral("rel"), QStringLiteral("/opt/e"), false);
    EXPECT_EQ(list.at(1), join(QDir::currentPath(), "rel/agent"));
    EXPECT_EQ(list.at(3), join(QDir::currentPath(), "rel/../agent"));
}

TEST(AppInstallPathsTest, FindsTheFirstAgentRootInCandidateOrder)
{
    LookupMode mode(true);
    QTemporaryDir scratch;
    const QDir root(beyondAgentWalk(scratch.path()));
    const QString exeDir = root.filePath("install/bin");
    const QString work = root.filePath("work");
    QDir().mkpath(exeDir);
    QDir().mkpath(work);
    ScopedCwd cwd(work);
    ExeOverride exe(exeDir);

    EXPECT_FALSE(runTask(AppInstallPaths::findBundledAgentDirectory()).has_value());

    // An empty folder named agent is not a root; a folder with any one marker is.
    QDir().mkpath(join(exeDir, "agent"));
    writeFile(join(root.filePath("install"), "agent/run.cjs"), "");
    EXPECT_EQ(runTask(AppInstallPaths::findBundledAgentDirectory()), join(exeDir, "../agent"));

    writeFile(join(exeDir, "agent/package.json"), "{}");
    EXPECT_EQ(runTask(AppInstallPaths::findBundledAgentDirectory()), join(exeDir, "agent"));
}

TEST(AppInstallPathsTest, DevelopmentCheckoutPrefersTheCurrentFolder)
{
    LookupMode mode(true);
    QTemporaryDir root;
    const QString exeDir = root.filePath("bin");
    const QString checkout = root.filePath("checkout");
    writeFile(join(exeDir, "agent/src/index.js"), "");
    writeFile(join(checkout, "agent/src/index.js"), "");
    ScopedCwd cwd(checkout);
    ExeOverride exe(exeDir);

    EXPECT_EQ(AppInstallPaths::findBundledAgentDirectorySync(), join(exeDir, "agent"));
    writeFile(join(checkout, "CMakeLists.txt"), "project(x)\n");
    EXPECT_TRUE(AppInstallPaths::shouldPreferCurrentDirectory(checkout));
    EXPECT_EQ(AppInstallPaths::findBundledAgentDirectorySync(), join(QDir::currentPath(), "agent"));
    EXPECT_EQ(AppInstallPaths::agentDirectoryCandidates().first().path(),
              QDir(join(QDir::currentPath(), "agent")).path());
}

TEST(AppInstallPathsTest, RegOutputParsing)
{
    ScopedEnv systemRoot("SystemRoot", "C:\\Windows");
    ScopedEnv lowerOnlyUpper("MIXEDCASE", "D:\\Mixed");
    ScopedEnv unknown("VELTARO_UNSET_NAME");
    struct Case {
        const char *name;
        QString output;
        QStringList expected;
    };
    const Case cases[] = {
        {"plain value, CRLF lines",
         QStringLiteral("\r\nHKEY_CURRENT_USER\\Environment\r\n    Path    REG_SZ    C:\\a;C:\\b\r\n\r\n"),
         {"C:\\a", "C:\\b"}},
        {"expand type with references",
         QStringLiteral("HKEY_LOCAL_MACHINE\\...\n    Path    REG_EXPAND_SZ    %SystemRoot%\\system32;%SystemRoot%\n"),
         {"C:\\Windows\\system32", "C:\\Windows"}},
        {"name looked up in upper case, unknown left literal",
         QStringLiteral("    Path    REG_EXPAND_SZ    %mixedCase%\\x;%VELTARO_UNSET_NAME%\\y"),
         {"D:\\Mixed\\x", "%VELTARO_UNSET_NAME%\\y"}},
        {"blank parts dropped, parts trimmed",
         QStringLiteral("    Path    REG_SZ    ;  C:\\a  ;;C:\\b;  \n"), {"C:\\a", "C:\\b"}},
        {"first matching line wins",
         QStringLiteral("    Path    REG_SZ    C:\\first\n    Path    REG_SZ    C:\\second\n"), {"C:\\first"}},
        {"name is case-sensitive", QStringLiteral("    PATH    REG_SZ    C:\\a\n"), {}},
        {"other value types are not paths", QStringLiteral("    Path    REG_DWORD    0x1\n"), {}},
        {"a type name without its underscore is no type", QStringLiteral("    Path    REGSZ    C:\\a\n"), {}},
        {"error text", QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\n"), {}},
        {"empty", QString(), {}},
    };
    for (const Case &tc : cases)
        EXPECT_EQ(AppInstallPaths::_parsePathValueFromRegStdout(tc.output), tc.expected) << tc.name;
}

TEST(AppInstallPathsTest, PercentExpansionLeavesStrayPercentSigns)
{
    ScopedEnv a("VELTARO_A", "1");
    EXPECT_EQ(AppInstallPaths::_expandWindowsPercents(QStringLiteral("%VELTARO_A%%VELTARO_A%")), QStringLiteral("11"));
    EXPECT_EQ(AppInstallPaths::_expandWindowsPercents(QStringLiteral("50% of %VELTARO_A%")), QStringLiteral("50% of %VELTARO_A%"));
    EXPECT_EQ(AppInstallPaths::_expandWindowsPercents(QStringLiteral("100%")), QStringLiteral("100%"));
}

TEST(AppInstallPathsTest, EffectivePathIsTheProcessPathMadeAbsolute)
{
    QTemporaryDir work;
    ScopedCwd cwd(work.path());
    ScopedEnv path("PATH", kPathWithBlanksRelativeAndRepeat);
    const QStringList dirs = runTask(AppInstallPaths::windowsEffectivePathDirectories());
    const QStringList expected{QString::fromLatin1(kToolsDir), join(QDir::currentPath(), "rel")};
    EXPECT_EQ(dirs.mid(0, 2), expected) << dirs.join(u'\n').toStdString();
#ifdef Q_OS_WIN
    // The machine's registry value follows; it always names the system folder.
    const QString system = QDir::toNativeSeparators(qEnvironmentVariable("SystemRoot") + QStringLiteral("/system32"));
    EXPECT_TRUE(dirs.contains(system, Qt::CaseInsensitive)) << dirs.join(u'\n').toStdString();
    EXPECT_EQ(QSet<QString>(dirs.begin(), dirs.end()).size(), dirs.size()) << dirs.join(u'\n').toStdString();
#else
    EXPECT_EQ(dirs, expected);
#endif
}

TEST(AppInstallPathsTest, NodeAndNpmAreFoundOnlyAsRunnableFilesOnThePath)
{
    LookupMode mode(true);
    QTemporaryDir dirs;
    MachineNodeIn noMachineNode(dirs.filePath("machine"));
    const QString notRunnable = dirs.filePath("a");
    const QString runnable = dirs.filePath("b");
    // Not runnable: without the execute bit, and on Windows without the .exe name.
    writeFile(join(notRunnable, "node"), "not executable");
    makeExecutable(join(runnable, kNode));
    QDir().mkpath(join(dirs.filePath("c"), kNode)); // a folder of that name is no runtime
    // Windows adds the registry's search path, which may hold a Node installed on this machine.
    const auto noneOfOurs = [&](const std::optional<QString> &found) {
#ifdef Q_OS_WIN
        return !found || !found->startsWith(QDir::toNativeSeparators(dirs.path()), Qt::CaseInsensitive);
#else
        return !found.has_value();
#endif
    };
    const QString sep(QDir::listSeparator());

    {
        ScopedEnv path("PATH", (dirs.filePath("c") + sep + notRunnable + sep + runnable).toUtf8());
        EXPECT_EQ(AppInstallPaths::resolveWindowsNodeExecutable(), join(runnable, kNode));
        EXPECT_EQ(AppInstallPaths::resolveSystemNodeExecutable(), join(runnable, kNode));
        EXPECT_FALSE(AppInstallPaths::resolveWindowsNpmCmd().has_value());
#ifdef Q_OS_WIN
        // Node's Windows install also ships an extensionless npm shell script; only npm.cmd runs.
        writeFile(join(runnable, "npm"), "#!/bin/sh\n");
        EXPECT_FALSE(AppInstallPaths::resolveWindowsNpmCmd().has_value());
#endif
        makeExecutable(join(runnable, kNpm));
        EXPECT_EQ(AppInstallPaths::resolveWindowsNpmCmd(), join(runnable, kNpm));
    }
    {
        ScopedEnv path("PATH", notRunnable.toUtf8());
        EXPECT_TRUE(noneOfOurs(AppInstallPaths::resolveWindowsNodeExecutable()));
    }
    {
        ScopedEnv path("PATH", "");
        EXPECT_TRUE(noneOfOurs(AppInstallPaths::resolveWindowsNodeExecutable()));
        EXPECT_TRUE(noneOfOurs(AppInstallPaths::resolveWindowsNpmCmd()));
    }
}

// A released build runs only what its install folder and the machine-wide Node locations hold:
// a checkout in the working folder, an agent further up and a node planted on the user's search
// path are all ignored.
TEST(AppInstallPathsTest, ReleasedBuildIgnoresTheCheckoutTheWalkUpAndTheSearchPath)
{
    QTemporaryDir root;
    const QString exeDir = root.filePath("install/bin");
    const QString checkout = root.filePath("checkout/sub");
    QDir().mkpath(exeDir);
    writeFile(join(checkout, "CMakeLists.txt"), "project(x)\n");
    writeFile(join(checkout, "agent/src/index.js"), "");
    writeFile(join(root.filePath("checkout"), "agent/package.json"), "{}");
    writeFile(join(root.path(), "agent/package.json"), "{}");
    const QString planted = root.filePath("planted");
    makeExecutable(join(planted, kNode));
    const QString machine = root.filePath("machine");
    MachineNodeIn machineNode(machine);
    ScopedCwd cwd(checkout);
    ExeOverride exe(exeDir);
    ScopedEnv path("PATH", planted.toUtf8());

    {
        LookupMode mode(false);
        EXPECT_EQ(AppInstallPaths::agentDirectoryCandidatePaths(),
                  QStringList({join(exeDir, "agent"), QDir::toNativeSeparators(root.filePath("install/agent"))}));
        EXPECT_FALSE(AppInstallPaths::findBundledAgentDirectorySync().has_value());
        writeFile(join(root.filePath("install"), "agent/package.json"), "{}");
        EXPECT_EQ(AppInstallPaths::findBundledAgentDirectorySync(), QDir::toNativeSeparators(root.filePath("install/agent")));

        const std::optional<QString> node = AppInstallPaths::resolveSystemNodeExecutable();
        EXPECT_NE(node, join(planted, kNode));
        if (node)
            EXPECT_TRUE(AppInstallPaths::machineNodeDirectories().contains(QDir::toNativeSeparators(QFileInfo(*node).absolutePath())))
                << node->toStdString();
        // %ProgramFiles% is the user's to set: a runtime put where it points is not the machine's.
        makeExecutable(join(machine, QStringLiteral("nodejs/") + kNode));
        EXPECT_NE(AppInstallPaths::resolveSystemNodeExecutable(), join(machine, QStringLiteral("nodejs/") + kNode));
        EXPECT_FALSE(AppInstallPaths::machineNodeDirectories().contains(join(machine, "nodejs")));
        QFile::remove(join(machine, QStringLiteral("nodejs/") + kNode));
    }
    {
        LookupMode mode(true);
        EXPECT_EQ(AppInstallPaths::findBundledAgentDirectorySync(), join(QDir::currentPath(), "agent"));
        EXPECT_EQ(AppInstallPaths::resolveSystemNodeExecutable(), join(planted, kNode));
    }
}

// Whether the environment may widen the lookup: never in a build that ignores the switches, whatever
// the variable says; otherwise "1" and "0" decide and anything else leaves the build's default.
TEST(AppInstallPathsTest, TheEnvironmentDecidesTheLookupOnlyInBuildsWithTheSwitches)
{
    struct Case {
        bool switches;
        bool onByDefault;
        QByteArray value;
        bool expected;
    };
    const Case cases[] = {
        {false, false, "1", false}, {false, false, " 1 ", false}, {false, true, "", false}, {false, false, "", false},
        {true, false, "1", true},   {true, false, " 1\n", true},  {true, true, "0", false}, {true, false, "", false},
        {true, true, "", true},     {true, true, "yes", true},    {true, false, "yes", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppInstallPaths::developmentLookupFor(c.switches, c.onByDefault, c.value), c.expected)
            << "switches=" << c.switches << " default=" << c.onByDefault << " value='" << c.value.toStdString() << "'";
}
