#include "engine_host_impl.h"

#include "host_application.h"
#include "host_version.h"
#include "host_window.h"

#include <cstdio>
#include <cstdlib>

EngineHostImpl::EngineHostImpl(HostApplication *application, HostWindow *window, QStringList arguments)
    : m_application(application), m_window(window), m_arguments(std::move(arguments))
{
}

void EngineHostImpl::setRootWidget(QWidget *root) { m_window->setContent(root); }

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
    std::_Exit(code);
}
