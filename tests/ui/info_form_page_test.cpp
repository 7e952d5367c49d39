// The materials form against the merchant-backend stand-in: what it loads, what it saves, the
// uploads with their limits, recognition, the busy states and the layout rules.

#include "components/ant_button.h"
#include "components/onboarding/section_card.h"
#include "components/toast.h"
#include "config/app_config.h"
#include "l10n/app_localizations.h"
#include "my_app.h"
#include "pages/info_form_page/form_widgets.h"
#include "pages/info_form_page/info_form_page.h"
#include "pages/info_form_page/upload_slot_card.h"
#include "pages/login_page/login_page.h"
#include "services/agent_profile_sync.h"
#include "services/device_login_service.h"
#include "services/merchant_service.h"
#include "services/preferences_store.h"
#include "providers/locale_provider.h"
#include "services/storage_service.h"
#include "support/merchant_backend_sim.h"
#include "support/posix_mode.h"
#include "support/signed_in_merchant.h"
#include "support/suite_stand_in.h"
#include "support/test_helpers.h"
#include "pages/wizard_page.h"
#include "utils/ant_theme.h"
#include "utils/navigator.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Drives the materials form, both as a page and as its bare controller, over HTTP against a
// simulated backend. A test first puts files and a record on the backend, then opens the form,
// runs its coroutines to the end with `runTask`, and compares what the form shows with what the
// backend holds. Files uploaded past the form have to be there before it loads, or it must be
// reloaded to see them. The backend process is shared by the suite, so each test begins by
// clearing planned faults and resetting the merchant. Outcomes are mostly read from the page's
// current toast, which gives an empty string when there is none.
QString toastText(QWidget *page)
{
    Toast *toast = Toast::current(page);
    return toast ? toast->message() : QString();
}

// Presses the button with `text` in the open modal dialog, once it shows.
void answerDialog(const QString &text)
{
    // Called before the task that opens the dialog, because that task then occupies the caller.
    // The zero timer fires once an event loop runs, which includes the dialog's own loop.
    QTimer::singleShot(0, [text] {
        QElapsedTimer timer;
        timer.start();
        std::function<void()> attempt;
        // The function reschedules itself after the outer lambda has returned, so it is held by a
        // shared pointer that it also captures.
        auto tryPress = std::make_shared<std::function<void()>>();
        *tryPress = [text, tryPress, timer]() mutable {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal) {
                for (QAbstractButton *button : modal->findChildren<QAbstractButton *>()) {
                    // A hidden button with the same text is passed over. After the first click the
                    // function returns without starting another timer, so one call answers one
                    // dialog.
                    if (button->text() == text && button->isVisible()) {
                        button->click();
                        return;
                    }
                }
            }
            // Tries every 20 ms for five seconds, then stops without reporting anything itself.
            if (timer.elapsed() < 5000)
                QTimer::singleShot(20, *tryPress);
        };
        (*tryPress)();
    });
}

} // namespace

