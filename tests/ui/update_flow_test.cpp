// The update flow as a user meets it: a normal release is prepared without a word, a forced one
// opens the update dialog over whatever screen is showing and cannot be dismissed; "立即更新"
// downloads, starts the installer, stops the agent and ends the app with code 0.

#include "components/update_dialog.h"
#include "dialog_test_support.h"
#include "my_app.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "services/update_service.h"
#include "support/fake_engine_host.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "support/update_server_sim.h"
#include "utils/error_hooks.h"
#include "utils/navigator.h"
#include "utils/ant_theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray recordingInstaller()
{
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
}

// Finds the dialog among the application's top-level windows. Hidden ones are passed over, so a
// dialog that was dismissed but not yet deleted does not count as open.
UpdateDialog *openUpdateDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<UpdateDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Compares the whole label text, not a part of it. isVisibleTo(root) leaves out labels hidden
// inside the dialog, so text belonging to another phase is not taken for text on show.
bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && label->text() == text)
            return true;
    return false;
}

// Joins a real UpdateService, talking to a simulated update server, with a MyApp on a fake engine
// host. SetUp() builds the service only; each test first arranges the server's release and faults
// where it needs to, then calls start(). The service and the host are declared before m_app, which
// holds pointers to them, so they outlive it.
class UpdateFlowTest : public SuiteWithStandIn<UpdateFlowTest, UpdateServerSim> {
public:
    static QStringList standInArguments() { return {QStringLiteral("--release"), QStringLiteral("1.2.0")}; }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_sim);
        // The simulator is not created here, so each test first resets it instead of relying on
        // the state it finds.
        s_sim->control("POST", QStringLiteral("reset"));
        PreferencesStore::setInstanceFileForTests(QDir(m_dir.path()).filePath(QStringLiteral("prefs.json")));
        runTask(StorageService::resetInstance(m_dir.path()).initialize());

        UpdateServiceOptions service;
        service.manifestUrls = {s_sim->manifestUrl()};
        service.supportFolder = m_dir.filePath(QStringLiteral("support"));
        service.tempFolder = m_temp.path();
        // Fixed, so that the server's 1.2.0 counts as newer whatever version is being built.
        service.currentVersion = [] { return QStringLiteral("1.1.16"); };
        service.trace = [](const QString &) {};
        service.timeouts = {std::chrono::seconds(3), std::nullopt, std::chrono::seconds(3)};
        m_service = std::make_unique<UpdateService>(service);
    }
    void TearDown() override
    {
        // done() is used because a forced dialog stays open on close() and on reject(). It has to
        // go before the app does, since its parent is the app's window.
        if (UpdateDialog *dialog = openUpdateDialog())
            dialog->done(QDialog::Rejected);
        flushDeletes();
        m_app.reset();
        StorageService::resetInstance();
    }

    // Builds and shows the app with the update flow wired to the test's service, and returns it.
    // Texts the flow prints are collected in m_printed, in order, for the tests to compare.
    MyApp &start()
    {
        UpdateFlowOptions flow;
        flow.service = m_service.get();
        // Long enough that no periodic check falls into a test; the tests run each tick themselves
        // through _runUpdateCheck().
        flow.interval = std::chrono::hours(1);
        flow.print = [this](const QString &line) { m_printed << line; };
        // A short delay keeps the wait for the app's end brief, yet leaves a pause after the
        // installer has started.
        flow.dialog.exitDelay = std::chrono::milliseconds(50);
        // Runs just before the app ends. The fake host still reports -1 as long as no exit code
        // was given, so the flag becomes true only if this hook ran, and ran before the exit.
        flow.dialog.beforeExit = [this]() -> QCoro::Task<void> {
            m_agentStoppedBeforeExit = m_host.exitCode() == -1;
            co_return;
        };
        MyAppOptions options;
        options.agent.port = 1; // never reached here
        options.updateFlow = flow;
        m_app = std::make_unique<MyApp>(&m_host, options);
        m_app->resize(1000, 700);
        m_app->show();
        QCoreApplication::processEvents();
        return *m_app;
    }

    QTemporaryDir m_home;
    // Must follow m_home, whose path its initialiser reads. HOME points into the temporary folder
    // while the fixture lives, which keeps the real home folder out of the tests.
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_dir;
    QTemporaryDir m_temp;
    FakeEngineHost m_host;
    std::unique_ptr<UpdateService> m_service;
    std::unique_ptr<MyApp> m_app;
    QStringList m_printed;
    bool m_agentStoppedBeforeExit = false;
};

} // namespace

