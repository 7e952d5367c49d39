// The awaitable dialog: what the caller's await gives back for each way a dialog can end, the
// question's look, and the one-question-at-a-time rule.

#include "ant_test_support.h"
#include "dialog_test_support.h"
#include "support/test_helpers.h"

#include "components/ant_button.h"
#include "components/ant_danger_button.h"
#include "components/ant_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

const QString kTitle = QStringLiteral("确认删除");
const QString kText = QStringLiteral("确定要删除“license.png”吗？删除后，营业执照需要重新上传。");
const QString kCancel = QStringLiteral("取消");

// A window with a page inside it; dialogs are asked for from the page.
struct Screen {
    QPointer<QWidget> window = new QWidget;
    QWidget *page = new QWidget(window);

    Screen()
    {
        window->resize(640, 480);
        window->show();
    }
    ~Screen() { delete window.data(); }
};

QCoro::Task<bool> askToDelete(QWidget *context, bool danger = true)
{
    return AntDialog::confirm(context, kTitle, kText, kCancel, kTitle, danger);
}

QLabel *labelWithText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->text() == text)
            return label;
    return nullptr;
}

} // namespace

class AntDialogTest : public ThemedTest {
protected:
    void TearDown() override
    {
        flushDeletes();
        EXPECT_EQ(AntDialog::openQuestion(), nullptr) << "a question outlived its test";
        ThemedTest::TearDown();
    }
};

TEST_F(AntDialogTest, ConfirmIsTrueOnlyWhenTheOkButtonIsPressed)
{
    enum class End { ok, cancel, escape, closed, windowDeleted };
    const struct {
        const char *name;
        End end;
        bool danger;
        bool expected;
    } cases[] = {
        {"ok", End::ok, false, true},
        {"red ok", End::ok, true, true},
        {"cancel", End::cancel, true, false},
        {"escape", End::escape, false, false},
        {"window closed", End::closed, false, false},
        {"window deleted under it", End::windowDeleted, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        QPointer<QDialog> shown;
        DialogScript script;
        script.onDialog(kTitle, [&](QDialog *dialog) {
            shown = dialog;
            EXPECT_EQ(dialog->parentWidget(), screen.window.data()) << "parented to the page's window";
            EXPECT_EQ(AntDialog::openQuestion(), dialog);
            switch (c.end) {
            case End::ok:
                EXPECT_TRUE(pressButton(dialog, kTitle));
                break;
            case End::cancel:
                EXPECT_TRUE(pressButton(dialog, kCancel));
                break;
            case End::escape:
                QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
                break;
            case End::closed:
                dialog->close();
                break;
            case End::windowDeleted:
                delete screen.window.data();
                break;
            }
        });

        const bool answer = runTask(askToDelete(screen.page, c.danger));

        EXPECT_TRUE(script.finished());
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(AntDialog::openQuestion(), nullptr);
        flushDeletes();
        EXPECT_TRUE(shown.isNull()) << "the dialog deletes itself";
    }
}

TEST_F(AntDialogTest, QuestionShowsItsTitleTextAndCancelThenOk)
{
    const QString markup = QStringLiteral("<b>“a.png”</b> & <img src=x>");
    for (bool danger : {false, true}) {
        SCOPED_TRACE(danger ? "danger" : "plain");
        Screen screen;
        DialogScript script;
        script.onDialog(kTitle, [&](QDialog *dialog) {
            QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(dialog);
            EXPECT_EQ(reader->role(), QAccessible::Dialog);
            EXPECT_EQ(reader->text(QAccessible::Name), kTitle);
            EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);

            QLabel *body = labelWithText(dialog, markup);
            ASSERT_NE(body, nullptr);
            EXPECT_EQ(body->textFormat(), Qt::PlainText) << "text from a backend is never markup";
            EXPECT_TRUE(body->wordWrap());

            auto *question = qobject_cast<AntDialog *>(dialog);
            ASSERT_NE(question, nullptr);
            QStringList order;
            for (QAbstractButton *button : question->buttons())
                order << button->text();
            EXPECT_EQ(order, (QStringList{kCancel, kTitle}));

            // The ok button's fill, away from its label.
            auto *ok = qobject_cast<AntButton *>(question->buttons().last());
            ASSERT_NE(ok, nullptr);
            const QImage face = snapshot(*ok);
            const QColor fill = face.pixelColor(6, face.height() / 2);
            const QColor expected = AntTheme::color(danger ? AntColor::error : AntColor::buttonPrimaryFill);
            EXPECT_TRUE(colorIs(fill, expected));
            EXPECT_EQ(qobject_cast<AntDangerButton *>(ok) != nullptr, danger);
            // A destructive question starts on the harmless answer.
            EXPECT_EQ(dialog->focusWidget(), danger ? question->buttons().first() : ok);
            dialog->reject();
        });
        EXPECT_FALSE(runTask(AntDialog::confirm(screen.page, kTitle, markup, kCancel, kTitle, danger)));
        EXPECT_TRUE(script.finished());
    }
}