// Gives each test its own home, working, document and agent folders, a signed-in session and a
// merchant in a known state. The helpers ending in the backend's data use a fresh MerchantService,
// so they read what was stored and not what the form remembers.
class InfoFormPageTest : public SuiteWithStandIn<InfoFormPageTest, MerchantBackendSim> {
public:
    static QStringList standInArguments() { return {QStringLiteral("--control")}; }

protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no test runs against a backend that is not
        // there.
        ASSERT_TRUE(s_sim && s_sim->isRunning());
        // A fault that an earlier test planned but did not use up would otherwise hit one of this
        // test's requests.
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        AgentProfileSync::setDataFolderForTests(QDir(m_agent.path()).filePath(QStringLiteral("src/data")));
        signInAtStandIn(*s_sim, m_work.path(), m_documents.path());
        // Comes after signing in, since the merchant's files and record are reached through that
        // session.
        resetMerchant();
    }

    void TearDown() override
    {
        // The screens go first, while the storage and configuration that their code uses are still
        // in place.
        m_navigator.reset();
        sendRequest(s_sim->baseUrl(), "DELETE", QStringLiteral("/__sim/faults"));
        AgentProfileSync::setDataFolderForTests(std::nullopt);
        StorageService::resetInstance();
        AppConfig::resetForTests();
    }

    // Each test starts from a merchant with no files and a known record.
    void resetMerchant()
    {
        MerchantService service;
        for (const UploadFileModel &file : runTask(service.getFiles()))
            runTask(service.deleteFile(file.id));
        // The values under `extensions` matter as much as the visible ones: `user_id` is not
        // edited by any test here, so it shows whether a save merges into the stored record or
        // replaces it. The empty `shop` and the null address leave fields blank after loading.
        runTask(service.saveProfileJson(Json::parse(R"({
            "legal_person": {"name": "李明远", "idCard": "440305199003071234", "phone": "13800138000",
                             "email": "demo@example.com", "address": null},
            "company": {"companyName": "深圳市星禾跨境电子商务有限公司", "creditCode": "91440300MA5G8X2K7Q",
                        "registeredAddress": "广东省深圳市南山区科技园1号", "phone": null, "email": null},
            "shop": {},
            "extensions": {"openacct_profile": {"basic": {"reg_phone": "13800138000", "user_id": "U-7"}},
                           "tiktok_onboarding_profiles": {"sg_cross_border_company": {"entity_type": "企业"}}}})")));
    }

    // Writes a small picture that really decodes, in the format its suffix names. The checks are
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    QString image(const QString &name, int width = 40, int height = 30)
    {
        const QString path = QDir(m_files.path()).filePath(name);
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    // Growing an empty file fills it with zeros, so any size can be made without preparing
    // content. The result is no real picture whatever its name says; it serves the checks on size
    // and existence.
    QString sized(const QString &name, qint64 bytes)
    {
        const QString path = QDir(m_files.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(bytes));
        return path;
    }

    // Goes around the form, so an open form does not know about the file until its next load.
    void uploadDirectly(const QString &key, const QString &path)
    {
        MerchantService service;
        runTask(service.uploadFile(path, DocumentType::image, key, QStringLiteral("image")));
    }

    int backendFileCount()
    {
        MerchantService service;
        return int(runTask(service.getFiles()).size());
    }

    Json backendRecord()
    {
        MerchantService service;
        return runTask(service.getProfile());
    }

    // Opens the form inside a navigator, as the screen flow does, and waits for its first load.
    InfoFormPage *open(int width = 1440, InfoFormPageOptions options = {})
    {
        // Takes the place of the system's file dialog unless the test brought its own picker. It
        // reads `m_nextPick` at each call, so a test can change the answer between two uploads on
        // the same page.
        if (!options.pickFile) {
            options.pickFile = [this](QWidget *, QString, QStringList extensions) -> QCoro::Task<std::optional<QString>> {
                m_pickerExtensions = extensions;
                // The coroutine is a separate function that takes the answer by value, so its
                // frame does not depend on this lambda's captures.
                return answerPick(m_nextPick);
            };
        }
        // Replaces the navigator of an earlier call, so a test that opens the form twice must not
        // use the first page pointer again.
        m_navigator = std::make_unique<Navigator>();
        auto *page = new InfoFormPage([this] { ++m_completed; }, std::move(options));
        m_navigator->clearAndPush(page);
        m_navigator->resize(width, 900);
        m_navigator->show();
        // The loaded record alone is not enough. The region data arrives separately and the
        // address is split into the drop-downs only with it, so returning earlier would let tests
        // see a half-filled form.
        EXPECT_TRUE(waitUntil([page] { return page->form()->hasLoaded() && !page->form()->isRegionLoading() && !page->form()->isBusy(); }));
        return page;
    }

    static QCoro::Task<std::optional<QString>> answerPick(std::optional<QString> picked) { co_return picked; }

    QTemporaryDir m_home;
    // Declared after the folder it points to. Members are destroyed in reverse order, so the
    // variable is dealt with before the folder is removed; the working directory and its folder
    // follow the same order.
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    QTemporaryDir m_work;
    ScopedCwd m_cwd{m_work.path()};
    QTemporaryDir m_documents;
    QTemporaryDir m_agent;
    QTemporaryDir m_files;
    std::unique_ptr<Navigator> m_navigator;
    std::optional<QString> m_nextPick;
    QStringList m_pickerExtensions;
    int m_completed = 0;
};

TEST_F(InfoFormPageTest, LoadsTheStoredMaterialsIntoFieldsCardsAndAddressDropDowns)
{
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    // Stored under its Chinese name on purpose: the form has to find it for the `idFront` slot all
    // the same, as the card check below shows.
    uploadDirectly(QStringLiteral("身份证人像面"), image(QStringLiteral("front.png")));
    InfoFormPage *page = open();

    EXPECT_EQ(page->field(InfoFormField::companyName)->input()->text(), QStringLiteral("深圳市星禾跨境电子商务有限公司"));
    EXPECT_EQ(page->field(InfoFormField::legalName)->input()->text(), QStringLiteral("李明远"));
    EXPECT_EQ(page->field(InfoFormField::phone)->input()->text(), QStringLiteral("13800138000"));
    // The record holds one string, 广东省深圳市南山区科技园1号. It is cut into province, city and district, and
    // the rest, 科技园1号, stays in the detail field. The parts put together must give the stored
    // string again.
    EXPECT_EQ(page->provinceBox()->currentText(), QStringLiteral("广东省"));
    EXPECT_EQ(page->cityBox()->currentText(), QStringLiteral("深圳市"));
    EXPECT_EQ(page->districtBox()->currentText(), QStringLiteral("南山区"));
    EXPECT_EQ(page->addressDetailInput()->toPlainText(), QStringLiteral("科技园1号"));
    EXPECT_EQ(page->form()->registeredAddress(), QStringLiteral("广东省深圳市南山区科技园1号"));
    // Loading and the late address split are not the merchant's edits.
    EXPECT_FALSE(page->form()->isDirty());
    EXPECT_TRUE(page->form()->touchedFields().isEmpty());

    EXPECT_TRUE(page->licenseInfoCard()->isVisible());
    EXPECT_TRUE(page->legalInfoCard()->isVisible());
    EXPECT_FALSE(page->field(InfoFormField::invitationCode)->isVisible());
    // The licence and the front of the identity card are there and the back is not, so two of the
    // three sides are counted.
    EXPECT_EQ(page->summaryCount()->text(), QStringLiteral("2 / 3"));
    EXPECT_EQ(page->summaryChip()->text(), QStringLiteral("MATERIAL STATUS"));
    EXPECT_EQ(page->slotCard(QStringLiteral("license"))->chipText(), QStringLiteral("已上传"));
    EXPECT_EQ(page->slotCard(QStringLiteral("idFront"))->chipText(), QStringLiteral("已上传"));
    EXPECT_EQ(page->slotCard(QStringLiteral("idBack"))->chipText(), QStringLiteral("待上传"));
    EXPECT_EQ(page->slotCard(QStringLiteral("idBack"))->statusText(), QStringLiteral("尚未上传 身份证国徽面"));
    EXPECT_TRUE(page->syncBannerText()->text().startsWith(QStringLiteral("当前展示以服务端最新资料为准，服务端更新时间：")));

    // The drop-downs cascade: a new province empties city and district.
    page->provinceBox()->activated(page->provinceBox()->findText(QStringLiteral("北京市")));
    // The signal was emitted by hand because setting a combo box's index in code does not emit
    // `activated`. The form treats it as the merchant's own choice, which is why it counts as an
    // edit.
    EXPECT_EQ(page->form()->province(), QStringLiteral("北京市"));
    EXPECT_TRUE(page->form()->city().isEmpty());
    // No selection at all, so the first city of the new province is not taken silently.
    EXPECT_EQ(page->cityBox()->currentIndex(), -1);
    EXPECT_TRUE(page->form()->isDirty());
}

TEST_F(InfoFormPageTest, NothingUploadedShowsOnlyTheUploadCardsAndNextAsksForTheLicence)
{
    InfoFormPage *page = open();
    EXPECT_FALSE(page->licenseInfoCard()->isVisible());
    EXPECT_FALSE(page->legalInfoCard()->isVisible());
    EXPECT_EQ(page->summaryCount()->text(), QStringLiteral("0 / 3"));
    // With nothing uploaded no field is on screen, so there is nothing to validate and the first
    // complaint is about the licence.
    runTask(page->_goNext());
    EXPECT_EQ(toastText(page), QStringLiteral("请上传营业执照"));
    EXPECT_EQ(m_completed, 0);
}

TEST_F(InfoFormPageTest, PickedFilesAreCheckedBeforeAnythingIsSent)
{
    InfoFormPage *page = open();
    const UploadSlot license = *upload_slots::byKey(QStringLiteral("license"));
    struct Case {
        std::optional<QString> picked;
        QString toast;
    };
    // Each row is stopped at a different check: cancelled, a blank path, one byte over the limit,
    // an empty file, and a path that does not exist. Only the cancelled one has no path, which is
    // not the same as a blank path.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("未选择文件")},
        {QStringLiteral("  "), QStringLiteral("无法读取所选文件，请重新选择")},
        {sized(QStringLiteral("big.png"), upload_slots::kMaxUploadBytes + 1), QStringLiteral("营业执照文件不能超过 10MB")},
        {sized(QStringLiteral("empty.png"), 0), QStringLiteral("选择或上传营业执照失败：文件为空")},
        {QDir(m_files.path()).filePath(QStringLiteral("gone.png")),
         QStringLiteral("选择或上传营业执照失败：文件不存在或无法读取")},
    };
    for (const Case &c : cases) {
        m_nextPick = c.picked;
        runTask(page->_pickAndUpload(license));
        EXPECT_EQ(toastText(page), c.toast) << c.picked.value_or(QStringLiteral("<cancelled>")).toStdString();
    }
    EXPECT_EQ(m_pickerExtensions, QStringList({"jpg", "jpeg", "png"}));
    // Asked of the backend itself, so it covers all five attempts: none of them sent a file, not
    // even one that failed later.
    EXPECT_EQ(backendFileCount(), 0);
    EXPECT_FALSE(page->form()->hasActiveUploads());
}

