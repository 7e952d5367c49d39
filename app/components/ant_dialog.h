#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

// One open dialog's ending, awaited by whoever opened it. It lives outside the widget tree and
// finishes on the dialog's `finished` or, when the dialog is deleted first (its window went away),
// on `destroyed`; it is deleted only after its own `finished` went out, so the waiting caller is
// always resumed.
class AntDialogRoute : public QObject {
    Q_OBJECT
public:
    struct State {
        bool done = false;
        int result = QDialog::Rejected;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    // Runs once when the route finishes; the dialog still exists unless it was deleted, in which
    // case the result is Rejected.
    std::function<void(int)> onFinished;

    void finish(int result);

signals:
    void finished();
};

// The app's dialog: a box in the surface colour over the window of a context widget, with the
// title on top, the body, and a row of buttons at the bottom right. It is window-modal, opened
// with open() and never exec(), and deletes itself when it closes.
class AntDialog : public QDialog {
    Q_OBJECT
public:
    // The title is also the window title and what a screen reader calls the dialog; it may come
    // from the backend, so it is shown as plain text.
    AntDialog(QWidget *context, const QString &title);

    QString title() const;
    // A dialog that moves through stages renames itself; screen readers follow the window title.
    void setTitle(const QString &title);
    QVBoxLayout *bodyLayout() const { return m_body; }
    // Appends a button to the row at the bottom right; the dialog takes ownership.
    void addButton(QAbstractButton *button);
    QList<QAbstractButton *> buttons() const;

    // Opens `dialog` (taking ownership: it is made window-modal and deleted on close) and ends
    // with its result code when it closes; Rejected when it was deleted instead. `onFinished`
    // runs at that moment, while an accepted dialog's inputs can still be read.
    static QCoro::Task<int> run(QDialog *dialog, std::function<void(int)> onFinished = {});

    // The same for a dialog that answers something: `answer` reads the answer from the dialog
    // when it was accepted; empty when it was cancelled, closed or deleted, or `answer` gave none.
    template<typename T>
    static QCoro::Task<std::optional<T>> run(QDialog *dialog, std::function<std::optional<T>()> answer);

    // A question with a cancel and an ok button, in that order; `danger` paints the ok button red.
    // True only when the ok button was pressed; Escape, closing, or the window going away give
    // false. One question at a time: while one is open, another is refused at once with false
    // (both dialogs are window-modal, so a second question can only come from code running in
    // the background, and showing it later would ask about something the user no longer sees).
    static QCoro::Task<bool> confirm(QWidget *context, QString title, QString text, QString cancelText,
                                     QString okText, bool danger = false);

    // The question `confirm` is showing, if any.
    static QDialog *openQuestion();

private:
    QLabel *m_title;
    QVBoxLayout *m_body;
    QHBoxLayout *m_buttons;
};

template<typename T>
QCoro::Task<std::optional<T>> AntDialog::run(QDialog *dialog, std::function<std::optional<T>()> answer)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The answer is read inside the dialog's `finished`, before the dialog is deleted; an error
    // there reaches the caller instead of the signal.
    auto closing = run(dialog, [outcome, answer = std::move(answer)](int result) {
        if (result != QDialog::Accepted || !answer)
            return;
        try {
            outcome->value = answer();
        } catch (...) {
            outcome->error = std::current_exception();
        }
    });
    co_await std::move(closing);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(outcome->value);
}
