#include "services/agent_profile_sync.h"

namespace {
std::optional<QString> &dataFolderOverride()
{
    static std::optional<QString> folder;
    return folder;
}
} // namespace

QCoro::Task<void> AgentProfileSync::writeFromDetailResponse(Json, std::optional<QString>)
{
    co_return;
}

QCoro::Task<void> AgentProfileSync::mergeFilesFromList(Json, std::optional<QString>)
{
    co_return;
}

Json AgentProfileSync::buildAgentDataJsonPatchFromDetailResponse(const Json &)
{
    return Json::object();
}

QString AgentProfileSync::profileFilePath()
{
    return dataFolderOverride().value_or(QString()) + QStringLiteral("/Profile.json");
}

void AgentProfileSync::setDataFolderForTests(std::optional<QString> folder)
{
    dataFolderOverride() = std::move(folder);
}

CnAddressParts AgentProfileSync::parseCnAddress(const QString &address)
{
    return CnAddressParts{QString(), QString(), QString(), address.trimmed()};
}

Json AgentProfileSync::normalizeFilesForAgent(const Json &files, const std::optional<QString> &)
{
    return files;
}

Json AgentProfileSync::normalizeDetailResponseForAgent(const Json &response, const std::optional<QString> &)
{
    return response;
}
