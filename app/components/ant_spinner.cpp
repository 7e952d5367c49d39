#include "components/ant_spinner.h"

#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"

#include <QPainter>

AntSpinner::AntSpinner(int size, QWidget *parent) : QWidget(parent)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("加载中"));
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void AntSpinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void AntSpinner::showEvent(QShowEvent *)
{
    m_clock.start();
    m_timer.start();
}

void AntSpinner::hideEvent(QHideEvent *) { m_timer.stop(); }

void AntSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(1.5, width() / 10.0);
    const qreal turn = m_clock.isValid() ? qreal(m_clock.elapsed() % AntMotion::spinnerTurn) : 0;
    AntPaint::drawSpinner(painter, QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke),
                          m_color.value_or(AntTheme::color(AntColor::primary)), stroke,
                          turn * 360 / AntMotion::spinnerTurn);
}
