#pragma once

#include "components/ant_button.h"

// A filled button in the theme's error colour, for the one action of a question that cannot be
// undone (deleting a file). Sizes, loading, keyboard and screen-reader behaviour are AntButton's;
// only the paint differs.
class AntDangerButton : public AntButton {
    Q_OBJECT
public:
    explicit AntDangerButton(QWidget *parent = nullptr);
    AntDangerButton(const QString &text, Action onPressed, AntButtonSize size = AntButtonSize::middle,
                    QWidget *parent = nullptr);

    // The fill in the current state: the error colour, lighter under the mouse, darker while
    // pressed, faded when inert.
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool m_keyboardFocus = false;
};
