#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;

// The slot cards of one section: two equal columns with gaps of 16 from 620 wide, else one.
class UploadSlotGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTwoColumnWidth = 620;
    static constexpr int kGap = 16;

    explicit UploadSlotGrid(const QList<QWidget *> &cards, QWidget *parent = nullptr);
    int columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int columns);

    QList<QWidget *> m_cards;
    QGridLayout *m_grid;
    int m_columns = 0;
};
