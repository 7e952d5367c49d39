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

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    ExitRequestHandler m_exitHandler;
    bool m_exitAsked = false;
    bool m_exitApproved = false;
    std::vector<std::function<void()>> m_frameCallbacks;
};
