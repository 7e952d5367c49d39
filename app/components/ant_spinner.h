#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <optional>

// A turning arc for work without a known end. Its colour is the theme's primary unless one is set.
class AntSpinner : public QWidget {
    Q_OBJECT
public:
    explicit AntSpinner(int size = 16, QWidget *parent = nullptr);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<QColor> m_color;
    QTimer m_timer;
    QElapsedTimer m_clock;
};
