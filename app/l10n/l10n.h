#pragma once

#include "l10n/app_localizations.h"

#include <QStringList>

class QWidget;

namespace L10n {
// Supported language codes, in order of preference.
const QStringList &all();
// The active catalogue; a programming error (std::logic_error) when none is installed.
const AppLocalizations &of(const QWidget *screen);
} // namespace L10n
