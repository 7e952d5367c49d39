#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The sign-in frame: a slim window bar (title, optional badge, close button; dragging it moves the
// window) over a scrollable column, all on a warm diagonal gradient.
class FlowPageShell : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    // Without callbacks, dragging and closing go to the host window through WindowService.
    explicit FlowPageShell(const QString &title, const QString &badge = {}, QWidget *child = nullptr,
                           Callback onDragStart = {}, Callback onClose = {}, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    // A blank badge hides the pill.
    void setBadge(const QString &badge);
    QWidget *child() const { return m_child; }
    // Takes ownership; the previous child is deleted.
    void setChild(QWidget *child);

    QWidget *windowBar() const { return m_bar; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *badgeLabel() const { return m_badge; }
    QAbstractButton *closeButton() const { return m_close; }
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    QWidget *m_bar;
    QLabel *m_title;
    QLabel *m_badge;
    QAbstractButton *m_close;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    QPointer<QWidget> m_child;
    Callback m_onDragStart;
    Callback m_onClose;
};
