#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QWidget>

class QBoxLayout;
class QLineEdit;

// A word-wrapped label that remembers its height for the widths it was asked about. A layout
// pass asks every wrapped label several times, and the form has many: laying their Chinese text
// out afresh each time made every change that moves a control cost several milliseconds.
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(const QString &text = {}, QWidget *parent = nullptr);
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;

private:
    mutable QString m_cachedText;
    mutable QList<QPair<int, int>> m_heights; // width, height
};

// Small pieces the materials form is made of.
namespace FormWidgets {

// A pill with a pale fill of its colour: the cards' status badges and, smaller, the slots' tags.
QLabel *pill(const QString &text, const QColor &color, bool small = false);
void setPill(QLabel *label, const QString &text, const QColor &color, bool small = false);

// An icon and a title; required titles start with a red "* ".
QWidget *sectionHeader(const QIcon &icon, const QString &title, bool required);

// "* " in red before the text when required. The label is read by its plain text.
QLabel *fieldLabel(const QString &text, bool required);

} // namespace FormWidgets

// A one-line input with its label (beside it from 720 wide, above it when narrower) and its
// validation message under it. The input is read by its label.
class FormTextField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideBySideWidth = 720;
    static constexpr int kLabelWidth = 140;

    FormTextField(const QString &label, const QString &hint, bool required, QWidget *parent = nullptr);

    QLineEdit *input() const { return m_input; }
    QLabel *errorLabel() const { return m_error; }
    QString label() const { return m_labelText; }
    bool isSideBySide() const { return m_sideBySide; }

    void setError(const QString &error);
    QString error() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(bool sideBySide);

    QString m_labelText;
    QLabel *m_label;
    QLineEdit *m_input;
    QLabel *m_error;
    QBoxLayout *m_row;
    bool m_sideBySide = false;
};
