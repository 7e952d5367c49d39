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

    // Whether the user may resize the window (the sizing border and maximise box).
    void setResizable(bool resizable);
    bool isResizable() const { return m_resizable; }
    void setAlwaysOnTop(bool onTop);
    // The smallest size the user can drag the window to, in physical pixels (320 x 320 at first).
    QSize minimumTrackingSize() const { return m_minimumTracking; }
    void setMinimumTrackingSize(QSize physical, qreal devicePixelRatio);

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
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    ExitRequestHandler m_exitHandler;
    bool m_exitAsked = false;
    bool m_resizable = true;
    QSize m_minimumTracking{320, 320};
    bool m_exitApproved = false;
    std::vector<std::function<void()>> m_frameCallbacks;
};
