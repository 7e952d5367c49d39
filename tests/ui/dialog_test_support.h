#pragma once

// Driving modal dialogs from a test: the test awaits the task that opened the dialog (runTask),
// while a script acts on the dialog from inside that wait, step by step, the way a user would.

#include "support/test_helpers.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// The visible modal dialog titled `title`, if one is showing.
inline QDialog *modalDialog(const QString &title)
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (dialog && dialog->isVisible() && dialog->windowTitle() == title)
        return dialog;
    return nullptr;
}

// The first object below `root` in the accessibility tree with this role and name.
inline QAccessibleInterface *findAccessible(QAccessibleInterface *root, QAccessible::Role role, const QString &name)
{
    if (!root)
        return nullptr;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        if (!child)
            continue;
        if (child->role() == role && child->text(QAccessible::Name) == name && !child->state().invisible)
            return child;
        if (QAccessibleInterface *found = findAccessible(child, role, name))
            return found;
    }
    return nullptr;
}

inline QAccessibleInterface *findAccessible(QWidget *root, QAccessible::Role role, const QString &name)
{
    return findAccessible(QAccessible::queryAccessibleInterface(root), role, name);
}

// Presses the visible button a screen reader knows by `name`, as an assistive tool would.
inline ::testing::AssertionResult pressButton(QWidget *root, const QString &name)
{
    QAccessibleInterface *button = findAccessible(root, QAccessible::Button, name);
    if (!button)
        return ::testing::AssertionFailure() << "no button named " << name.toStdString();
    const QString press = QAccessibleActionInterface::pressAction();
    if (!button->actionInterface() || !button->actionInterface()->actionNames().contains(press))
        return ::testing::AssertionFailure() << "button " << name.toStdString() << " cannot be pressed";
    button->actionInterface()->doAction(press);
    return ::testing::AssertionSuccess();
}

// Frees what deleteLater left behind (dialogs deleting themselves on close).
inline void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Steps that run in order from whatever event loop is running, each once its condition holds.
// A test that hangs (a step never ready, or an await that never resumes) is ended with a message
// instead of stalling the suite.
class DialogScript {
public:
    using Ready = std::function<bool()>;
    using Step = std::function<void()>;

    explicit DialogScript(int watchdogMs = 15000)
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { tick(); });
        m_poll.start(5);
        m_watchdog.setSingleShot(true);
        QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
            std::fprintf(stderr, "dialog script stuck after %zu of %zu steps\n", m_next, m_steps.size());
            std::abort();
        });
        m_watchdog.start(watchdogMs);
    }

    DialogScript &when(Ready ready, Step step)
    {
        m_steps.push_back({std::move(ready), std::move(step)});
        return *this;
    }

    // Acts on the modal dialog titled `title` once it shows.
    DialogScript &onDialog(const QString &title, std::function<void(QDialog *)> step)
    {
        return when([title] { return modalDialog(title) != nullptr; },
                    [title, step = std::move(step)] { step(modalDialog(title)); });
    }

    bool finished() const { return m_next == m_steps.size(); }

private:
    struct Entry {
        Ready ready;
        Step step;
    };

    void tick()
    {
        while (m_next < m_steps.size() && m_steps[m_next].ready()) {
            Step step = m_steps[m_next].step;
            ++m_next;
            step();
        }
    }

    std::vector<Entry> m_steps;
    size_t m_next = 0;
    QTimer m_poll;
    QTimer m_watchdog;
};