TEST_F(UpdateFlowTest, ANormalReleaseIsPreparedSilentlyAndOnlyOnce)
{
    MyApp &app = start();
    // The app's own first check waits for a next-frame callback, and the fake host runs those only
    // when told to. No tick is called by hand before the first two lines are expected.
    m_host.runNextFrameCallbacks();
    ASSERT_TRUE(waitUntil([&] { return m_printed.size() == 2; }, 15000)) << m_printed.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_printed, QStringList({QStringLiteral("[Update] 发现新版本: 1.2.0"),
                                      QStringLiteral("[Update] 普通更新已在后台下载完成，将在下次启动时自动安装")}));
    EXPECT_EQ(openUpdateDialog(), nullptr);

    // The next tick finds the prepared installer.
    runTask(app.updateFlow()->_runUpdateCheck());
    // The second tick prints the same two lines again, making four, but the download count stays
    // at one because the installer is already there.
    EXPECT_EQ(m_printed.size(), 4);
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 1);

    // A failed download says so and is tried again at the next tick.
    s_sim->control("POST", QStringLiteral("reset"));
    s_sim->publish(QStringLiteral("1.3.0"), "broken");
    // The fault is used up by one request, so the first tick below meets the 404 and the second
    // one gets the file.
    s_sim->addFault(Json{{"pathPrefix", "/downloads/"}, {"status", 404}, {"times", 1}});
    runTask(app.updateFlow()->_runUpdateCheck());
    EXPECT_EQ(m_printed.last(), QStringLiteral("[Update] 普通更新后台下载失败，本次先跳过"));
    runTask(app.updateFlow()->_runUpdateCheck());
    EXPECT_EQ(m_printed.last(), QStringLiteral("[Update] 普通更新已在后台下载完成，将在下次启动时自动安装"));
}

// A release given up after its installer failed too often is no download failure: the ticks say
// so once and then nothing, until a newer release.
TEST_F(UpdateFlowTest, ASkippedReleaseIsNoFailureAtEveryTick)
{
    // Written before the app starts, as if earlier runs had already given up on 1.2.0.
    writeFile(m_service->installAttemptPath(), R"({"version": "1.2.0", "starts": 4, "skipped": true})");
    MyApp &app = start();
    for (int tick = 0; tick < 3; ++tick)
        runTask(app.updateFlow()->_runUpdateCheck());
    // Three ticks give four lines: the first tick prints the find and the skip notice, the second
    // and third only the find.
    EXPECT_EQ(m_printed, QStringList({QStringLiteral("[Update] 发现新版本: 1.2.0"),
                                      QStringLiteral("[Update] 该版本多次安装未成功，已跳过，等待更新的版本: 1.2.0"),
                                      QStringLiteral("[Update] 发现新版本: 1.2.0"), QStringLiteral("[Update] 发现新版本: 1.2.0")}));
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 0);

    // The record names 1.2.0, so it must not hold back 1.3.0.
    s_sim->publish(QStringLiteral("1.3.0"), recordingInstaller());
    runTask(app.updateFlow()->_runUpdateCheck());
    EXPECT_EQ(m_printed.last(), QStringLiteral("[Update] 普通更新已在后台下载完成，将在下次启动时自动安装"));
}

TEST_F(UpdateFlowTest, OverlappingTicksDownloadOnce)
{
    // Sending 16384 bytes at a time with 40 ms between them keeps the download running long enough
    // for another tick to fall into it.
    s_sim->addFault(Json{{"pathPrefix", "/downloads/"}, {"trickle", Json{{"chunkBytes", 16384}, {"delayMs", 40}}}});
    MyApp &app = start();
    UpdateFlow *flow = app.updateFlow();
    // Started detached because runTask() would wait for the check to end, and the second tick has
    // to come while this one is under way.
    startDetached(flow->_runUpdateCheck());
    ASSERT_TRUE(waitUntil([&] { return s_sim->requestCount(QStringLiteral("/downloads/")) == 1; }, 10000));
    EXPECT_TRUE(flow->isCheckRunning());
    runTask(flow->_runUpdateCheck()); // a tick while the download runs: nothing
    ASSERT_TRUE(waitUntil([&] { return !flow->isCheckRunning(); }, 20000));
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 1);
    // The overlapping tick must stop before it asks the server anything, so this count stays at
    // one as well as the download count.
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/desktop/")), 1);
}

