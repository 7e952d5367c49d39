#include "components/dotted_border.h"

#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"
#include "utils/ant_widgets.h"

#include <QPainter>
#include <QVBoxLayout>

DottedBorder::DottedBorder(QWidget *child, QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setSpacing(0);
    setPadding({});
    setChild(child);
    connect(AntTheme::notifier(), &AntTheme::changed, this, qOverload<>(&QWidget::update));
}

void DottedBorder::setChild(QWidget *child)
{
    if (m_child == child)
        return;
    AntWidgets::retire(m_child);
    m_child = child;
    if (child)
        m_layout->addWidget(child);
}

void DottedBorder::setPadding(const QMargins &padding)
{
    m_layout->setContentsMargins(padding + QMargins(1, 1, 1, 1));
}

void DottedBorder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    AntPaint::drawBox(painter, QRectF(rect()), AntRadius::control, Qt::transparent,
                      AntTheme::color(AntColor::dottedBorder));
}
