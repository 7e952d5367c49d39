#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

// The frame of the materials form: the theme's page background and the form as its only content.
// The form finishes by calling the completion action, which the screen flow sets to replace this
// page with the dashboard.
class WizardPage : public QWidget {
    Q_OBJECT
public:
    explicit WizardPage(QWidget *parent = nullptr);

    // The page as the screen flow shows it: the materials form as its body, finishing by
    // replacing this page with the dashboard.
    static WizardPage *withMaterialsForm();

    QWidget *body() const { return m_body; }
    // Takes ownership; the previous body is deleted.
    void setBody(QWidget *body);

    void setCompletionAction(std::function<void()> action);
    // What the form calls when it is done; safe to call after this page is gone.
    std::function<void()> completionAction();

public slots:
    void complete();

signals:
    void completed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_body;
    std::function<void()> m_completionAction;
};