TEST_F(UpdateFlowTest, AForcedReleaseCannotBeDismissedAndEndsTheAppAfterTheInstallerStarts)
{
    s_sim->publish(QStringLiteral("1.2.0"), recordingInstaller(), true);
    // The script is 41 bytes, so chunks of 8 make six pieces with 30 ms between them. That leaves
    // partial states such as 8 of 41 bytes, shown as 20%, for the progress check below to see.
    s_sim->addFault(Json{{"pathPrefix", "/downloads/"}, {"trickle", Json{{"chunkBytes", 8}, {"delayMs", 30}}}});
    MyApp &app = start();
    m_host.runNextFrameCallbacks();
    ASSERT_TRUE(waitUntil([] { return openUpdateDialog() != nullptr; }, 15000));
    UpdateDialog *dialog = openUpdateDialog();
    EXPECT_TRUE(app.updateFlow()->isDialogShowing());
    // The dialog hangs on the window, not on the page showing at that moment, so a change of
    // screen does not take it away.
    EXPECT_EQ(dialog->parentWidget(), app.window());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("发现新版本"));
    EXPECT_TRUE(showsText(dialog, QStringLiteral("本次为重要更新，需完成更新后才能继续使用。")));
    EXPECT_TRUE(showsText(dialog, QStringLiteral("1.2.0")));
    EXPECT_EQ(findAccessible(dialog, QAccessible::Button, QStringLiteral("稍后再说")), nullptr);

    // Escape and closing do nothing; further ticks do not open a second dialog.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    QCoreApplication::processEvents();
    ASSERT_EQ(openUpdateDialog(), dialog);
    runTask(app.updateFlow()->_runUpdateCheck());
    // With the dialog up, a tick returns without asking the server again: still the one request
    // from the first check.
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/desktop/")), 1);

    ASSERT_TRUE(pressButton(dialog, QStringLiteral("立即更新")));
    // The phase changes within the button press itself, with no wait in between.
    EXPECT_EQ(dialog->phase(), _UpdatePhase::downloading);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("正在下载..."));
    // The bar moves with the bytes: some value strictly between 0 % and 100 % shows on the way.
    bool sawMiddle = false;
    // Polled while events run. The dialog is looked up anew on each round, and the wait ends if it
    // has gone, so its progress is read only while it is open.
    ASSERT_TRUE(waitUntil([&] {
        if (!openUpdateDialog())
            return true;
        const double p = dialog->progress();
        if (p > 0 && p < 1 && dialog->phase() == _UpdatePhase::downloading) {
            sawMiddle = true;
            // The label must round as the test does: a progress of 0.195 gives 20%.
            EXPECT_TRUE(showsText(dialog, QString::number(int(std::lround(p * 100))) + QLatin1Char('%')));
        }
        return dialog->phase() == _UpdatePhase::done;
    }, 20000));
    EXPECT_TRUE(sawMiddle);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("更新完成"));
    EXPECT_TRUE(showsText(dialog, QStringLiteral("更新已安装，请重新启动应用。")));
    // The app only waits to end now: no button to press, and the dialog does not go away.
    EXPECT_TRUE(dialog->isExiting());
    for (const char *name : {"确定", "重试", "立即更新", "稍后再说"})
        EXPECT_EQ(findAccessible(dialog, QAccessible::Button, QString::fromUtf8(name)), nullptr) << name;
    // Escape, reject() and close() are separate ways out of a QDialog, so the finished phase is
    // tried with Escape and a direct reject() too.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(openUpdateDialog(), dialog);

    // The exit code comes only after the exit delay, and it must be 0, not the host's initial -1.
    ASSERT_TRUE(waitUntil([&] { return m_host.exitCode() == 0; }, 5000));
    EXPECT_TRUE(m_agentStoppedBeforeExit);
    const QString args = m_temp.filePath(QStringLiteral("Tavrel-1.2.0-windows.exe.args"));
    // The installer is a process of its own, and the shell creates the file before printf fills
    // it. Waiting for a size above zero avoids reading it while it is still empty.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(args).size() > 0; }, 10000));
    // The script ends each argument with a newline, so the split leaves an empty last part, which
    // is skipped.
    EXPECT_EQ(QString::fromUtf8(readAll(args)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              UpdateService::installerSwitches());
}

