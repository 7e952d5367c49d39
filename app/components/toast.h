#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

// The transient message at the bottom of a window: shown for a few seconds, announced to screen
// readers, never in the way of the mouse. A window shows one toast at a time; a new one replaces it.
class Toast : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultDurationMs = 4000;

    // Shows `message` in the window of `context`; returns the toast (it deletes itself).
    static Toast *show(QWidget *context, const QString &message, int durationMs = kDefaultDurationMs);
    // The toast showing in the window of `context`, if any.
    static Toast *current(const QWidget *context);

    QString message() const;
    int durationMs() const { return m_timer.interval(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Toast(QWidget *window, const QString &message, int durationMs);
    void place();
    void restyle();

    QLabel *m_label;
    QTimer m_timer;
};
