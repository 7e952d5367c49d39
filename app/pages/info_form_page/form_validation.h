#pragma once

#include <QRegularExpression>
#include <QString>

// The field rules of the materials form. Each returns the message shown under the field, or an
// empty text when the value passes.
namespace form_validation {

const QRegularExpression &phoneRegExp();
const QRegularExpression &emailRegExp();
const QRegularExpression &creditCodeRegExp();

// Whole trimmed text against the pattern.
bool matches(const QRegularExpression &pattern, const QString &value);

QString legalName(const QString &value);
QString phone(const QString &value);
QString email(const QString &value);
QString companyName(const QString &value);
QString creditCode(const QString &value);
QString registeredAddress(const QString &province, const QString &city, const QString &district);

// "保存" checks only what is filled in, and stops at the first malformed value.
QString draftProblem(const QString &phone, const QString &email, const QString &creditCode);

} // namespace form_validation
