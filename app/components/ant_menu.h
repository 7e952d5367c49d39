#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

// One entry of an AntMenu: an icon, a label and, before them, a check mark when it is the
// current choice. Screen readers see a menu item that can be checked.
class AntMenuItem : public QAbstractButton {
    Q_OBJECT
public:
    AntMenuItem(const QIcon &icon, const QString &text, bool checked, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};

// A small menu that opens over the window under a control. It lives inside the window (not in a
// pop-up window of its own), so it is drawn with the window and listed with the window's other
// controls; it closes on a choice, on Escape, or on a press anywhere else.
class AntMenu : public QWidget {
    Q_OBJECT
public:
    explicit AntMenu(QWidget *anchor);

    AntMenuItem *addItem(const QIcon &icon, const QString &text, bool checked, std::function<void()> onChosen);
    QList<AntMenuItem *> items() const;
    // Shows the menu under the anchor, inside the window; it deletes itself when it closes.
    void open();
    // The open menu of the window of `context`, if any.
    static AntMenu *current(const QWidget *context);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void dismiss();

    QPointer<QWidget> m_anchor;
};
