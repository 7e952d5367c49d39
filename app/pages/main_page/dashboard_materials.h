#pragma once

#include "models/company_model.h"
#include "models/legal_person_model.h"
#include "models/upload_file_model.h"
#include "utils/json_read.h"

#include <QList>
#include <QString>

#include <optional>

// The merchant's materials as the dashboard last loaded them.
struct DashboardMaterials {
    bool loading = false;
    bool loadFailed = false;
    std::optional<LegalPersonModel> legalPerson;
    std::optional<CompanyModel> company;
    QList<UploadFileModel> files; // common scope only
    std::optional<Json> openacctProfile;
    std::optional<Json> tiktokProfile; // the TikTok Singapore cross-border profile

    QString _readTikTokSgProfileField(std::string_view key) const
    {
        return tiktokProfile ? json_read::text(*tiktokProfile, key) : QString();
    }
    QString legalPhone() const { return legalPerson ? legalPerson->phone.value_or(QString()).trimmed() : QString(); }
};
