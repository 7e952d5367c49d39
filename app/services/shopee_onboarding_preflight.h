#pragma once

#include "models/company_model.h"
#include "models/legal_person_model.h"
#include "models/upload_file_model.h"

#include <QList>
#include <QStringList>

#include <optional>

struct ShopeeOnboardingPreflightResult {
    QStringList blockingIssues;
    // Problems that leave manual work in the seller centre but do not stop the launch.
    QStringList warnings;

    bool hasBlockingIssues() const { return !blockingIssues.isEmpty(); }
    bool hasWarnings() const { return !warnings.isEmpty(); }
};

// Whether the materials suffice for the agent to fill in Shopee's registration. Pure; an absent
// record counts as empty. Issues come in a fixed order.
ShopeeOnboardingPreflightResult validateShopeeOnboardingPreflight(const std::optional<CompanyModel> &company,
                                                                  const std::optional<LegalPersonModel> &legalPerson,
                                                                  const QList<UploadFileModel> &uploadedFiles);
