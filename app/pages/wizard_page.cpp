#include "pages/wizard_page.h"

#include "pages/info_form_page/info_form_page.h"
#include "pages/main_page/main_page.h"
#include "utils/ant_theme.h"
#include "utils/ant_widgets.h"

#include "utils/navigator.h"

#include <QPainter>
#include <QVBoxLayout>

WizardPage::WizardPage(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(AntTheme::notifier(), &AntTheme::changed, this, qOverload<>(&QWidget::update));
}

void WizardPage::setBody(QWidget *body)
{
    if (m_body == body)
        return;
    AntWidgets::retire(m_body);
    m_body = body;
    if (body)
        m_layout->addWidget(body);
}

WizardPage *WizardPage::withMaterialsForm()
{
    auto *wizard = new WizardPage;
    wizard->setCompletionAction([page = QPointer<WizardPage>(wizard)] {
        Navigator *navigator = page ? Navigator::of(page) : nullptr;
        if (navigator)
            navigator->replace(new MainPage);
    });
    wizard->setBody(new InfoFormPage(wizard->completionAction()));
    return wizard;
}

void WizardPage::setCompletionAction(std::function<void()> action) { m_completionAction = std::move(action); }

std::function<void()> WizardPage::completionAction()
{
    return [page = QPointer<WizardPage>(this)] {
        if (page)
            page->complete();
    };
}

void WizardPage::complete()
{
    emit completed();
    // The action usually replaces this page, so it runs on a copy and touches nothing after.
    if (m_completionAction) {
        auto action = m_completionAction;
        action();
    }
}

void WizardPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AntTheme::color(AntColor::pageBackground));
}
