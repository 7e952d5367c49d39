#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

// The one top-level window. Its content is the app's root widget; closing it asks the app first.
class HostWindow : public QWidget {
    Q_OBJECT
public:
    using ExitRequestHandler = std::function<void(std::function<void(bool)>)>;

    explicit HostWindow(QWidget *parent = nullptr);

    void setContent(QWidget *content);
    void setExitRequestHandler(ExitRequestHandler handler) { m_exitHandler = std::move(handler); }
    void addNextFrameCallback(std::function<void()> callback);
    // After the first frame that shows the content, which may come well after the window's first
    // frame: the app puts its root in only once its start-up steps are done.
    void addContentFrameCallback(std::function<void()> callback);

    // Whether the user may resize the window. A fixed window's minimum and maximum size are its
    // current size, which is what keeps X11 window managers from resizing it too.
    void setResizable(bool resizable);
    bool isResizable() const { return m_resizable; }
    void setAlwaysOnTop(bool onTop);
    // Changes the flags on the existing native window: QWidget::setWindowFlags would hide it
    // (and unmap and remap it on X11).
    void changeWindowFlag(Qt::WindowType flag, bool on);
    // The smallest size the user can drag the window to, in physical pixels (320 x 320 at first).
    QSize minimumTrackingSize() const { return m_minimumTracking; }
    void setMinimumTrackingSize(QSize physical, qreal devicePixelRatio);
    // Moves and sizes the client area (logical pixels). A resizable window stops at its minimum;
    // a fixed one takes the new size as its fixed size.
    void place(const QRect &client);

    // Light or dark title bar after the user's Windows app mode. Elsewhere the window manager
    // draws the frame, so this does nothing.
    void updateTheme();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    void applySizeLimits();
    void applyWindowFlags(Qt::WindowFlags flags);

    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    ExitRequestHandler m_exitHandler;
    bool m_exitAsked = false;
    bool m_resizable = true;
    QSize m_minimumTracking{320, 320};
    qreal m_trackingRatio = 1.0;
    bool m_exitApproved = false;
    std::vector<std::function<void()>> m_frameCallbacks;
    std::vector<std::function<void()>> m_contentFrameCallbacks;
};
