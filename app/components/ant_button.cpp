#include "components/ant_button.h"

#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

namespace {

QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// What a screen reader hears: the label, else the tooltip (icon-only buttons); loading and
// action-less buttons are reported as unavailable, loading ones also as busy.
class AntButtonAccessible : public QAccessibleWidget {
public:
    explicit AntButtonAccessible(AntButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    AntButton *button() const { return static_cast<AntButton *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            QString name = widget()->accessibleName();
            if (name.isEmpty())
                name = withoutMnemonic(button()->text()).trimmed();
            if (name.isEmpty())
                name = button()->toolTip().trimmed();
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (!button()->isInteractive()) {
            s.disabled = true;
            s.focusable = false;
        }
        s.busy = button()->isLoading();
        return s;
    }

    QStringList actionNames() const override
    {
        return button()->isInteractive() ? QStringList{pressAction()} : QStringList{};
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction() && button()->isInteractive())
            button()->click();
    }
};

QAccessibleInterface *antButtonAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("AntButton") && object && object->isWidgetType())
        return new AntButtonAccessible(static_cast<AntButton *>(object));
    return nullptr;
}

// Installed before any button exists: an interface Qt made for the first button before the
// factory was known would stay cached for that button.
void installAntButtonAccessibleFactory()
{
    QAccessible::installFactory(antButtonAccessibleFactory);
}
Q_CONSTRUCTOR_FUNCTION(installAntButtonAccessibleFactory)

struct Look {
    QColor fill;
    QColor border;
    QColor label;
};

} // namespace

AntButton::AntButton(QWidget *parent) : QAbstractButton(parent) { init(); }

AntButton::AntButton(const QString &text, Action onPressed, AntButtonType type, AntButtonSize size,
                     const QIcon &icon, bool loading, QWidget *parent)
    : QAbstractButton(parent), m_action(std::move(onPressed)), m_type(type), m_size(size)
{
    setText(text);
    setIcon(icon);
    init();
    setLoading(loading);
}

void AntButton::init()
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &AntButton::onClicked);
    connect(AntTheme::notifier(), &AntTheme::changed, this, &AntButton::restyle);
    m_spinnerTimer.setInterval(33);
    connect(&m_spinnerTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    restyle();
}

AntButtonMetrics AntButton::metrics(AntButtonSize size)
{
    switch (size) {
    case AntButtonSize::small:
        return {AntSpacing::xs, AntSpacing::xxs, 14, AntFontSize::small};
    case AntButtonSize::middle:
        break;
    case AntButtonSize::large:
        return {AntSpacing::xl, AntSpacing::sm, 18, AntFontSize::cardTitle};
    }
    return {AntSpacing::md, AntSpacing::xs, 16, AntFontSize::body};
}

void AntButton::setOnPressed(Action onPressed)
{
    m_action = std::move(onPressed);
    restyle();
}

void AntButton::setType(AntButtonType type)
{
    m_type = type;
    restyle();
}

void AntButton::setButtonSize(AntButtonSize size)
{
    m_size = size;
    restyle();
    updateGeometry();
}

void AntButton::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    if (loading)
        setDown(false);
    updateSpinner();
    restyle();
    QAccessible::State changed;
    changed.disabled = true;
    changed.busy = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

bool AntButton::isInteractive() const { return isEnabled() && m_action && !m_loading; }

bool AntButton::hasMarker() const { return m_loading || !icon().isNull(); }

