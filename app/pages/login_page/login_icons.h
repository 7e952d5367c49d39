#pragma once

#include <QColor>
#include <QIcon>

// The small line icons of the sign-in inputs, drawn in one colour.
namespace LoginIcons {
QIcon person(const QColor &color);
QIcon lock(const QColor &color);
QIcon eyeOpen(const QColor &color);
QIcon eyeClosed(const QColor &color);
} // namespace LoginIcons
