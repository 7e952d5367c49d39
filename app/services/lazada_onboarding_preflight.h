#pragma once

#include "models/upload_file_model.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct LazadaOnboardingPreflightResult {
    QStringList issues;
    // Set when the materials are still loading or failed to load; the check did not run.
    std::optional<QString> unavailableMessage;

    bool hasBlockingIssues() const { return !issues.isEmpty(); }
    bool isUnavailable() const { return unavailableMessage && !unavailableMessage->trimmed().isEmpty(); }
};

// Lazada's registration needs three hand-held photos; only the uploaded files are looked at.
LazadaOnboardingPreflightResult validateLazadaOnboardingPreflight(bool loading, bool loadFailed,
                                                                  const QList<UploadFileModel> &uploadedFiles);
