#pragma once

#include "models/company_model.h"
#include "models/legal_person_model.h"
#include "models/upload_file_model.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TikTokOnboardingPreflightResult {
    QStringList issues;
    // Set when the materials are still loading or failed to load; the check did not run.
    std::optional<QString> unavailableMessage;

    bool hasBlockingIssues() const { return !issues.isEmpty(); }
    bool isUnavailable() const { return unavailableMessage && !unavailableMessage->trimmed().isEmpty(); }
};

TikTokOnboardingPreflightResult validateTikTokOnboardingPreflight(const std::optional<CompanyModel> &company,
                                                                  bool loading,
                                                                  const std::optional<LegalPersonModel> &legalPerson,
                                                                  bool loadFailed,
                                                                  const QList<UploadFileModel> &uploadedFiles);

// English material keys in any case map to one spelling; other labels stay as written (trimmed).
QString _canonicalMaterialType(const QString &label);
