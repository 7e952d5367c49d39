#pragma once

#include <QApplication>

#include <exception>
#include <functional>

// QApplication that hands exceptions escaping event handlers to the app instead of letting them
// unwind through the event loop.
class HostApplication : public QApplication {
    Q_OBJECT
public:
    using QApplication::QApplication;

    void setUiErrorHook(std::function<void(std::exception_ptr)> hook) { m_uiErrorHook = std::move(hook); }
    bool notify(QObject *receiver, QEvent *event) override;

private:
    std::function<void(std::exception_ptr)> m_uiErrorHook;
};
