#include "components/onboarding/flow_page_shell.h"

#include "services/window_service.h"
#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"
#include "utils/ant_widgets.h"
#include "utils/error_hooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The bar: paints its bottom line and turns a press-and-move into one drag start.
class WindowBar : public QWidget {
public:
    explicit WindowBar(std::function<void()> onDragStart) : m_onDragStart(std::move(onDragStart))
    {
        setObjectName(QStringLiteral("flowWindowBar"));
        setFixedHeight(AntLayout::windowBarHeight);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_pressPos = event->position().toPoint();
            m_armed = true;
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_armed && (event->buttons() & Qt::LeftButton)
            && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            m_armed = false;
            if (m_onDragStart) {
                auto onDragStart = m_onDragStart;
                onDragStart();
            }
        }
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_armed = false;
        event->accept();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 1, width(), 1), AntTheme::color(AntColor::windowBarLine));
    }

private:
    std::function<void()> m_onDragStart;
    QPoint m_pressPos;
    bool m_armed = false;
};

class CloseButton : public QAbstractButton {
public:
    CloseButton()
    {
        setObjectName(QStringLiteral("flowCloseButton"));
        setFixedSize(AntLayout::windowBarButton, AntLayout::windowBarButton);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        const QString label = QStringLiteral("关闭");
        setToolTip(label);
        setAccessibleName(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = AntTheme::color((underMouse() || isDown()) ? AntColor::windowCloseHoverFill
                                                                        : AntColor::windowCloseFill);
        AntPaint::drawBox(painter, QRectF(rect()), AntRadius::windowButton, fill, Qt::transparent, 0);
        QPen pen(AntTheme::color(AntColor::windowCloseIcon), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const QPointF c = QRectF(rect()).center();
        const qreal r = 4.5;
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        if (hasFocus() && m_keyboardFocus) {
            QColor ring = AntTheme::color(AntColor::focusRing);
            ring.setAlphaF(0.5f);
            AntPaint::drawBox(painter, QRectF(rect()), AntRadius::windowButton, Qt::transparent, ring, 2);
        }
    }

    void focusInEvent(QFocusEvent *event) override
    {
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    bool m_keyboardFocus = false;
};

} // namespace

FlowPageShell::FlowPageShell(const QString &title, const QString &badge, QWidget *child, Callback onDragStart,
                             Callback onClose, QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title)), m_badge(new QLabel), m_close(new CloseButton),
      m_scroll(new QScrollArea), m_column(new QVBoxLayout), m_onDragStart(std::move(onDragStart)),
      m_onClose(std::move(onClose))
{
    if (!m_onDragStart)
        m_onDragStart = [] { startDetached(WindowService::startDragging()); };
    if (!m_onClose)
        m_onClose = [] { startDetached(WindowService::closeWindow()); };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_bar = new WindowBar([this] { m_onDragStart(); });
    auto *barLayout = new QHBoxLayout(m_bar);
    barLayout->setContentsMargins(AntSpacing::md, 0, AntSpacing::sm, 1);
    barLayout->setSpacing(AntSpacing::xs);
    m_title->setFont(AntTheme::font(AntFontSize::windowTitle, QFont::DemiBold));
    m_badge->setFont(AntTheme::font(AntFontSize::badge, QFont::Bold));
    m_badge->setObjectName(QStringLiteral("flowBadge"));
    barLayout->addWidget(m_title, 0, Qt::AlignVCenter);
    barLayout->addWidget(m_badge, 0, Qt::AlignVCenter);
    barLayout->addStretch(1);
    barLayout->addWidget(m_close);
    outer->addWidget(m_bar);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        auto onClose = m_onClose;
        onClose();
    });

    // The column: at most the page width, centred, with the child at its top centre.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("flowContent"));
    auto *contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(AntSpacing::xl, AntSpacing::xxl + AntSpacing::xs, AntSpacing::xl, AntSpacing::xl);
    auto *area = new QWidget;
    area->setMaximumWidth(AntLayout::pageMaxWidth);
    area->setLayout(m_column);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->addStretch(1);
    contentLayout->addWidget(area, 1);

    m_scroll->setWidget(content);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    connect(AntTheme::notifier(), &AntTheme::changed, this, &FlowPageShell::restyle);
    setBadge(badge);
    setChild(child);
    restyle();
}

void FlowPageShell::setTitle(const QString &title) { m_title->setText(title); }

void FlowPageShell::setBadge(const QString &badge)
{
    m_badge->setText(badge.trimmed());
    m_badge->setVisible(!badge.trimmed().isEmpty());
}

void FlowPageShell::setChild(QWidget *child)
{
    if (m_child == child)
        return;
    AntWidgets::retire(m_child);
    m_child = child;
    if (child) {
        child->setFixedWidth(AntLayout::flowColumnWidth);
        m_column->insertWidget(0, child, 0, Qt::AlignHCenter | Qt::AlignTop);
    }
}

void FlowPageShell::restyle()
{
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, AntTheme::color(AntColor::windowBarTitle));
    m_title->setPalette(p);
    m_badge->setStyleSheet(QStringLiteral("QLabel#flowBadge { color: %1; background: %2; border: 1px solid %3;"
                                          " border-radius: 9px; padding: 1px 8px; }")
                               .arg(AntTheme::cssColor(AntTheme::color(AntColor::windowBarBadgeText)),
                                    AntTheme::cssColor(AntTheme::color(AntColor::windowBarBadgeFill)),
                                    AntTheme::cssColor(AntTheme::color(AntColor::windowBarBadgeBorder))));
    update();
}

void FlowPageShell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, AntTheme::color(AntColor::flowGradientStart));
    gradient.setColorAt(1, AntTheme::color(AntColor::flowGradientEnd));
    painter.fillRect(rect(), gradient);
}
