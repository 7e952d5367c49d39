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
    // The same on a red background, white text: for failures the user must not miss.
    static Toast *showError(QWidget *context, const QString &message, int durationMs = kDefaultDurationMs);
    // The toast showing in the window of `context`, if any.
    static Toast *current(const QWidget *context);

    QString message() const;
    int durationMs() const { return m_timer.interval(); }
    bool isError() const { return m_error; }
    static QColor errorBackground() { return QColor::fromRgba(0xFFF5222D); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Toast(QWidget *window, const QString &message, int durationMs, bool error);
    static Toast *showToast(QWidget *context, const QString &message, int durationMs, bool error);
    void place();
    void restyle();

    QLabel *m_label;
    QTimer m_timer;
    bool m_error = false;
};
