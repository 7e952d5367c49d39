#include "components/ant_danger_button.h"

#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"

#include <QFocusEvent>
#include <QPainter>
#include <QTime>

namespace {

QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

QColor mixed(const QColor &base, const QColor &with, double amount)
{
    return QColor::fromRgbF(float(base.redF() * (1 - amount) + with.redF() * amount),
                            float(base.greenF() * (1 - amount) + with.greenF() * amount),
                            float(base.blueF() * (1 - amount) + with.blueF() * amount));
}

} // namespace

AntDangerButton::AntDangerButton(QWidget *parent) : AntButton(parent) { setType(AntButtonType::primary); }

AntDangerButton::AntDangerButton(const QString &text, Action onPressed, AntButtonSize size, QWidget *parent)
    : AntButton(text, std::move(onPressed), AntButtonType::primary, size, {}, false, parent)
{
}

QColor AntDangerButton::fillColor() const
{
    // Derived from the theme's error colour, so both themes keep their own red.
    const QColor error = AntTheme::color(AntColor::error);
    if (!isInteractive()) {
        QColor faded = error;
        faded.setAlphaF(0.6f);
        return faded;
    }
    if (isDown())
        return mixed(error, Qt::black, 0.15);
    if (underMouse())
        return mixed(error, Qt::white, 0.15);
    return error;
}

void AntDangerButton::paintEvent(QPaintEvent *)
{
    const QColor label = AntTheme::color(AntColor::onPrimary);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    AntPaint::drawBox(painter, box, AntRadius::control, fillColor(), Qt::transparent);

    const ContentRects rects = contentRects();
    if (isLoading()) {
        // The base button repaints on its spinner tick; the angle only has to follow the clock.
        const qreal turn = qreal(QTime::currentTime().msecsSinceStartOfDay() % AntMotion::spinnerTurn);
        AntPaint::drawSpinner(painter, QRectF(rects.marker), label, 2, turn * 360 / AntMotion::spinnerTurn);
    } else if (!icon().isNull() && rects.marker.isValid()) {
        painter.drawPixmap(rects.marker.topLeft(),
                           AntPaint::tintedIcon(icon(), rects.marker.width(), label, devicePixelRatioF()));
    }

    if (rects.label.isValid()) {
        painter.setPen(label);
        painter.setFont(font());
        const QString full = withoutMnemonic(text());
        const QFontMetrics fm(font());
        const bool fits = rects.label.width() >= fm.horizontalAdvance(full);
        const QString shown = fits ? full : fm.elidedText(full, Qt::ElideRight, rects.label.width());
        const QRect area = fits ? rects.label.adjusted(0, 0, AntSpacing::xxs, 0) : rects.label;
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    if (hasFocus() && m_keyboardFocus) {
        QColor ring = AntTheme::color(AntColor::error);
        ring.setAlphaF(0.5f);
        AntPaint::drawBox(painter, box, AntRadius::control, Qt::transparent, ring, 2);
    }
}

void AntDangerButton::focusInEvent(QFocusEvent *event)
{
    // Like the base button: the ring marks focus reached from the keyboard, not a click.
    const Qt::FocusReason reason = event->reason();
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
        || reason == Qt::ShortcutFocusReason;
    AntButton::focusInEvent(event);
}