TEST_F(InfoFormPageTest, AFileOfExactlyTenMebibytesUploadsWithProgressAndShowsTheLicenceFields)
{
    InfoFormPage *page = open();
    UploadSlotCard *card = page->slotCard(QStringLiteral("license"));
    // Slow the answer down so the running upload can be looked at.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
            R"({"method": "POST", "path": "/api/account/profile/files/license", "times": 1, "delayMs": 600})");
    m_nextPick = sized(QStringLiteral("exact.png"), upload_slots::kMaxUploadBytes);
    bool done = false;
    // Page and flag are parameters, not captures, so they are kept in the coroutine's frame while
    // it is suspended.
    auto upload = [](InfoFormPage *p, bool &flag) -> QCoro::Task<void> {
        co_await p->_pickAndUpload(*upload_slots::byKey(QStringLiteral("license")));
        flag = true;
    };
    // The task starts running at once and returns here at its first suspension. The test can then
    // look at the form in the middle of the upload, and the flag tells it when the upload has
    // ended.
    auto running = upload(page, done);
    ASSERT_TRUE(waitUntil([&] { return page->form()->hasActiveUploads(); }));

    // While it runs the form is busy, but the other slots can still upload.
    EXPECT_EQ(card->chipText(), QStringLiteral("上传中"));
    EXPECT_EQ(card->uploadButton()->text(), QStringLiteral("上传中..."));
    EXPECT_TRUE(card->statusText().startsWith(QStringLiteral("正在上传 营业执照 · ")));
    // Every action button and every input outside the slots is locked, found by what they show.
    int actions = 0;
    for (AntButton *button : page->findChildren<AntButton *>()) {
        if (QStringList{"刷新同步", "保存", "下一步", "退出登录"}.contains(button->text())) {
            ++actions;
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        }
    }
    // The count keeps the loop from passing for nothing if the labels change and no button
    // matches.
    EXPECT_EQ(actions, 6); // two in the header, four in the action column
    for (QWidget *input : page->findChildren<QWidget *>()) {
        const bool isInput = qobject_cast<QLineEdit *>(input) || qobject_cast<QComboBox *>(input)
                             || qobject_cast<QPlainTextEdit *>(input);
        // A combo box can have a line edit of its own inside it. That one is skipped, since the
        // box itself is checked.
        if (isInput && !qobject_cast<QComboBox *>(input->parentWidget()))
            EXPECT_FALSE(input->isEnabled()) << input->accessibleName().toStdString();
    }
    EXPECT_TRUE(page->slotCard(QStringLiteral("idBack"))->uploadButton()->isEnabled());
    // A progress bar whose maximum is 0 shows only that something is running. Both conditions
    // together mean that real byte counts have arrived.
    ASSERT_TRUE(waitUntil([&] { return card->progressBar()->maximum() > 0 && card->progressBar()->value() > 0; }));

    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_EQ(toastText(page), QStringLiteral("营业执照 上传成功"));
    EXPECT_EQ(card->chipText(), QStringLiteral("已上传"));
    EXPECT_EQ(card->uploadButton()->text(), QStringLiteral("重新上传"));
    EXPECT_EQ(card->statusText(), QStringLiteral("exact.png"));
    EXPECT_TRUE(card->recognizeButton()->isVisible());
    // The licence fields appear because of the upload alone, without a reload by the test.
    EXPECT_TRUE(page->licenseInfoCard()->isVisible());
    EXPECT_TRUE(page->saveButton()->isEnabled());
    EXPECT_EQ(page->summaryCount()->text(), QStringLiteral("1 / 3"));
}

TEST_F(InfoFormPageTest, RecognitionWaitsForThePendingResultAndKeepsWhatTheMerchantTyped)
{
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    InfoFormPage *page = open();
    page->field(InfoFormField::companyName)->input()->setText(QStringLiteral("我自己填的公司"));
    page->field(InfoFormField::legalName)->input()->setText(QStringLiteral("张三"));
    page->field(InfoFormField::creditCode)->input()->clear();
    // Clearing a field counts as touching it just as typing does, so recognition must leave both
    // cleared fields empty and not take them for free ones.
    page->addressDetailInput()->clear();
    EXPECT_TRUE(page->form()->touchedFields().contains(QStringLiteral("company_name")));
    const UploadSlot license = *upload_slots::byKey(QStringLiteral("license"));

    // The stand-in answers "processing" first, then the result.
    runTask(page->form()->_recognizeDocument(license));
    // The toast reports success although the merchant's company name and empty credit code were
    // kept: success means that a result came, not that each value was used.
    EXPECT_EQ(toastText(page), QStringLiteral("营业执照识别成功，请核对后提交"));
    EXPECT_EQ(page->field(InfoFormField::companyName)->input()->text(), QStringLiteral("我自己填的公司"));
    // The licence's legal representative always replaces the name; the credit code was touched.
    EXPECT_EQ(page->field(InfoFormField::legalName)->input()->text(), QStringLiteral("李明远"));
    EXPECT_TRUE(page->field(InfoFormField::creditCode)->input()->text().isEmpty());
    EXPECT_TRUE(page->form()->touchedFields().contains(QStringLiteral("registered_address")));
    // The request has been answered, so its id is dropped and a later press starts a new one.
    EXPECT_TRUE(page->form()->recognitionRequestId(QStringLiteral("license:image")).isEmpty());
}

