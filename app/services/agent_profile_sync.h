#pragma once

#include "utils/json_read.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>
#include <QString>
#include <QUrl>

#include <optional>

// Parts of a mainland address; each may be empty.
struct CnAddressParts {
    QString province;
    QString city;
    QString district;
    QString detail;

    bool operator==(const CnAddressParts &) const = default;
};

// Leaves the merchant profile for the local agent, which never calls the merchant backend itself:
// Profile.json (the whole answer, file links made absolute) and data.json (contact and
// return-address values merged into what it holds), both in the agent data envelope, in the
// agent's src/data folder.
class AgentProfileSync {
public:
    // Counts removeMerchantCopy() calls. A write handed the count its data was requested under
    // writes nothing once the copy has been removed since: a signed-out merchant's late answer
    // must not bring the files back.
    static quint64 merchantGeneration();

    // Writes both files. Never throws: the agent copy is a convenience, not part of the save.
    // Without a generation, the current one.
    static QCoro::Task<void> writeFromDetailResponse(Json response, std::optional<QString> preferredBaseUrl,
                                                     std::optional<quint64> generation = std::nullopt);
    // Replaces the file list inside Profile.json. Never throws.
    static QCoro::Task<void> mergeFilesFromList(Json files, std::optional<QString> preferredBaseUrl,
                                                std::optional<quint64> generation = std::nullopt);
    // Deletes both files: the next merchant to sign in must not find the previous one's materials.
    static void removeMerchantCopy();
    // Contact values for data.json: "phone", "email", "returnCity", "returnAddress", each only when
    // known; an empty object when none is.
    static Json buildAgentDataJsonPatchFromDetailResponse(const Json &response);

    // Overrides the folder holding Profile.json and data.json; none restores the lookup.
    static void setDataFolderForTests(std::optional<QString> folder);

    // Profile.json in the first agent directory candidate holding package.json, else in
    // <executable directory>/agent.
    static QString _defaultFile();
    static QCoro::Task<void> _syncLegalPersonContactToDataJson(QString dataJsonFile, Json normalizedResponse,
                                                               std::optional<quint64> generation = std::nullopt);
    static Json _normalizeDetailResponseForAgent(const Json &response, const std::optional<QString> &preferredBaseUrl);
    // Non-object elements stay as they are; a value that is not a list gives an empty list.
    static Json _normalizeFilesForAgent(const Json &files, const std::optional<QString> &preferredBaseUrl);
    static std::optional<QString> _normalizeAssetUrlWithBase(const std::optional<QString> &url,
                                                             const std::optional<QString> &urlPath,
                                                             const std::optional<QUrl> &base);
    // An address with a scheme and a host; none otherwise.
    static std::optional<QUrl> _parseBaseUri(const std::optional<QString> &text);
    static CnAddressParts _parseCnAddress(const QString &address);
    static QString _buildRegionText(const CnAddressParts &parts);
};
