/*
 * Paints a small rounded status pill with an optional spinner. setStatus stores the text, colour
 * and spinning flag, and the paint handler derives everything from them. A timer triggers the
 * repaints, while an elapsed clock sets the angle, so late ticks do not slow the turn. The timer
 * runs only while the chip is both spinning and visible.
 */
#include "pages/info_form_page/status_chip.h"

#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"

#include <QPainter>

namespace {

constexpr int kPadding = 6;
constexpr int kSpinner = 10;
constexpr int kGap = 4;

} // namespace

StatusChip::StatusChip(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setFont(AntTheme::font(AntFontSize::badge, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // About thirty repaints a second.
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void StatusChip::setStatus(const QString &text, const QColor &color, bool spinning)
{
    if (text == this->text() && color == m_color && spinning == m_spinning)
        return;
    m_color = color;
    m_spinning = spinning;
    if (text != this->text()) {
        QLabel::setText(text);
        setAccessibleName(text);
    }
    // A hidden chip only remembers that it should spin; showEvent starts the timer later.
    if (m_spinning && isVisible()) {
        m_clock.start();
        m_timer.start();
    } else {
        m_timer.stop();
    }
    update();
}

QSize StatusChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Room for the spinner whatever the status, so a status change never moves the row.
    return {2 * kPadding + kSpinner + kGap + metrics.horizontalAdvance(text()), metrics.height() + 2};
}

void StatusChip::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    if (m_spinning) {
        m_clock.start();
        m_timer.start();
    }
}

void StatusChip::hideEvent(QHideEvent *event)
{
    QLabel::hideEvent(event);
    // m_spinning is left alone, so the spinner resumes when the chip is shown again.
    m_timer.stop();
}

void StatusChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    fill.setAlphaF(0.12);
    QColor border = m_color;
    border.setAlphaF(0.35);
    // The half-pixel inset puts the one-pixel border on pixel centres and keeps it inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 4, 4);
    qreal x = kPadding;
    Qt::Alignment align = Qt::AlignCenter;
    if (m_spinning) {
        align = Qt::AlignVCenter | Qt::AlignLeft;
        const qreal stroke = 1.5;
        const QRectF arc(x + stroke, (height() - kSpinner) / 2.0 + stroke, kSpinner - 2 * stroke,
                         kSpinner - 2 * stroke);
        // The position within the current turn; halfway through it the angle is 180 degrees. A
        // clock not yet started counts as zero.
        const qreal turn = m_clock.isValid() ? qreal(m_clock.elapsed() % AntMotion::spinnerTurn) : 0;
        AntPaint::drawSpinner(painter, arc, m_color, stroke, turn * 360 / AntMotion::spinnerTurn);
        x += kSpinner + kGap;
    }
    painter.setPen(m_color);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, width() - x - kPadding + 1, height()), align, text());
}