TEST_F(InfoFormPageTest, RecognisedValuesFillUntouchedFieldsAndMarkTheFormUnsaved)
{
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    InfoFormPage *page = open();
    // The choice changes the form's value but does not enter the touched set. Recognition may
    // therefore still replace it, as the check for 企业 below expects.
    page->entityTypeBox()->activated(1);
    ASSERT_EQ(page->form()->entityType(), QStringLiteral("个体工商户"));
    ASSERT_TRUE(page->form()->touchedFields().isEmpty());
    // Recognition does not lock the form: the merchant may be typing elsewhere meanwhile.
    QLineEdit *typing = page->field(InfoFormField::storeNameEn)->input();
    m_navigator->activateWindow();
    // Key events follow the focus, and the focus needs an active window. Without this the focus
    // check at the end would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_navigator.get()));
    typing->setFocus();
    QTest::keyClicks(typing, QStringLiteral("Xing"));
    runTask(page->form()->_recognizeDocument(*upload_slots::byKey(QStringLiteral("license"))));
    // The fields were written in place: the same input keeps the focus and what was typed.
    EXPECT_EQ(QApplication::focusWidget(), typing);
    EXPECT_EQ(typing->text(), QStringLiteral("Xing"));
    EXPECT_EQ(page->form()->province(), QStringLiteral("广东省"));
    EXPECT_EQ(page->form()->district(), QStringLiteral("南山区"));
    EXPECT_EQ(page->addressDetailInput()->toPlainText(), QStringLiteral("粤海街道科技南十二路18号星禾大厦12楼"));
    EXPECT_FALSE(page->form()->addressWarning());
    // The result names "企业".
    EXPECT_EQ(page->form()->entityType(), QStringLiteral("企业"));
    EXPECT_TRUE(page->form()->isDirty());
    // Still empty although a store name was typed, so typing there does not mark a field as
    // touched, and neither does a value written by recognition.
    EXPECT_TRUE(page->form()->touchedFields().isEmpty());
}

TEST_F(InfoFormPageTest, RecognitionStillPendingAfterThreeQueriesKeepsItsRequestForTheNextPress)
{
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    InfoFormPage *page = open();
    // Three prepared answers match the three queries of one press. They are used up afterwards, so
    // the second press gets the backend's own answer.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
            R"({"method": "GET", "pathPrefix": "/api/desktop/ocr/documents/", "times": 3, "status": 200,
                "json": {"code": 0, "status": "processing", "data": {"status": "processing"}}})");
    const UploadSlot license = *upload_slots::byKey(QStringLiteral("license"));
    runTask(page->form()->_recognizeDocument(license));
    EXPECT_EQ(toastText(page), QStringLiteral("识别结果确认中，请稍后再试"));
    const QString requestId = page->form()->recognitionRequestId(QStringLiteral("license:image"));
    EXPECT_TRUE(requestId.startsWith(QStringLiteral("ocr-")));
    // Everything after the second dash has to be 32 characters long; for `ocr-a-b` that part would
    // be `b`.
    EXPECT_EQ(requestId.section(QLatin1Char('-'), 2).size(), 32);

    runTask(page->form()->_recognizeDocument(license));
    EXPECT_EQ(toastText(page), QStringLiteral("营业执照识别成功，请核对后提交"));
    // One job on the backend: the second press continued the first request.
    const std::string fileId = page->form()->_findUploadedFileByType(license)->id.toStdString();
    // Read from the backend's own state file, because the test has to count jobs and tell their
    // ids.
    const Json state = Json::parse(readAll(QDir(s_sim->dataDir()).filePath(QStringLiteral("state.json"))).toStdString());
    int jobsForFile = 0;
    bool sameRequest = false;
    for (const auto &merchant : state["merchants"]) {
        const Json jobs = merchant.value("ocr_jobs", Json::object());
        for (const auto &[id, job] : jobs.items()) {
            if (std::to_string(job.value("file_id", 0)) == fileId) {
                ++jobsForFile;
                // This keeps the comparison for the last matching job. Together with a count of
                // exactly 1 it speaks for the only one.
                sameRequest = id == requestId.toStdString();
            }
        }
    }
    EXPECT_EQ(jobsForFile, 1);
    EXPECT_TRUE(sameRequest);
}

TEST_F(InfoFormPageTest, SaveChecksFilledValuesThenSendsTheMergedRecord)
{
    InfoFormPage *page = open();
    const std::string before = backendRecord().dump();

    // The code has the right 18 characters but lower-case letters, so it is refused for its form
    // and not for its length.
    page->field(InfoFormField::creditCode)->input()->setText(QStringLiteral("91440300ma5g8x2k7q"));
    runTask(page->form()->_saveDraft());
    EXPECT_EQ(toastText(page), QStringLiteral("统一社会信用代码格式不正确（应为18位）"));
    EXPECT_EQ(backendRecord()["company"], Json::parse(before)["company"]);

    // A draft may leave a value out: an empty credit code passes the check that refused a wrong
    // one, and it is stored as an empty string.
    page->field(InfoFormField::creditCode)->input()->clear();
    // The surrounding spaces must not reach the record; the stored name is compared without them.
    page->field(InfoFormField::companyName)->input()->setText(QStringLiteral("  新名字有限公司 "));
    page->entityTypeBox()->activated(1);
    page->field(InfoFormField::invitationCode)->input()->setText(QStringLiteral("INV-42"));
    runTask(page->form()->_saveDraft());
    EXPECT_EQ(toastText(page), QStringLiteral("已保存到服务端"));
    const Json saved = backendRecord();
    EXPECT_EQ(saved["company"]["companyName"], "新名字有限公司");
    EXPECT_EQ(saved["company"]["creditCode"], "");
    // The form offers no field for this value. It survives only if the save starts from the loaded
    // record and changes its own keys.
    EXPECT_EQ(saved["extensions"]["openacct_profile"]["basic"]["user_id"], "U-7");
    const Json &sg = saved["extensions"]["tiktok_onboarding_profiles"]["sg_cross_border_company"];
    EXPECT_EQ(sg["entity_type"], "个体工商户");
    EXPECT_EQ(sg["invitation_code"], "INV-42");
    EXPECT_FALSE(page->form()->isDirty());
    EXPECT_FALSE(page->form()->isSaving());
}