TEST_F(AntDialogTest, TheRedButtonKeepsTheThemesErrorColourAndFadesWhenInert)
{
    for (AntBrightness b : {AntBrightness::light, AntBrightness::dark}) {
        SCOPED_TRACE(brightnessName(b));
        AntTheme::apply(*qApp, b == AntBrightness::dark ? ThemeModeType::dark : ThemeModeType::light);
        AntDangerButton live(QStringLiteral("删除"), [] {});
        AntDangerButton inert(QStringLiteral("删除"), {});
        for (AntDangerButton *button : {&live, &inert})
            button->resize(button->sizeHint());
        const QColor error = AntTheme::color(AntColor::error);
        EXPECT_TRUE(colorIs(snapshot(live).pixelColor(6, live.height() / 2), error));
        EXPECT_EQ(inert.fillColor().rgb(), error.rgb());
        EXPECT_LT(inert.fillColor().alphaF(), 1.0);
        // The label stays readable on the red.
        EXPECT_GE(contrastRatio(AntTheme::color(AntColor::onPrimary), error), 3.0);
    }
}

TEST_F(AntDialogTest, ASecondQuestionWhileOneIsOpenIsRefusedAndTheNextOneAfterItIsAsked)
{
    Screen screen;
    bool secondAnswer = true;
    bool thirdShown = false;
    DialogScript script;
    script
        .onDialog(kTitle, [&](QDialog *first) {
            // Asked from code while the first is open: refused without a second window.
            secondAnswer = runTask(askToDelete(screen.page));
            EXPECT_EQ(QApplication::activeModalWidget(), first);
            EXPECT_TRUE(pressButton(first, kTitle));
        })
        .when([&] { return modalDialog(QStringLiteral("确认刷新同步")) != nullptr; }, [&] {
            thirdShown = true;
            EXPECT_TRUE(pressButton(modalDialog(QStringLiteral("确认刷新同步")), QStringLiteral("继续刷新")));
        });

    // The next question comes straight after the first is answered.
    auto twoInARow = [&]() -> QCoro::Task<bool> {
        const bool first = co_await askToDelete(screen.page);
        if (!first)
            co_return false;
        auto refresh = AntDialog::confirm(
            screen.page, QStringLiteral("确认刷新同步"),
            QStringLiteral("检测到当前页面有未保存的改动，刷新同步会用服务端最新资料覆盖你正在填写的内容，是否继续？"),
            kCancel, QStringLiteral("继续刷新"));
        const bool next = co_await std::move(refresh);
        co_return next;
    };
    EXPECT_TRUE(runTask(twoInARow()));
    EXPECT_FALSE(secondAnswer);
    EXPECT_TRUE(thirdShown);
    EXPECT_TRUE(script.finished());
}

TEST_F(AntDialogTest, RunReadsTheAnswerOfAnAcceptedDialogBeforeItGoes)
{
    enum class End { accept, acceptWithoutAnswer, reject, deleted, answerThrows };
    const struct {
        const char *name;
        End end;
        std::optional<QString> expected;
    } cases[] = {
        {"accepted", End::accept, QStringLiteral("13800138000")},
        {"accepted without an answer", End::acceptWithoutAnswer, std::nullopt},
        {"rejected", End::reject, std::nullopt},
        {"deleted", End::deleted, std::nullopt},
        {"answer throws", End::answerThrows, std::nullopt},
    };
    const QString title = QStringLiteral("修改联系人");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        auto *dialog = new AntDialog(screen.page, title);
        QPointer<QLineEdit> input = new QLineEdit;
        dialog->bodyLayout()->addWidget(input);
        QPointer<AntDialog> tracked = dialog;

        DialogScript script;
        script.onDialog(title, [&](QDialog *shown) {
            EXPECT_EQ(shown, tracked.data());
            QTest::keyClicks(input, QStringLiteral("13800138000"));
            switch (c.end) {
            case End::accept:
            case End::acceptWithoutAnswer:
            case End::answerThrows:
                shown->accept();
                break;
            case End::reject:
                shown->reject();
                break;
            case End::deleted:
                delete shown;
                break;
            }
        });

        auto answer = [&]() -> std::optional<QString> {
            EXPECT_FALSE(input.isNull()) << "read while the inputs still exist";
            if (c.end == End::answerThrows)
                throw std::runtime_error("bad input");
            if (c.end == End::acceptWithoutAnswer || !input)
                return std::nullopt;
            return input->text();
        };
        if (c.end == End::answerThrows) {
            EXPECT_THROW(runTask(AntDialog::run<QString>(dialog, answer)), std::runtime_error);
        } else {
            EXPECT_EQ(runTask(AntDialog::run<QString>(dialog, answer)), c.expected);
        }
        EXPECT_TRUE(script.finished());
        flushDeletes();
        EXPECT_TRUE(tracked.isNull());
    }
}
