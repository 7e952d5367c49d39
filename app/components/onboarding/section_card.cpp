#include "components/onboarding/section_card.h"

#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"
#include "utils/ant_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

SectionCard::SectionCard(const QString &title, QWidget *trailing, QWidget *child, QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title)), m_header(new QHBoxLayout), m_body(new QVBoxLayout)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(AntSpacing::xl, AntSpacing::lg, AntSpacing::xl, AntSpacing::xl);
    outer->setSpacing(AntSpacing::md);

    m_title->setFont(AntTheme::font(AntFontSize::sectionTitle, QFont::Bold));
    m_title->setWordWrap(true);
    m_header->setSpacing(AntSpacing::sm);
    m_header->addWidget(m_title, 1);
    outer->addLayout(m_header);

    m_body->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_body, 1);

    connect(AntTheme::notifier(), &AntTheme::changed, this, &SectionCard::restyle);
    setTrailing(trailing);
    setChild(child);
    restyle();
}

QString SectionCard::title() const { return m_title->text(); }

void SectionCard::setTitle(const QString &title) { m_title->setText(title); }

void SectionCard::setTrailing(QWidget *trailing)
{
    if (m_trailing == trailing)
        return;
    AntWidgets::retire(m_trailing);
    m_trailing = trailing;
    if (trailing)
        m_header->addWidget(trailing, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void SectionCard::setChild(QWidget *child)
{
    if (m_child == child)
        return;
    AntWidgets::retire(m_child);
    m_child = child;
    if (child)
        m_body->addWidget(child);
}

void SectionCard::restyle()
{
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, AntTheme::color(AntColor::sectionCardTitle));
    m_title->setPalette(p);
    update();
}

void SectionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    AntPaint::drawBox(painter, QRectF(rect()), AntRadius::sectionCard, AntTheme::color(AntColor::sectionCardBackground),
                      AntTheme::color(AntColor::sectionCardBorder));
}