TEST_F(InfoFormPageTest, AFailedFirstLoadSaysSoOnSaveAndNextAndWritesNothing)
{
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    // One single failure, spent on the page's first load. The later reads of the record in this
    // test get through to the backend.
    sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
            R"({"method": "GET", "path": "/api/account/profile", "times": 1, "status": 502,
                "body": "<html>Bad Gateway</html>", "contentType": "text/html"})");
    m_navigator = std::make_unique<Navigator>();
    auto *page = new InfoFormPage([this] { ++m_completed; });
    m_navigator->clearAndPush(page);
    m_navigator->show();
    // Waits for the end of syncing and not for a finished load as `open` does, since that load
    // does not succeed here.
    ASSERT_TRUE(waitUntil([page] { return !page->form()->isSyncing(); }));
    EXPECT_TRUE(toastText(page).startsWith(QStringLiteral("远端资料同步失败：")));
    // The backend's answer was an HTML page, and its text must not be shown to the merchant.
    EXPECT_FALSE(toastText(page).contains(QStringLiteral("<html>")));
    EXPECT_FALSE(page->form()->hasLoaded());
    const std::string before = backendRecord().dump();

    // The licence is on the backend: the form does not know it yet, and must not claim it missing.
    runTask(page->_goNext());
    EXPECT_EQ(toastText(page), QStringLiteral("资料加载失败，请刷新页面后再试"));
    runTask(page->form()->_saveDraft());
    EXPECT_EQ(toastText(page), QStringLiteral("资料加载失败，请刷新页面后再试"));
    // Saving from a form that did not load would write its empty fields over the stored record, so
    // the whole record is compared.
    EXPECT_EQ(backendRecord().dump(), before);
    EXPECT_EQ(m_completed, 0);
}

TEST_F(InfoFormPageTest, FieldsValidateAsTheyAreEditedAndNextChecksTheRestThenNeedsAllThreeSides)
{
    // A stored record without the legal person's name: nobody edited it, so only "下一步" names it.
    Json record = backendRecord();
    record["legal_person"]["name"] = "";
    MerchantService service;
    runTask(service.saveProfileJson(record));
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    uploadDirectly(QStringLiteral("idFront"), image(QStringLiteral("front.png")));
    InfoFormPage *page = open();
    FormTextField *phone = page->field(InfoFormField::phone);
    FormTextField *name = page->field(InfoFormField::legalName);
    EXPECT_TRUE(name->error().isEmpty());

    phone->input()->setText(QStringLiteral("12345"));
    EXPECT_EQ(phone->error(), QStringLiteral("手机号码格式不正确"));
    // The input carries the error as a property of its own, next to the text that the field shows.
    EXPECT_TRUE(phone->input()->property("antError").toBool());
    const std::string before = backendRecord().dump();

    runTask(page->_goNext());
    EXPECT_EQ(name->error(), QStringLiteral("请输入法人姓名"));
    EXPECT_EQ(phone->error(), QStringLiteral("手机号码格式不正确"));
    EXPECT_EQ(m_completed, 0);
    // Invalid fields stop the step before anything is sent.
    EXPECT_EQ(backendRecord().dump(), before);

    phone->input()->setText(QStringLiteral("13912345678"));
    name->input()->setText(QStringLiteral("李明远"));
    EXPECT_TRUE(phone->error().isEmpty());
    EXPECT_TRUE(name->error().isEmpty());
    runTask(page->_goNext());
    EXPECT_EQ(toastText(page), QStringLiteral("请上传身份证国徽面"));
    // The fields are valid now, but a side is not uploaded and the record is still unchanged. The
    // files are thus checked after the fields and before the save.
    EXPECT_EQ(backendRecord().dump(), before);

    uploadDirectly(QStringLiteral("idBack"), image(QStringLiteral("back.png")));
    // The file was uploaded past the form, so a reload is needed before the form can count it.
    // That reload also discards the two edits.
    runTask(page->form()->_hydrateFromRemote());
    // The reload brought the stored values back; the merchant types them again.
    phone->input()->setText(QStringLiteral("13912345678"));
    name->input()->setText(QStringLiteral("李明远"));
    EXPECT_EQ(page->summaryChip()->text(), QStringLiteral("READY TO SUBMIT"));
    runTask(page->_goNext());
    EXPECT_EQ(m_completed, 1);
    EXPECT_EQ(backendRecord()["legal_person"]["phone"], "13912345678");
    // The phone number is stored in two places, and one save has to bring both up to date.
    EXPECT_EQ(backendRecord()["extensions"]["openacct_profile"]["legal"]["phone"], "13912345678");
}

TEST_F(InfoFormPageTest, TheAddressRuleAppliesOnlyWhileTheDropDownsAreOnScreen)
{
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    uploadDirectly(QStringLiteral("idFront"), image(QStringLiteral("front.png")));
    InfoFormPage *page = open();
    // Choosing another province leaves city and district empty, so the address that was loaded
    // complete is no longer valid.
    page->provinceBox()->activated(page->provinceBox()->findText(QStringLiteral("浙江省")));
    EXPECT_FALSE(page->form()->validateVisibleFields());
    EXPECT_EQ(page->addressError()->text(), QStringLiteral("请输入注册地址"));
    EXPECT_TRUE(page->provinceBox()->property("antError").toBool());

    // A damaged region file: a warning instead of the drop-downs, and no address rule.
    const QString damaged = QDir(m_files.path()).filePath(QStringLiteral("regions.json"));
    // The JSON breaks off in the middle, so it cannot be parsed and no region is available.
    writeFile(damaged, "[{\"n\": \"广东省\", \"d\": [");
    InfoFormPageOptions options;
    options.regionDataPath = damaged;
    page = open(1440, options);
    EXPECT_TRUE(page->form()->regions().isEmpty());
    EXPECT_FALSE(page->provinceBox()->isVisible());
    // The loaded address stays whole in the detail.
    EXPECT_EQ(page->addressDetailInput()->toPlainText(), QStringLiteral("广东省深圳市南山区科技园1号"));
    // The same kind of page now passes, because an address rule would ask for a choice the
    // merchant is not offered.
    EXPECT_TRUE(page->form()->validateVisibleFields());
}

