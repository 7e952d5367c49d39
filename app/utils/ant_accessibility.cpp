#include "utils/ant_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// Remembers the name we gave, so that a later refresh may update it but never overwrites one the
// screen chose.
constexpr const char *kAutoName = "_antAutoAccessibleName";

QString hintOf(const QWidget *widget)
{
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->placeholderText();
    if (auto *edit = qobject_cast<const QTextEdit *>(widget))
        return edit->placeholderText();
    if (auto *edit = qobject_cast<const QPlainTextEdit *>(widget))
        return edit->placeholderText();
    if (auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->placeholderText();
    return {};
}

bool isInput(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QAbstractSpinBox *>(widget);
}

class Watcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::Show:
        case QEvent::FocusIn:
        case QEvent::ToolTipChange:
            if (watched->isWidgetType())
                AntAccessibility::refresh(static_cast<QWidget *>(watched));
            break;
        default:
            break;
        }
        return false;
    }
};

// Qt's reading of a scroll area lists its viewport and only the scroll bars that show, and looks a
// child up by index without checking it: a screen reader asking for a child while a scroll bar
// appears or goes (a page growing past the window's height) reads past the list and crashes the
// app. This one lists every child widget, shown or not, and checks every index.
class StableScrollArea : public QAccessibleWidget {
public:
    explicit StableScrollArea(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Client) {}
};

QAccessibleInterface *scrollAreaFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("QScrollArea") && object && object->isWidgetType())
        return new StableScrollArea(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

QString AntAccessibility::derivedName(const QWidget *widget)
{
    if (!widget)
        return {};
    if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (!button->text().trimmed().isEmpty())
            return {};
        const QString tip = button->toolTip().trimmed();
        // The icons QLineEdit draws for its actions are buttons; an unlabelled one is read as
        // part of its input.
        if (tip.isEmpty())
            if (auto *input = qobject_cast<const QLineEdit *>(widget->parentWidget()))
                return derivedName(input);
        return tip;
    }
    if (isInput(widget)) {
        const QString hint = hintOf(widget).trimmed();
        return hint.isEmpty() ? widget->toolTip().trimmed() : hint;
    }
    return {};
}

void AntAccessibility::refresh(QWidget *widget)
{
    if (!widget)
        return;
    const QString current = widget->accessibleName();
    const QString autoName = widget->property(kAutoName).toString();
    if (!current.isEmpty() && current != autoName)
        return; // the screen's own choice
    const QString name = derivedName(widget);
    if (name == current)
        return;
    widget->setAccessibleName(name);
    widget->setProperty(kAutoName, name);
}

void AntAccessibility::install(QApplication &app)
{
    static QObject *installedOn = nullptr;
    if (installedOn == &app)
        return;
    installedOn = &app;
    app.installEventFilter(new Watcher(&app));
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        QAccessible::installFactory(scrollAreaFactory);
        factoryInstalled = true;
    }
}
