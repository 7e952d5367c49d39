#include "components/ant_card.h"

#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"
#include "utils/ant_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Room around the box for the shadow's blur.
QMargins shadowRoom()
{
    const QMarginsF extent = AntPaint::shadowExtent({Qt::black, QPointF(0, 2), 8});
    return extent.toMargins();
}

constexpr int kTitleIconSize = 18;

} // namespace

AntCard::AntCard(const QString &title, QWidget *body, QWidget *parent)
    : QWidget(parent), m_icon(new QLabel), m_title(new QLabel(title)), m_header(new QWidget),
      m_bodyLayout(new QVBoxLayout)
{
    auto *outer = new QVBoxLayout(this);
    const QMargins room = shadowRoom();
    // One pixel more on each side for the border.
    outer->setContentsMargins(room + QMargins(1, 1, 1, 1));
    outer->setSpacing(0);

    m_header->setFixedHeight(AntLayout::cardHeaderHeight);
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(AntSpacing::xl, 0, AntSpacing::xl, 1);
    headerLayout->setSpacing(AntSpacing::xs);
    m_icon->setFixedSize(kTitleIconSize, kTitleIconSize);
    m_icon->hide();
    m_title->setFont(AntTheme::font(AntFontSize::cardTitle, QFont::Medium));
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);
    headerLayout->addWidget(m_icon);
    headerLayout->addWidget(m_title, 1);
    m_header->setVisible(!title.isEmpty());
    outer->addWidget(m_header);

    m_bodyLayout->setContentsMargins(AntSpacing::xl, AntSpacing::xl, AntSpacing::xl, AntSpacing::xl);
    outer->addLayout(m_bodyLayout, 1);

    connect(AntTheme::notifier(), &AntTheme::changed, this, &AntCard::restyle);
    setBody(body);
    restyle();
}

QString AntCard::title() const { return m_title->text(); }

void AntCard::setTitle(const QString &title)
{
    m_title->setText(title);
    m_header->setVisible(!title.isEmpty());
}

void AntCard::setTitleIcon(const QIcon &icon)
{
    m_titleIcon = icon;
    m_icon->setVisible(!icon.isNull());
    restyle();
}

void AntCard::setBody(QWidget *body)
{
    if (m_body == body)
        return;
    AntWidgets::retire(m_body);
    m_body = body;
    if (body)
        m_bodyLayout->addWidget(body);
}

QRect AntCard::cardRect() const { return rect().marginsRemoved(shadowRoom()); }

void AntCard::restyle()
{
    const QColor title = AntTheme::color(AntColor::cardTitle);
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, title);
    m_title->setPalette(p);
    if (!m_titleIcon.isNull())
        m_icon->setPixmap(AntPaint::tintedIcon(m_titleIcon, kTitleIconSize, title, devicePixelRatioF()));
    update();
}

void AntCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(cardRect());
    const QColor fill = AntTheme::color(AntColor::cardBackground);
    AntPaint::drawShadow(painter, box, AntRadius::control, AntTheme::cardShadow(),
                         fill.alpha() == 255 ? AntPaint::ShadowUnder::opaqueBox : AntPaint::ShadowUnder::nothing);
    AntPaint::drawBox(painter, box, AntRadius::control, fill, AntTheme::color(AntColor::cardBorder));
    if (m_header->isVisible()) {
        const qreal y = m_header->geometry().bottom() + 0.5;
        painter.setPen(QPen(AntTheme::color(AntColor::cardHeaderLine), 1));
        painter.drawLine(QPointF(box.left() + 1, y), QPointF(box.right() - 1, y));
    }
}