TEST_F(InfoFormPageTest, RefreshWithUnsavedEditsAsksFirst)
{
    InfoFormPage *page = open();
    page->field(InfoFormField::storeNameEn)->input()->setText(QStringLiteral("Edited"));
    ASSERT_TRUE(page->form()->isDirty());

    answerDialog(QStringLiteral("取消"));
    runTask(page->_handleManualRefresh());
    EXPECT_EQ(page->field(InfoFormField::storeNameEn)->input()->text(), QStringLiteral("Edited"));
    // Neither the first load nor the cancelled refresh sets this time; only a refresh that the
    // merchant asked for and confirmed does.
    EXPECT_TRUE(page->form()->lastRefreshTime().isEmpty());

    answerDialog(QStringLiteral("继续刷新"));
    runTask(page->_handleManualRefresh());
    // The stored record has no store name, so the reload empties the field and the edit is lost,
    // as the dialog asked about.
    EXPECT_TRUE(page->field(InfoFormField::storeNameEn)->input()->text().isEmpty());
    EXPECT_FALSE(page->form()->isDirty());
    EXPECT_EQ(toastText(page), QStringLiteral("已同步最新资料与附件"));
    EXPECT_TRUE(QDateTime::fromString(page->form()->lastRefreshTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
}

TEST_F(InfoFormPageTest, DeleteAsksThenReloadsTheFiles)
{
    uploadDirectly(QStringLiteral("idBack"), image(QStringLiteral("back.png")));
    InfoFormPage *page = open();
    const UploadSlot idBack = *upload_slots::byKey(QStringLiteral("idBack"));
    const UploadFileModel file = *page->form()->_findUploadedFileByType(idBack);
    // The back of the identity card is enough on its own to bring up the legal person's fields.
    EXPECT_TRUE(page->legalInfoCard()->isVisible());

    answerDialog(QStringLiteral("取消"));
    runTask(page->_deleteUploadedFile(idBack, file));
    EXPECT_EQ(backendFileCount(), 1);

    answerDialog(QStringLiteral("确认删除"));
    runTask(page->_deleteUploadedFile(idBack, file));
    EXPECT_EQ(toastText(page), QStringLiteral("身份证国徽面已删除"));
    EXPECT_EQ(backendFileCount(), 0);
    // It was the only identity file, so its fields leave the screen again once the files are
    // reloaded.
    EXPECT_FALSE(page->legalInfoCard()->isVisible());
}

TEST_F(InfoFormPageTest, LocalCopiesGetAKnownExtensionAndOnlyTheOwnerMayReadThem)
{
    struct Case {
        const char *name;
        const char *extension;
    };
    // Only the last suffix counts, in lower case and only if it is known: `a.png.bat` ends in
    // `bat` and becomes `.bin`. Nothing else of the backend's name is used, so `../../x.jpg`
    // cannot lead into another folder.
    const Case cases[] = {{"scan.PDF", ".pdf"}, {"video.mp4", ".mp4"}, {"run.exe", ".bin"},
                          {"noext", ".bin"},    {"a.png.bat", ".bin"}, {"../../x.jpg", ".jpg"}};
    for (const Case &c : cases) {
        const QString name = InfoFormPage::previewCopyName(QString::fromUtf8(c.name), 123);
        EXPECT_EQ(name, QStringLiteral("profile-preview-123") + QLatin1String(c.extension)) << c.name;
    }

    const QString pdf = sized(QStringLiteral("contract.pdf"), 2048);
    MerchantService service;
    runTask(service.uploadFile(pdf, DocumentType::document, QStringLiteral("lazadaHoldingLicense"),
                               QStringLiteral("document")));
    QString openedPath;
    InfoFormPageOptions options;
    // Keeps the path without starting a program, and answers false as if the system had nothing to
    // open the file with.
    options.openFile = [&openedPath](const QString &path) {
        openedPath = path;
        return false;
    };
    InfoFormPage *page = open(1440, options);
    const auto file = page->form()->_findUploadedFileByType(*upload_slots::byKey(QStringLiteral("lazadaHoldingLicense")));
    ASSERT_TRUE(file.has_value());
    runTask(page->_previewFile(*file));
    ASSERT_FALSE(openedPath.isEmpty());
    EXPECT_TRUE(openedPath.endsWith(QStringLiteral(".pdf")));
    // All 2048 bytes are in the copy, so it was written completely before the opener was called.
    EXPECT_EQ(QFileInfo(openedPath).size(), 2048);
    // Group and others may not read it where files have modes (Windows keeps it in the user's profile).
    if (const std::optional<unsigned> mode = posixMode(openedPath))
        EXPECT_EQ(*mode & 0044u, 0u) << openedPath.toStdString();
    EXPECT_EQ(toastText(page), QStringLiteral("无法打开附件，请检查系统默认程序配置"));
    // The copy is still there after the failed opening, so the test removes it.
    QFile::remove(openedPath);

    // Two addresses that cannot be used: none at all, and a path without a host. Each has its own
    // message, and neither reaches the opener.
    UploadFileModel noAddress = *file;
    noAddress.path.reset();
    runTask(page->_previewFile(noAddress));
    EXPECT_EQ(toastText(page), QStringLiteral("当前附件暂无可预览地址"));
    noAddress.path = QStringLiteral("/api/account/profile/file?id=1");
    runTask(page->_previewFile(noAddress));
    EXPECT_EQ(toastText(page), QStringLiteral("附件地址无效，无法预览"));
}

TEST_F(InfoFormPageTest, TheActionColumnStandsBesideTheCardsFrom1080AndTheInvitationCodeFollowsTheEntityType)
{
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    // The page keeps 24 on each side of the work area.
    InfoFormPage *page = open(1080 + 48);
    EXPECT_TRUE(page->isTwoColumn());
    EXPECT_EQ(page->actionColumn()->width(), InfoFormPage::kActionColumnWidth);
    // Both positions are mapped to the page, since the columns need not share a parent. A greater
    // x means that the actions stand to the right.
    EXPECT_GT(page->actionColumn()->mapTo(page, QPoint()).x(), page->materialColumn()->mapTo(page, QPoint()).x());

    // One pixel less than the 1080 the cards and the column need, which has to be enough to stack
    // them.
    m_navigator->resize(1079 + 48, 900);
    ASSERT_TRUE(waitUntil([page] { return !page->isTwoColumn(); }, 3000));
    // The mode has changed, but the layout may still have events waiting; positions are compared
    // only after those.
    QCoreApplication::processEvents();
    EXPECT_GT(page->actionColumn()->mapTo(page, QPoint()).y(), page->materialColumn()->mapTo(page, QPoint()).y());

    page->entityTypeBox()->activated(1);
    // The second entity type, 个体工商户, needs an invitation code, and the first one hides the field
    // again.
    EXPECT_TRUE(page->field(InfoFormField::invitationCode)->isVisible());
    page->entityTypeBox()->activated(0);
    EXPECT_FALSE(page->field(InfoFormField::invitationCode)->isVisible());
}

TEST_F(InfoFormPageTest, SignOutClearsTheSessionAndLeavesOnlyTheSignInScreen)
{
    InfoFormPage *page = open();
    runTask(page->_logout());
    // Signing out replaces the whole stack and does not put the sign-in screen on top of it, so
    // there is no way back to the form.
    EXPECT_EQ(m_navigator->depth(), 1);
    EXPECT_NE(qobject_cast<LoginPage *>(m_navigator->top()), nullptr);
    EXPECT_FALSE(StorageService::instance().getMerchantToken().has_value());
}

TEST_F(InfoFormPageTest, TheAppsLanguageSwitchRenamesNextAtOnce)
{
    PreferencesStore preferences(QDir(m_work.path()).filePath(QStringLiteral("preferences.json")));
    MyAppOptions options;
    options.agent.port = 1; // never reached here
    options.preferences = &preferences;
    MyApp app(nullptr, options);
    // The stored language is read first, so the switches below are the only changes of language.
    runTask(app.localeProvider()->loaded());
    auto *page = new InfoFormPage;
    app.navigator()->clearAndPush(page);
    app.show();
    ASSERT_TRUE(waitUntil([page] { return page->form()->hasLoaded() && !page->form()->isBusy(); }));
    ASSERT_EQ(page->nextButton()->text(), QStringLiteral("下一步"));

    // No event loop turn in between: the switch itself renames the button, with or without the
    // toolkit's own translations installed.
    runTask(app.localeProvider()->setLocale(QStringLiteral("en")));
    EXPECT_EQ(page->nextButton()->text(), QStringLiteral("Next"));
    EXPECT_EQ(page->nextButton()->accessibleName(), QStringLiteral("Next"));
    runTask(app.localeProvider()->setLocale(QStringLiteral("zh")));
    EXPECT_EQ(page->nextButton()->text(), QStringLiteral("下一步"));
    // Language and theme hold for the whole process, so both are put back for the tests that
    // follow.
    AppLocalizations::setActive(&AppLocalizations::forLanguage(QStringLiteral("zh")));
    AntTheme::apply(*qApp, ThemeModeType::light);
}

// The form's controller on its own, without a screen.
class InfoFormControllerTest : public InfoFormPageTest {
protected:
    // Starts the controller and waits for the same conditions as `open`. There is no page and so
    // no toast; these tests read errors from the controller and messages from its `message`
    // signal.
    InfoFormController &start()
    {
        m_form = std::make_unique<InfoFormController>();
        m_form->start();
        InfoFormController *form = m_form.get();
        EXPECT_TRUE(waitUntil([form] { return form->hasLoaded() && !form->isRegionLoading() && !form->isBusy(); }));
        return *m_form;
    }

    // Only the next GET of the profile fails. A save uses another method and still gets through,
    // so a test can let the save succeed and lose the reload after it. It must be called right
    // before the action it is meant for.
    void failNextLoad()
    {
        sendRequest(s_sim->baseUrl(), "POST", QStringLiteral("/__sim/faults"),
                    R"({"method": "GET", "path": "/api/account/profile", "times": 1, "status": 502,
                        "body": "<html>Bad Gateway</html>", "contentType": "text/html"})");
    }

    std::unique_ptr<InfoFormController> m_form;
};

TEST_F(InfoFormControllerTest, AnEditValidatesItsFieldAtOnce)
{
    // The two files bring both groups of fields on screen, and only fields on screen are
    // validated.
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    uploadDirectly(QStringLiteral("idFront"), image(QStringLiteral("front.png")));
    InfoFormController &form = start();
    struct Case {
        InfoFormField field;
        const char *typed;
        const char *message;
    };
    // The rows of a field run one after the other on the same form and end with a valid value, so
    // the last one also checks that an earlier message goes away. Spaces alone count as empty.
    const Case cases[] = {
        {InfoFormField::phone, "12345", "手机号码格式不正确"},
        {InfoFormField::phone, "  ", "请输入手机号"},
        {InfoFormField::phone, "13912345678", ""},
        {InfoFormField::email, "li@example", "邮箱格式不正确"},
        {InfoFormField::email, "", "请输入法人邮箱"},
        {InfoFormField::email, "li@example.com", ""},
        {InfoFormField::legalName, " ", "请输入法人姓名"},
        {InfoFormField::legalName, "张三", ""},
        {InfoFormField::companyName, "", "请输入公司名称"},
        {InfoFormField::companyName, "新公司", ""},
        {InfoFormField::creditCode, "91440300ma5g8x2k7q", "统一社会信用代码格式不正确"},
        {InfoFormField::creditCode, "", "请输入统一社会信用代码"},
        {InfoFormField::creditCode, "91440300MA5G8X2K7Q", ""},
        // Marked required or free text, but without a rule.
        {InfoFormField::idNumber, "", ""},
        {InfoFormField::storeNameEn, "", ""},
    };
    for (const Case &c : cases) {
        form.editField(c.field, QString::fromUtf8(c.typed));
        EXPECT_EQ(form.fieldError(c.field), QString::fromUtf8(c.message)) << c.typed;
    }

    // A new province empties city and district and says so at once; the full choice clears it.
    const QString province = form.regions().provinceOptions().value(10);
    form.chooseProvince(province);
    EXPECT_EQ(form.addressError(), QStringLiteral("请输入注册地址"));
    const QString city = form.regions().cityOptions(province).value(0);
    form.chooseCity(city);
    EXPECT_EQ(form.addressError(), QStringLiteral("请输入注册地址"));
    form.chooseDistrict(form.regions().districtOptions(province, city).value(0));
    EXPECT_TRUE(form.addressError().isEmpty());
    EXPECT_TRUE(form.isDirty());
}

TEST_F(InfoFormControllerTest, FieldsOffScreenAreNotValidatedAndLoseTheirMessagesWhenTheyLeave)
{
    uploadDirectly(QStringLiteral("idBack"), image(QStringLiteral("back.png")));
    InfoFormController &form = start();
    // With only the back of the identity card uploaded, the company fields are hidden, so the two
    // bad values set next get no message.
    ASSERT_FALSE(form.licenseFieldsShown());
    form.editField(InfoFormField::companyName, QString());
    form.editField(InfoFormField::creditCode, QStringLiteral("bad"));
    EXPECT_TRUE(form.fieldError(InfoFormField::companyName).isEmpty());
    EXPECT_TRUE(form.fieldError(InfoFormField::creditCode).isEmpty());
    form.editField(InfoFormField::phone, QStringLiteral("1"));
    EXPECT_EQ(form.fieldError(InfoFormField::phone), QStringLiteral("手机号码格式不正确"));

    const UploadSlot idBack = *upload_slots::byKey(QStringLiteral("idBack"));
    runTask(form.deleteFile(idBack, *form._findUploadedFileByType(idBack)));
    ASSERT_FALSE(form.legalFieldsShown());
    // The invalid phone number is still in the form, but its message went with the field. If it
    // stayed, it would hold the merchant up over something not on screen.
    EXPECT_TRUE(form.fieldError(InfoFormField::phone).isEmpty());
    // Nothing left on screen to validate: "下一步" goes on to the missing licence.
    QSignalSpy messages(&form, &InfoFormController::message);
    EXPECT_FALSE(runTask(form._goNext()));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().first().toString(), QStringLiteral("请上传营业执照"));
}

