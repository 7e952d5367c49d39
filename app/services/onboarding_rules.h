#pragma once

#include "models/upload_file_model.h"

#include <QList>
#include <QString>

#include <optional>

// Pieces the three store-opening preflight checks share.
namespace onboarding_rules {

// Files count only when they belong to the merchant as a whole: a blank scope or exactly
// "common". Platform-scoped uploads are for that platform's own forms.
bool _isCommonScope(const UploadFileModel &file);
// The value trimmed; empty when absent.
QString trimmedOf(const std::optional<QString> &value);

// The label a file's type stands for: the materials form uploads under its slot keys ("license",
// "shopeeVideo", ...), other sources under the Chinese labels themselves. Trimmed; anything else
// as it is.
QString materialLabel(const QString &fileType);

// Messages of a check that cannot run yet.
QString loadingMessage();
QString loadFailedMessage();

} // namespace onboarding_rules
