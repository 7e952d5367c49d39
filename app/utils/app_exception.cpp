#include "utils/app_exception.h"

#include "utils/stack_trace.h"

#include <typeinfo>

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#endif

namespace {

QString demangle(const char *name)
{
#if defined(__GNUG__)
    int status = 0;
    char *out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && out) {
        QString s = QString::fromUtf8(out);
        std::free(out);
        return s;
    }
#endif
    return QString::fromUtf8(name);
}

} // namespace

AppException::AppException(QString typeName, QString message)
    : m_typeName(std::move(typeName)), m_message(std::move(message)), m_stackTrace(captureStackTrace(2)),
      m_what(toString().toStdString())
{
}

QString AppException::toString() const
{
    return m_typeName + QLatin1Char('(') + m_message + QLatin1Char(')');
}

ErrorReport describeException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return {e.toString(), e.stackTrace()};
    } catch (const std::exception &e) {
        return {demangle(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what()),
                captureStackTrace(2)};
    } catch (...) {
        return {QStringLiteral("unknown exception"), captureStackTrace(2)};
    }
}