TEST_F(InfoFormControllerTest, AReloadThatFailsAfterASaveIsReportedAndNextDoesNotMoveOn)
{
    // All three sides are needed, or `_goNext` would stop at a file and not reach the save.
    for (const char *key : {"license", "idFront", "idBack"})
        uploadDirectly(QString::fromLatin1(key), image(QStringLiteral("%1.png").arg(QLatin1String(key))));
    InfoFormController &form = start();
    struct Case {
        const char *action;
        const char *storeName;
        const char *success;
    };
    const Case cases[] = {{"保存", "Saved Then Lost", "已保存到服务端"},
                          {"下一步", "Submitted Then Lost", "商户资料已保存并同步最新状态"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        form.editField(InfoFormField::storeNameEn, QString::fromUtf8(c.storeName));
        failNextLoad();
        QSignalSpy messages(&form, &InfoFormController::message);
        bool movedOn = false;
        // Compared as a string view, because `==` on two `const char *` would compare addresses
        // and not text.
        if (std::string_view(c.action) == "下一步")
            movedOn = runTask(form._goNext());
        else
            runTask(form._saveDraft());
        EXPECT_FALSE(movedOn);
        QStringList shown;
        for (const QList<QVariant> &arguments : messages)
            shown << arguments.first().toString();
        ASSERT_FALSE(shown.isEmpty());
        // The failed reload has the last word, and the success message must not have been shown
        // before it either.
        EXPECT_TRUE(shown.last().startsWith(QStringLiteral("远端资料同步失败："))) << shown.last().toStdString();
        EXPECT_FALSE(shown.contains(QString::fromUtf8(c.success)));
        // The save itself landed; what the form shows was not confirmed by a load.
        EXPECT_EQ(backendRecord()["extensions"]["tiktok_onboarding_profiles"]["sg_cross_border_company"]
                                 ["store_name_en"],
                  c.storeName);
        // The form stays unsaved although the record was stored, because only a successful load
        // confirms that both agree.
        EXPECT_TRUE(form.isDirty());
        EXPECT_FALSE(form.isBusy());
    }

    QSignalSpy messages(&form, &InfoFormController::message);
    // Nothing is planned to fail now, so the same step saves again, reloads and moves on, and that
    // clears the unsaved mark left by the two rounds before.
    EXPECT_TRUE(runTask(form._goNext()));
    EXPECT_EQ(messages.last().first().toString(), QStringLiteral("商户资料已保存并同步最新状态"));
    EXPECT_FALSE(form.isDirty());
}

// Pictures of the filled form for people to look at, in both themes and at a large and a small
// window; each also checks that the action column sits where its width says.
TEST_F(InfoFormPageTest, Screenshots)
{
    uploadDirectly(QStringLiteral("license"), image(QStringLiteral("license.png")));
    uploadDirectly(QStringLiteral("idFront"), image(QStringLiteral("front.png")));
    const QString folder = QStringLiteral(VELTARO_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    for (ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        // Set before the widgets are built, so each picture shows a form created under its own
        // theme.
        AntTheme::apply(*qApp, mode);
        for (const QSize size : {QSize(1920, 1080), QSize(1024, 768)}) {
            m_navigator = std::make_unique<Navigator>();
            auto *wizard = new WizardPage;
            InfoFormPageOptions options;
            auto *page = new InfoFormPage({}, options);
            wizard->setBody(page);
            m_navigator->clearAndPush(wizard);
            m_navigator->resize(size);
            m_navigator->show();
            ASSERT_TRUE(waitUntil([page] { return page->form()->hasLoaded() && !page->form()->isRegionLoading() && !page->form()->isBusy(); }));
            QTest::qWait(50);
            // 1128 is the 1080 of the work area plus 24 on each side, so the 1920 window has two
            // columns and the 1024 window has one.
            EXPECT_EQ(page->isTwoColumn(), size.width() >= 1128);
            const QString name = QStringLiteral("materials_form_%1_%2x%3.png")
                                     .arg(mode == ThemeModeType::dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_TRUE(m_navigator->grab().save(QDir(folder).filePath(name)));
        }
    }
    // The theme belongs to the application and would otherwise stay dark for later tests.
    AntTheme::apply(*qApp, ThemeModeType::light);
}
