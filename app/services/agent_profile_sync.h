#pragma once

#include "utils/json_read.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Parts of a mainland address: each may be empty.
struct CnAddressParts {
    QString province;
    QString city;
    QString district;
    QString detail;

    bool operator==(const CnAddressParts &) const = default;
};

// Leaves the merchant profile for the local agent: Profile.json (the whole answer, file links
// made absolute) and data.json (contact and return-address values merged into what it holds),
// both in the agent data envelope, in the agent's src/data folder.
class AgentProfileSync {
public:
    // Writes both files. Never throws: the agent copy is a convenience, not part of the save.
    static QCoro::Task<void> writeFromDetailResponse(Json response, std::optional<QString> preferredBaseUrl);
    // Replaces the file list inside Profile.json. Never throws.
    static QCoro::Task<void> mergeFilesFromList(Json files, std::optional<QString> preferredBaseUrl);
    // Contact values for data.json (texts, possibly none).
    static Json buildAgentDataJsonPatchFromDetailResponse(const Json &response);

    // Where Profile.json goes; data.json sits next to it.
    static QString profileFilePath();
    // Overrides the data folder (the folder holding Profile.json); none restores the lookup.
    static void setDataFolderForTests(std::optional<QString> folder);

    static CnAddressParts parseCnAddress(const QString &address);
    // The files list with absolute links and, when the base is valid, base_url.
    static Json normalizeFilesForAgent(const Json &files, const std::optional<QString> &preferredBaseUrl);
    static Json normalizeDetailResponseForAgent(const Json &response, const std::optional<QString> &preferredBaseUrl);
};