TEST_F(UpdateFlowTest, AFailedForcedDownloadOffersOnlyRetry)
{
    s_sim->publish(QStringLiteral("1.2.0"), recordingInstaller(), true);
    // Only the first download is broken off; the fault does not outlast it.
    s_sim->addFault(Json{{"pathPrefix", "/downloads/"}, {"cut", 3}, {"times", 1}});
    MyApp &app = start();
    startDetached(app.updateFlow()->_runUpdateCheck());
    ASSERT_TRUE(waitUntil([] { return openUpdateDialog() != nullptr; }, 15000));
    UpdateDialog *dialog = openUpdateDialog();
    ASSERT_TRUE(pressButton(dialog, QStringLiteral("立即更新")));
    ASSERT_TRUE(waitUntil([&] { return dialog->phase() == _UpdatePhase::done; }, 15000));
    EXPECT_TRUE(showsText(dialog, QStringLiteral("下载失败，请检查网络后重试。")));
    // An "确定" button would let the user leave a forced update without installing it.
    EXPECT_EQ(findAccessible(dialog, QAccessible::Button, QStringLiteral("确定")), nullptr);
    ASSERT_TRUE(pressButton(dialog, QStringLiteral("重试")));
    // "重试" leads back to the prompt and does not start a download by itself.
    EXPECT_EQ(dialog->phase(), _UpdatePhase::prompt);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("发现新版本"));
    // The failed download must not end the app: -1 means that no exit was asked for.
    EXPECT_EQ(m_host.exitCode(), -1);
}

// "重试" after a download that failed its digest check downloads again: the user asked.
TEST_F(UpdateFlowTest, RetryAfterACorruptDownloadDownloadsAgainAndInstalls)
{
    s_sim->publish(QStringLiteral("1.2.0"), recordingInstaller(), true);
    // The first download arrives complete but altered, so it is the digest check that fails and
    // not the transfer.
    s_sim->addFault(Json{{"pathPrefix", "/downloads/"}, {"corrupt", true}, {"times", 1}});
    MyApp &app = start();
    startDetached(app.updateFlow()->_runUpdateCheck());
    ASSERT_TRUE(waitUntil([] { return openUpdateDialog() != nullptr; }, 15000));
    UpdateDialog *dialog = openUpdateDialog();
    ASSERT_TRUE(pressButton(dialog, QStringLiteral("立即更新")));
    ASSERT_TRUE(waitUntil([&] { return dialog->phase() == _UpdatePhase::done; }, 15000));
    EXPECT_TRUE(showsText(dialog, QStringLiteral("下载失败，请检查网络后重试。")));
    // One request so far: the flow does not fetch the file again by itself, which makes the second
    // one below the user's doing.
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 1);

    ASSERT_TRUE(pressButton(dialog, QStringLiteral("重试")));
    // Two presses are needed, since "重试" only brings the prompt back.
    ASSERT_TRUE(pressButton(dialog, QStringLiteral("立即更新")));
    ASSERT_TRUE(waitUntil([&] { return m_host.exitCode() == 0; }, 15000));
    EXPECT_EQ(s_sim->requestCount(QStringLiteral("/downloads/")), 2);
    // The error of the first attempt must be cleared by the second and not linger beside a
    // success.
    EXPECT_FALSE(dialog->error().has_value());
    const QString args = m_temp.filePath(QStringLiteral("Tavrel-1.2.0-windows.exe.args"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(args).size() > 0; }, 10000));
}

