#include "components/main_dashboard_view.h"

#include "utils/ant_widgets.h"

#include <QPainter>
#include <QVBoxLayout>

MainDashboardView::MainDashboardView(AntColor background, QWidget *content, QWidget *parent)
    : QWidget(parent), m_background(background), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(AntTheme::notifier(), &AntTheme::changed, this, qOverload<>(&QWidget::update));
    setContent(content);
}

void MainDashboardView::setBackground(AntColor background)
{
    m_background = background;
    update();
}

void MainDashboardView::setContent(QWidget *content)
{
    if (m_content == content)
        return;
    AntWidgets::retire(m_content);
    m_content = content;
    if (content)
        m_layout->addWidget(content);
}

void MainDashboardView::setSystemInsets(const QMargins &insets)
{
    m_insets = insets;
    m_layout->setContentsMargins(std::max(0, insets.left()), 0, std::max(0, insets.right()), 0);
}

void MainDashboardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AntTheme::color(m_background));
}
