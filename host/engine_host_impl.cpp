#include "engine_host_impl.h"

#include "host_application.h"
#include "host_version.h"
#include "host_window.h"

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

EngineHostImpl::EngineHostImpl(HostApplication *application, HostWindow *window, QStringList arguments)
    : m_application(application), m_window(window), m_arguments(std::move(arguments))
{
}

void EngineHostImpl::setRootWidget(QWidget *root) { m_window->setContent(root); }

QWidget *EngineHostImpl::rootParent() { return m_window; }

void EngineHostImpl::setExitRequestHandler(ExitRequestHandler handler)
{
    m_window->setExitRequestHandler(std::move(handler));
}

void EngineHostImpl::requestNextFrameCallback(std::function<void()> callback)
{
    m_window->addNextFrameCallback(std::move(callback));
}

void EngineHostImpl::setUiErrorHook(ErrorHook hook) { m_application->setUiErrorHook(std::move(hook)); }

QString EngineHostImpl::productVersion() const { return QStringLiteral(HOST_PRODUCT_VERSION); }

void EngineHostImpl::exitProcess(int code)
{
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    // At once, without the DLLs' detach code: ExitProcess runs it after ending the other threads,
    // and one of them can then wait for ever (the program hung on its way out to the installer).
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
#endif
    std::_Exit(code);
}
