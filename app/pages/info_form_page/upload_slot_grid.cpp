/*
 * Places a section's cards in a grid and rebuilds it only when a resize changes the column count.
 */
#include "pages/info_form_page/upload_slot_grid.h"

#include <QGridLayout>
#include <QResizeEvent>

UploadSlotGrid::UploadSlotGrid(const QList<QWidget *> &cards, QWidget *parent)
    : QWidget(parent), m_cards(cards), m_grid(new QGridLayout(this))
{
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(kGap);
    m_grid->setVerticalSpacing(kGap);
    arrange(1);
}

void UploadSlotGrid::arrange(int columns)
{
    // A resize that keeps the count stops here; m_columns starts at 0, so the constructor's call
    // passes.
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (QWidget *card : m_cards)
        m_grid->removeWidget(card);
    // Column 1 would otherwise keep its stretch and share the width while empty.
    for (int c = 0; c < 2; ++c)
        m_grid->setColumnStretch(c, 0);
    for (int i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards[i], i / columns, i % columns);
    for (int c = 0; c < columns; ++c)
        m_grid->setColumnStretch(c, 1);
}

void UploadSlotGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(m_cards.size() <= 1 || event->size().width() < kTwoColumnWidth ? 1 : 2);
}
