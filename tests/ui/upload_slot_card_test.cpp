// One material slot card in each of its states: what the chip, the body and the buttons say, and
// which buttons the merchant can press.

#include "components/ant_button.h"
#include "pages/info_form_page/upload_slot_card.h"

#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

// The file held by the card in the table below. Its name, "营业执照.png", differs from the slot's
// title "营业执照", so a status text shows which of the two was used.
UploadFileModel licenceFile()
{
    UploadFileModel file;
    file.id = QStringLiteral("7");
    file.name = QStringLiteral("营业执照.png");
    file.size = 1536;
    file.documentType = DocumentType::image;
    file.fileType = QStringLiteral("license");
    file.scope = QStringLiteral("common");
    return file;
}

} // namespace

TEST(UploadSlotCard, EachStateShowsItsTextsAndOpensOnlyItsButtons)
{
    // One row of the table: a state to set and what the card must then show. The state is filled
    // by position: file, uploading, deleting, recognising, progress, form saving. A row may stop
    // early and leave the rest at their defaults.
    struct Case {
        const char *what;
        const char *slotKey;
        UploadSlotCard::State state;
        QString chip;
        QString status;
        QString upload; // upload button text
        bool uploadEnabled;
        bool recognizeShown;
        // Checked only where the button is shown; in the other rows its value has no effect.
        bool recognizeEnabled;
        bool fileButtonsShown; // preview and delete
        bool fileButtonsEnabled;
    };
    const UploadFileModel file = licenceFile();
    // The rows vary one flag at a time. A running upload, a deletion or a form save blocks
    // uploading and the file buttons, while recognition blocks only itself. A file already held
    // stays on offer during a new upload, with its buttons shown but disabled. A progress of 0.426
    // is rounded to 43%, not cut to 42%.
    const Case cases[] = {
        {"empty", "license", {}, QStringLiteral("待上传"), QStringLiteral("尚未上传 营业执照"),
         QStringLiteral("上传文件"), true, false, false, false, false},
        {"holding a file", "license", {file}, QStringLiteral("已上传"), QStringLiteral("营业执照.png"),
         QStringLiteral("重新上传"), true, true, true, true, true},
        {"uploading, nothing sent yet", "license", {std::nullopt, true, false, false, 0.0}, QStringLiteral("上传中"),
         QStringLiteral("正在上传 营业执照 · 0%"), QStringLiteral("上传中..."), false, false, false, false, false},
        {"uploading over a file", "license", {file, true, false, false, 0.426}, QStringLiteral("上传中"),
         QStringLiteral("正在上传 营业执照 · 43%"), QStringLiteral("上传中..."), false, true, false, true, false},
        {"deleting", "license", {file, false, true}, QStringLiteral("已上传"), QStringLiteral("正在删除 营业执照"),
         QStringLiteral("重新上传"), false, true, false, true, false},
        {"recognising", "license", {file, false, false, true}, QStringLiteral("已上传"), QStringLiteral("营业执照.png"),
         QStringLiteral("重新上传"), true, true, false, true, true},
        {"form saving", "license", {file, false, false, false, 0, true}, QStringLiteral("已上传"),
         QStringLiteral("营业执照.png"), QStringLiteral("重新上传"), false, true, false, true, false},
        {"emblem side: no recognition", "idBack", {file}, QStringLiteral("已上传"), QStringLiteral("营业执照.png"),
         QStringLiteral("重新上传"), true, false, false, true, true},
    };
    for (const Case &c : cases) {
        // A fresh card for each row, so nothing is carried over from the row before. The key must
        // be one that byKey() knows, as its result is dereferenced at once.
        UploadSlotCard card(*upload_slots::byKey(QString::fromLatin1(c.slotKey)));
        card.resize(480, 220);
        // isVisible() is true for a child only when its parents are shown too, so the button
        // checks below would fail on a hidden card.
        card.show();
        card.setState(c.state);
        EXPECT_EQ(card.chipText(), c.chip) << c.what;
        EXPECT_EQ(card.statusText(), c.status) << c.what;
        EXPECT_EQ(card.uploadButton()->text(), c.upload) << c.what;
        EXPECT_EQ(card.uploadButton()->isEnabled(), c.uploadEnabled) << c.what;
        EXPECT_EQ(card.recognizeButton()->isVisible(), c.recognizeShown) << c.what;
        if (c.recognizeShown)
            EXPECT_EQ(card.recognizeButton()->isEnabled(), c.recognizeEnabled) << c.what;
        EXPECT_EQ(card.previewButton()->isVisible(), c.fileButtonsShown) << c.what;
        EXPECT_EQ(card.deleteButton()->isVisible(), c.fileButtonsShown) << c.what;
        if (c.fileButtonsShown) {
            EXPECT_EQ(card.previewButton()->isEnabled(), c.fileButtonsEnabled) << c.what;
            EXPECT_EQ(card.deleteButton()->isEnabled(), c.fileButtonsEnabled) << c.what;
        }
    }
}

TEST(UploadSlotCard, ProgressStaysEndlessUntilBytesAreSentAndIsClampedToAWholePercent)
{
    UploadSlotCard card(*upload_slots::byKey(QStringLiteral("shopeeVideo")));
    card.show();
    UploadSlotCard::State uploading;
    uploading.uploading = true;
    card.setState(uploading);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // share, so the maximum tells which mode the card is in.
    EXPECT_EQ(card.progressBar()->maximum(), 0) << "endless before the first bytes";
    card.setProgress(0.0);
    // Reporting 0.0 is not yet progress: the bar stays endless until a value above zero arrives.
    EXPECT_EQ(card.progressBar()->maximum(), 0);
    card.setProgress(0.5);
    EXPECT_GT(card.progressBar()->maximum(), 0);
    EXPECT_EQ(card.statusText(), QStringLiteral("正在上传 视频资料 · 50%"));
    // Out-of-range progress is held at the end of the scale, so 1.7 reads as 100% and the bar is
    // full.
    card.setProgress(1.7);
    EXPECT_EQ(card.statusText(), QStringLiteral("正在上传 视频资料 · 100%"));
    EXPECT_EQ(card.progressBar()->value(), card.progressBar()->maximum());
    EXPECT_EQ(UploadSlotCard::uploadingText(QStringLiteral("营业执照"), -0.2), QStringLiteral("正在上传 营业执照 · 0%"));
    // 0.995 is 99.5%, which rounds up, so 100% can show slightly before the last byte is sent.
    EXPECT_EQ(UploadSlotCard::uploadingText(QStringLiteral("营业执照"), 0.995), QStringLiteral("正在上传 营业执照 · 100%"));
}