void AntButton::restyle()
{
    setFont(AntTheme::font(metrics(m_size).fontSize));
    setCursor(isInteractive() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void AntButton::updateSpinner()
{
    if (m_loading && isVisible()) {
        if (!m_spinnerTimer.isActive()) {
            m_spinnerClock.start();
            m_spinnerTimer.start();
        }
    } else {
        m_spinnerTimer.stop();
    }
}

void AntButton::onClicked()
{
    if (!isInteractive())
        return;
    // The action may destroy this button (a screen closing itself), so call a copy.
    Action action = m_action;
    action();
}

QColor AntButton::labelColor() const
{
    const AntPalette &t = AntTheme::current();
    const bool interactive = isInteractive();
    const bool hot = interactive && (underMouse() || isDown());
    switch (m_type) {
    case AntButtonType::primary:
        return t[AntColor::buttonPrimaryLabel];
    case AntButtonType::default_:
    case AntButtonType::dashed:
        if (!interactive)
            return t[AntColor::buttonDisabledLabel];
        return hot ? t[AntColor::buttonOutlinedHover] : t[AntColor::buttonOutlinedLabel];
    case AntButtonType::text:
        return interactive ? t[AntColor::buttonTextLabel] : t[AntColor::buttonDisabledLabel];
    case AntButtonType::link:
        if (!interactive)
            return t[AntColor::buttonDisabledLabel];
        return hot ? t[AntColor::buttonLinkHoverLabel] : t[AntColor::buttonLinkLabel];
    }
    return t[AntColor::onSurface];
}

QSize AntButton::sizeHint() const
{
    // The loading spinner takes the icon's place, and a button without icon keeps the same hint
    // while loading, so a layout never jumps when loading starts or ends.
    const AntButtonMetrics m = metrics(m_size);
    const QFontMetrics fm(font());
    const QString label = withoutMnemonic(text());
    int content = label.isEmpty() ? 0 : fm.horizontalAdvance(label);
    if (!icon().isNull())
        content += m.iconSize + (label.isEmpty() ? 0 : AntLayout::iconGap);
    const int height = std::max(fm.height(), m.iconSize) + 2 * m.paddingY;
    // Icon-only buttons are square.
    if (label.isEmpty())
        return {height, height};
    return {std::max(content + 2 * m.paddingX, height), height};
}

QSize AntButton::minimumSizeHint() const
{
    // Labels are short commands; a layout should not squeeze one into an ellipsis.
    return sizeHint();
}

AntButton::ContentRects AntButton::contentRects() const
{
    const AntButtonMetrics m = metrics(m_size);
    const QRect inner = rect().adjusted(m.paddingX, m.paddingY, -m.paddingX, -m.paddingY);
    const QFontMetrics fm(font());
    const QString label = withoutMnemonic(text());
    const bool marker = hasMarker();
    const int markerWidth = marker ? m.iconSize + (label.isEmpty() ? 0 : AntLayout::iconGap) : 0;
    const int natural = label.isEmpty() ? 0 : fm.horizontalAdvance(label);
    // A spinner that appears before a label without icon may spread into the padding, so the
    // button keeps both its size and its whole label; only when even that is too tight is the
    // label shortened.
    int room = inner.width();
    if (markerWidth + natural > room)
        room = std::max(room, width() - 2 * AntSpacing::xxs);
    const int labelWidth = std::min(natural, std::max(0, room - markerWidth));
    const int total = markerWidth + labelWidth;
    int x = rect().center().x() + 1 - total / 2;
    ContentRects rects;
    if (marker) {
        rects.marker = QRect(x, rect().center().y() + 1 - m.iconSize / 2, m.iconSize, m.iconSize);
        x += markerWidth;
    }
    if (labelWidth > 0)
        rects.label = QRect(x, rect().center().y() + 1 - fm.height() / 2, labelWidth, fm.height());
    return rects;
}

bool AntButton::hitButton(const QPoint &pos) const
{
    return isInteractive() && QAbstractButton::hitButton(pos);
}

void AntButton::keyPressEvent(QKeyEvent *event)
{
    if (!isInteractive()) {
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void AntButton::keyReleaseEvent(QKeyEvent *event)
{
    if (!isInteractive()) {
        setDown(false);
        event->ignore();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void AntButton::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
        || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void AntButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        restyle();
    QAbstractButton::changeEvent(event);
}

void AntButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    updateSpinner();
}

void AntButton::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    updateSpinner();
}

void AntButton::paintEvent(QPaintEvent *)
{
    const AntPalette &t = AntTheme::current();
    const bool interactive = isInteractive();
    const bool hot = interactive && (underMouse() || isDown());
    Look look{Qt::transparent, Qt::transparent, labelColor()};
    switch (m_type) {
    case AntButtonType::primary:
        if (!interactive)
            look.fill = t[AntColor::buttonPrimaryDisabledFill];
        else if (isDown())
            look.fill = t[AntColor::buttonPrimaryActiveFill];
        else if (underMouse())
            look.fill = t[AntColor::buttonPrimaryHoverFill];
        else
            look.fill = t[AntColor::buttonPrimaryFill];
        break;
    case AntButtonType::default_:
    case AntButtonType::dashed:
        if (!interactive) {
            look.fill = t[AntColor::buttonDisabledFill];
            look.border = t[AntColor::buttonDisabledBorder];
        } else {
            look.border = hot ? t[AntColor::buttonOutlinedHover] : t[AntColor::buttonOutlinedBorder];
        }
        break;
    case AntButtonType::text:
        if (hot)
            look.fill = t[AntColor::buttonTextHoverFill];
        break;
    case AntButtonType::link:
        break;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    AntPaint::drawBox(painter, box, AntRadius::control, look.fill, look.border);

    const ContentRects rects = contentRects();
    if (m_type == AntButtonType::dashed) {
        QRect row = rects.marker.united(rects.label);
        if (row.isValid()) {
            row.adjust(-AntSpacing::xxs, -1, AntSpacing::xxs, 1);
            AntPaint::drawBox(painter, QRectF(row), AntRadius::control, Qt::transparent,
                              t[AntColor::dottedBorder]);
        }
    }

    if (m_loading) {
        const qreal turn = m_spinnerClock.isValid() ? qreal(m_spinnerClock.elapsed() % AntMotion::spinnerTurn) : 0;
        AntPaint::drawSpinner(painter, QRectF(rects.marker), look.label, 2, turn * 360 / AntMotion::spinnerTurn);
    } else if (!icon().isNull() && rects.marker.isValid()) {
        const QPixmap pixmap =
            AntPaint::tintedIcon(icon(), rects.marker.width(), look.label, devicePixelRatioF());
        painter.drawPixmap(rects.marker.topLeft(), pixmap);
    }

    if (rects.label.isValid()) {
        painter.setPen(look.label);
        painter.setFont(font());
        // Widths are rounded to whole pixels, so a label that fits is drawn as it is rather than
        // offered to the eliding, which measures exactly and may cut the last glyph.
        const QString full = withoutMnemonic(text());
        const QFontMetrics fm(font());
        const bool fits = rects.label.width() >= fm.horizontalAdvance(full);
        const QString label = fits ? full : fm.elidedText(full, Qt::ElideRight, rects.label.width());
        const QRect area = fits ? rects.label.adjusted(0, 0, AntSpacing::xxs, 0) : rects.label;
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    }

    if (hasFocus() && m_keyboardFocus) {
        QColor ring = t[AntColor::focusRing];
        ring.setAlphaF(0.5f);
        AntPaint::drawBox(painter, box, AntRadius::control, Qt::transparent, ring, 2);
    }
}