// Notes of any length open the dialog at once, cut where the dialog has no room left.
TEST_F(UpdateFlowTest, LongNotesAreCutBeforeTheyReachTheLabel)
{
    MyApp &app = start();
    EXPECT_EQ(UpdateDialog::displayedNotes(QStringLiteral("修复已知问题。")), QStringLiteral("修复已知问题。"));
    // 4 << 20 is 4,194,304 characters, far beyond what a label can lay out quickly.
    const QString huge(4 << 20, QLatin1Char('x'));
    const QString cut = UpdateDialog::displayedNotes(huge);
    // The extra character is the ellipsis, which is added after the cut and not counted in the
    // limit.
    EXPECT_EQ(cut.size(), UpdateDialog::kMaxNotesCharacters + 1);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
    QString lines;
    for (int i = 0; i < 1000; ++i)
        lines += QStringLiteral("第 %1 行\n").arg(i);
    // The lines kept are separated by newlines, so there is one newline fewer than there are
    // lines.
    EXPECT_EQ(UpdateDialog::displayedNotes(lines).count(QLatin1Char('\n')), UpdateDialog::kMaxNotesLines - 1);
    // A character outside the basic plane is never split.
    const QString emoji = QString(UpdateDialog::kMaxNotesCharacters - 1, QLatin1Char('a')) + QStringLiteral("😀😀");
    // Each emoji takes two UTF-16 units. After kMaxNotesCharacters - 1 letters, a plain cut at the
    // limit would fall between the halves of the first one. chopped(1) removes the ellipsis, so
    // back() is the last unit kept.
    EXPECT_FALSE(UpdateDialog::displayedNotes(emoji).chopped(1).back().isHighSurrogate());

    UpdateInfoModel manifest;
    manifest.version = QStringLiteral("1.2.0");
    manifest.notes = huge;
    UpdateDialogHooks hooks;
    hooks.service = m_service.get();
    QElapsedTimer clock;
    clock.start();
    auto *dialog = new UpdateDialog(app.navigator()->top(), manifest, hooks);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    QCoreApplication::processEvents();
    // The clock covers building the dialog, showing it and the first round of events, which is
    // where laying out the full text would cost its time.
    EXPECT_LT(clock.elapsed(), 1500);
    QLabel *notes = dialog->findChild<QLabel *>(QStringLiteral("updateNotes"));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->text(), cut);
    dialog->done(QDialog::Rejected);
    flushDeletes();
}

TEST_F(UpdateFlowTest, ANormalReleaseDialogCanBePutOff)
{
    MyApp &app = start();
    struct Case {
        const char *name;
        std::function<void(UpdateDialog *)> leave;
    };
    const Case cases[] = {
        {"稍后再说", [](UpdateDialog *d) { EXPECT_TRUE(pressButton(d, QStringLiteral("稍后再说"))); }},
        {"Escape", [](UpdateDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }},
    };
    UpdateInfoModel manifest;
    manifest.version = QStringLiteral("1.2.0");
    manifest.notes = QStringLiteral("修复已知问题。");
    for (const Case &c : cases) {
        DialogScript script;
        // Registered before the dialog is shown, because runTask() below returns only once the
        // dialog has ended. The script acts from inside that wait, as soon as the dialog is
        // visible.
        script.when([] { return openUpdateDialog() != nullptr; }, [&] {
            UpdateDialog *d = openUpdateDialog();
            EXPECT_TRUE(showsText(d, QStringLiteral("当前有新版本可用，是否立即更新？"))) << c.name;
            EXPECT_TRUE(showsText(d, QStringLiteral("修复已知问题。"))) << c.name;
            c.leave(d);
        });
        UpdateDialogHooks hooks;
        hooks.service = m_service.get();
        // Putting the update off makes the await give false, for the button and for Escape alike.
        EXPECT_FALSE(runTask(UpdateDialog::show(app.navigator()->top(), manifest, hooks))) << c.name;
        // Without this, a dialog that ended by itself would pass, as the checks inside the script
        // would never have run.
        EXPECT_TRUE(script.finished());
        flushDeletes();
    }
}

// Pictures of the dialog's first two stages in both themes, for people to look at.
TEST_F(UpdateFlowTest, DialogScreenshotsInBothThemes)
{
    MyApp &app = start();
    const QString dir = QStringLiteral(VELTARO_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    UpdateInfoModel manifest;
    manifest.version = QStringLiteral("1.2.0");
    manifest.notes = QStringLiteral("1. 开店流程支持 Lazada 新站点\n2. 修复连连开户偶发失败\n3. 提升上传稳定性");
    for (const ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        // Applied to the whole application before the dialog is built, so the dialog starts out in
        // the theme being pictured.
        AntTheme::apply(*qApp, mode);
        const QString theme = mode == ThemeModeType::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const bool force : {false, true}) {
            manifest.force = force;
            UpdateDialogHooks hooks;
            hooks.service = m_service.get();
            auto *dialog = new UpdateDialog(app.navigator()->top(), manifest, hooks);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            // The window has to be exposed first, so that the picture shows it in its final size
            // and layout.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            // Theme and kind are both in the name, so the four pictures do not overwrite one
            // another, for example update_dialog_forced_dark.png.
            const QString name = QStringLiteral("update_dialog_%1_%2.png").arg(force ? u"forced" : u"normal", theme);
            EXPECT_TRUE(dialog->grab().save(QDir(dir).filePath(name)));
            dialog->done(QDialog::Rejected);
            flushDeletes();
        }
    }
    // The theme belongs to the application and not to this test, so light is put back for the
    // tests that follow.
    AntTheme::apply(*qApp, ThemeModeType::light);
}
