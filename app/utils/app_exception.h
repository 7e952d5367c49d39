#pragma once

#include <QString>

#include <exception>
#include <string>

// Base of every service error. `message` is the text the user reads; `toString()` is the
// error's text form, e.g. "MerchantServiceException(登录已过期)".
class AppException : public std::exception {
public:
    AppException(QString typeName, QString message);

    const QString &message() const { return m_message; }
    const QString &typeName() const { return m_typeName; }
    const QString &stackTrace() const { return m_stackTrace; }
    QString toString() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_typeName;
    QString m_message;
    QString m_stackTrace;
    std::string m_what;
};

// Text form and stack of any caught exception, for logging.
struct ErrorReport {
    QString text;
    QString stackTrace;
};
ErrorReport describeException(std::exception_ptr error);
