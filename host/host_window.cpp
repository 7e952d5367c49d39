#include "host_window.h"

#include <utility>

#include "native_log.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#ifdef Q_OS_WIN
#include "platform/win/title_bar_theme_win.h"

#include <QtCore/qt_windows.h>
#endif

HostWindow::HostWindow(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_trackingRatio = devicePixelRatioF();
    applySizeLimits();
}

void HostWindow::setContent(QWidget *content)
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        m_layout->addWidget(content);
        for (auto &callback : std::exchange(m_contentFrameCallbacks, {}))
            addNextFrameCallback(std::move(callback));
    }
}

void HostWindow::setResizable(bool resizable)
{
    m_resizable = resizable;
    // Limits first: Qt adds the maximise box only to a window whose maximum size is unlimited when
    // the flags are applied. Windows maximises a window without it anyway; under wine the window
    // manager may refuse to, while wine already maps presses with the maximised rectangle.
    applySizeLimits();
#ifdef Q_OS_WIN
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::MSWindowsFixedSizeDialogHint, !resizable);
    flags.setFlag(Qt::WindowMaximizeButtonHint, resizable);
    applyWindowFlags(flags);
#endif
}

void HostWindow::setAlwaysOnTop(bool onTop) { changeWindowFlag(Qt::WindowStaysOnTopHint, onTop); }

void HostWindow::changeWindowFlag(Qt::WindowType flag, bool on)
{
    applyWindowFlags(on ? windowFlags() | flag : windowFlags() & ~flag);
}

void HostWindow::applyWindowFlags(Qt::WindowFlags flags)
{
    if (flags == windowFlags())
        return;
    // The widget keeps its copy for a native window created later.
    overrideWindowFlags(flags);
    if (QWindow *handle = windowHandle())
        handle->setFlags(flags);
}

void HostWindow::setMinimumTrackingSize(QSize physical, qreal devicePixelRatio)
{
    m_minimumTracking = physical;
    m_trackingRatio = devicePixelRatio;
    applySizeLimits();
}

void HostWindow::applySizeLimits()
{
    if (!m_resizable) {
        setFixedSize(size());
        return;
    }
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(qRound(m_minimumTracking.width() / m_trackingRatio),
                   qRound(m_minimumTracking.height() / m_trackingRatio));
}

void HostWindow::place(const QRect &client)
{
    if (!m_resizable) {
        setMinimumSize(1, 1);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    // The client rectangle as such: move() places the frame by the widget's copy of the frame
    // size, which is the old one until the next move after a style change.
    setGeometry(client);
    applySizeLimits();
}

void HostWindow::updateTheme()
{
#ifdef Q_OS_WIN
    win_title_bar::update(reinterpret_cast<void *>(winId()));
#endif
}

#ifdef Q_OS_WIN
bool HostWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    if (eventType == "windows_generic_MSG") {
        // The app mode has no message of its own; Windows sends this one when it changes.
        if (win_title_bar::isColorizationChange(message))
            updateTheme();
        // Only the system's message: the app's own font set-up changes the application font too.
        if (static_cast<const MSG *>(message)->message == WM_FONTCHANGE)
            native_log::write(m_content ? QStringLiteral("WM_FONTCHANGE handled after controller initialization")
                                        : QStringLiteral("WM_FONTCHANGE ignored before controller initialization"));
    }
    return QWidget::nativeEvent(eventType, message, result);
}
#endif

void HostWindow::addNextFrameCallback(std::function<void()> callback)
{
    m_frameCallbacks.push_back(std::move(callback));
    update();
}

void HostWindow::addContentFrameCallback(std::function<void()> callback)
{
    if (m_content)
        addNextFrameCallback(std::move(callback));
    else
        m_contentFrameCallbacks.push_back(std::move(callback));
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    if (m_exitApproved || !m_exitHandler) {
        event->accept();
        return;
    }
    event->ignore();
    if (m_exitAsked)
        return; // the app is already shutting down; its answer closes the window
    m_exitAsked = true;
    QPointer<HostWindow> self(this);
    m_exitHandler([self](bool exit) {
        if (!self)
            return;
        if (!exit) {
            self->m_exitAsked = false;
            return;
        }
        self->m_exitApproved = true;
        QTimer::singleShot(0, self, [self]() {
            if (self)
                self->close();
        });
    });
}

bool HostWindow::event(QEvent *event)
{
    // The font-change line is Windows' system message only (nativeEvent): elsewhere the
    // application-font events come from the app's own font set-up, not from the system.
#ifdef Q_OS_WIN
    // The dark title bar is an attribute of the native window; a new one starts light.
    if (event->type() == QEvent::WinIdChange && internalWinId())
        updateTheme();
#endif
    // Layouts settle before a frame is drawn: a scroll area, for one, sizes its content on a layout
    // request of its own, which may still be queued behind this frame (the app asks for its first
    // frame while it builds its root). Drawn first, the frame would show the content unsettled and
    // the next one, at once, the settled layout.
    if (event->type() == QEvent::UpdateRequest)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const bool handled = QWidget::event(event);
    // The backing store is flushed while handling UpdateRequest: the frame is on screen now.
    if (event->type() == QEvent::UpdateRequest && !m_frameCallbacks.empty()) {
        auto callbacks = std::move(m_frameCallbacks);
        m_frameCallbacks.clear();
        QTimer::singleShot(0, this, [callbacks = std::move(callbacks)]() {
            for (const auto &cb : callbacks)
                cb();
        });
    }
    return handled;
}
