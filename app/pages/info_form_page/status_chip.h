#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

// A slot's status pill ("待上传", "已上传", "上传中" with a spinner) that paints itself, with room
// for the spinner in every status: a change repaints the pill, where a style sheet per status
// restyled it and showing a separate spinner laid the whole form out again.
class StatusChip : public QLabel {
    Q_OBJECT
public:
    explicit StatusChip(QWidget *parent = nullptr);

    void setStatus(const QString &text, const QColor &color, bool spinning);
    bool isSpinning() const { return m_spinning; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QColor m_color;
    bool m_spinning = false;
    QTimer m_timer;
    QElapsedTimer m_clock;
};
