#pragma once

#include <QAction>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace AntWidgets {

// Takes a replaced widget off screen and out of its parent's layout at once, and deletes it after
// the current event: it may be the very widget whose signal led to its replacement.
inline void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// The icon button QLineEdit makes for an action; it is read by the action's text.
inline void nameActionButton(QLineEdit *input, QAction *action, const QString &name)
{
    action->setText(name);
    action->setToolTip(name);
    for (QToolButton *button : input->findChildren<QToolButton *>()) {
        if (button->defaultAction() == action)
            button->setAccessibleName(name);
    }
}

} // namespace AntWidgets
