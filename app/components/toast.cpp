#include "components/toast.h"

#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int kBottomGap = 32;
constexpr int kMaxWidth = 480;
constexpr int kSideGap = 24;

// Screen readers speak alerts as they appear; a plain panel would only be read when visited.
class ToastAccessible : public QAccessibleWidget {
public:
    explicit ToastAccessible(QWidget *toast) : QAccessibleWidget(toast, QAccessible::AlertMessage) {}
};

QAccessibleInterface *toastAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("Toast") && object && object->isWidgetType())
        return new ToastAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void installToastAccessibleFactory() { QAccessible::installFactory(toastAccessibleFactory); }
Q_CONSTRUCTOR_FUNCTION(installToastAccessibleFactory)
} // namespace

Toast::Toast(QWidget *window, const QString &message, int durationMs, bool error)
    : QWidget(window), m_label(new QLabel(message, this)), m_error(error)
{
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(AntSpacing::md, AntSpacing::sm, AntSpacing::md, AntSpacing::sm);
    // Messages may come from the backend: never let them render as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(AntTheme::font(AntFontSize::body));
    layout->addWidget(m_label);
    setAccessibleName(message);
    m_label->setAccessibleName(message);

    m_timer.setSingleShot(true);
    m_timer.setInterval(durationMs);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::close);
    connect(AntTheme::notifier(), &AntTheme::changed, this, &Toast::restyle);
    window->installEventFilter(this);
    restyle();
}

Toast *Toast::show(QWidget *context, const QString &message, int durationMs)
{
    return showToast(context, message, durationMs, false);
}

Toast *Toast::showError(QWidget *context, const QString &message, int durationMs)
{
    return showToast(context, message, durationMs, true);
}

Toast *Toast::showToast(QWidget *context, const QString &message, int durationMs, bool error)
{
    if (!context)
        return nullptr;
    QWidget *window = context->window();
    if (Toast *old = current(window)) {
        old->hide();
        old->deleteLater();
    }
    auto *toast = new Toast(window, message, durationMs, error);
    toast->place();
    toast->QWidget::show();
    toast->raise();
    toast->m_timer.start();
    // Read out at once, whatever has the focus.
    QAccessibleEvent alert(toast, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    return toast;
}

Toast *Toast::current(const QWidget *context)
{
    if (!context)
        return nullptr;
    const QWidget *window = context->window();
    for (Toast *toast : window->findChildren<Toast *>(Qt::FindDirectChildrenOnly)) {
        if (toast->isVisible() || !toast->testAttribute(Qt::WA_WState_Hidden))
            return toast;
    }
    return nullptr;
}

QString Toast::message() const { return m_label->text(); }

bool Toast::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        place();
    else if (watched == parent() && event->type() == QEvent::ChildAdded)
        raise();
    return QWidget::eventFilter(watched, event);
}

void Toast::place()
{
    auto *window = parentWidget();
    if (!window)
        return;
    const int available = std::max(120, window->width() - 2 * kSideGap);
    const int width = std::min(kMaxWidth, available);
    // A word-wrapped label guesses a narrow width; give it the text's own width, up to the limit.
    const int textWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 2;
    m_label->setFixedWidth(std::min(textWidth, width - 2 * AntSpacing::md));
    adjustSize();
    const QSize size = sizeHint().boundedTo(QSize(width, window->height()));
    resize(size);
    move((window->width() - size.width()) / 2, std::max(0, window->height() - size.height() - kBottomGap));
}

void Toast::restyle()
{
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, m_error ? QColor(Qt::white) : AntTheme::color(AntColor::surface));
    m_label->setPalette(p);
    update();
}

void Toast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = m_error ? errorBackground() : AntTheme::color(AntColor::onSurface);
    if (!m_error)
        fill.setAlphaF(0.92f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}
