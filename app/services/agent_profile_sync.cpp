#include "services/agent_profile_sync.h"

#include "services/agent_data_crypto.h"
#include "services/app_install_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

std::optional<QString> &dataFolderOverride()
{
    static std::optional<QString> folder;
    return folder;
}

const QString kProfileFileName = QStringLiteral("Profile.json");
const QString kDataFileName = QStringLiteral("data.json");

QString dataFileBeside(const QString &profileFile)
{
    return QFileInfo(profileFile).dir().filePath(kDataFileName);
}

QString nowUtcIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// `data` with the entries of `data.profile` lifted to its top level, as the agent reads them there.
Json withProfileLifted(Json data)
{
    const Json profile = json_read::objectOrEmpty(data, "profile");
    for (auto it = profile.begin(); it != profile.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

// The base address with path, query and fragment taken from a path-like reference.
QUrl rebased(const QUrl &base, const QString &reference)
{
    const QUrl ref(reference, QUrl::TolerantMode);
    QString path = ref.path(QUrl::FullyEncoded);
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    QUrl out = base;
    out.setPath(path, QUrl::TolerantMode);
    if (ref.hasQuery())
        out.setQuery(ref.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (ref.hasFragment())
        out.setFragment(ref.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
    return out;
}

bool isAbsoluteAddress(const QUrl &url)
{
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

quint64 &generationCounter()
{
    static quint64 generation = 0;
    return generation;
}

// As AgentDataCrypto::writeEncryptedJsonMap, but the generation is checked after the last
// suspension, right before the file is replaced.
QCoro::Task<void> writeIfCurrent(QString file, Json map, quint64 generation)
{
    const QString envelope = co_await AgentDataCrypto::encryptFromUtf8(QString::fromStdString(map.dump(2)));
    if (generation != generationCounter())
        co_return;
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw AgentDataCryptoException(QStringLiteral("cannot create the folder of ") + file);
    QSaveFile out(file);
    const QByteArray content = envelope.toLatin1() + '\n';
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit())
        throw AgentDataCryptoException(QStringLiteral("cannot write ") + file + QStringLiteral(": ") + out.errorString());
}

// One exit path, errors swallowed: the agent copy must never disturb the caller.
QCoro::Task<void> writeProfile(QString profileFile, Json response, std::optional<QString> preferredBaseUrl,
                               quint64 generation)
{
    if (generation != generationCounter())
        co_return;
    const Json normalized = AgentProfileSync::_normalizeDetailResponseForAgent(response, preferredBaseUrl);
    Json document = Json::object();
    document["savedAt"] = utf8(nowUtcIso());
    document["detail"] = normalized;
    co_await writeIfCurrent(profileFile, document, generation);
    co_await AgentProfileSync::_syncLegalPersonContactToDataJson(dataFileBeside(profileFile), normalized, generation);
}

QCoro::Task<void> mergeFiles(QString profileFile, Json files, std::optional<QString> preferredBaseUrl,
                             quint64 generation)
{
    if (generation != generationCounter())
        co_return;
    // A file that cannot be read ends here (the exception): rewriting it would drop the profile.
    const std::optional<Json> existing = co_await AgentDataCrypto::readEncryptedJsonMap(profileFile);
    Json document = existing.value_or(Json::object());

    Json detail;
    const Json *oldDetail = json_read::member(document, "detail");
    if (oldDetail && oldDetail->is_object()) {
        detail = *oldDetail;
    } else {
        detail = Json::object();
        detail["code"] = 0;
        detail["msg"] = utf8(QStringLiteral(u"成功"));
        detail["data"] = Json::object();
    }
    Json data = withProfileLifted(json_read::objectOrEmpty(detail, "data"));
    data["files"] = AgentProfileSync::_normalizeFilesForAgent(files, preferredBaseUrl);
    detail["data"] = std::move(data);

    document["savedAt"] = utf8(nowUtcIso());
    document["detail"] = std::move(detail);
    co_await writeIfCurrent(profileFile, document, generation);
}

QCoro::Task<std::optional<Json>> readMapOrNone(QString file)
{
    std::optional<Json> result;
    try {
        result = co_await AgentDataCrypto::readEncryptedJsonMap(file);
    } catch (...) {
        // A damaged or foreign contact file is replaced by a fresh one.
        result.reset();
    }
    co_return result;
}

} // namespace

void AgentProfileSync::setDataFolderForTests(std::optional<QString> folder)
{
    dataFolderOverride() = std::move(folder);
}

QString AgentProfileSync::_defaultFile()
{
    if (dataFolderOverride())
        return QDir(*dataFolderOverride()).filePath(kProfileFileName);
    const QString dataPath = QStringLiteral("src/data/") + kProfileFileName;
    for (const QString &candidate : AppInstallPaths::agentDirectoryCandidatePaths()) {
        const QDir dir(candidate);
        if (QFileInfo(dir.filePath(QStringLiteral("package.json"))).isFile())
            return dir.filePath(dataPath);
    }
    return QDir(AppInstallPaths::executableDirectory()).filePath(QStringLiteral("agent/") + dataPath);
}

quint64 AgentProfileSync::merchantGeneration() { return generationCounter(); }

void AgentProfileSync::removeMerchantCopy()
{
    ++generationCounter();
    const QFileInfo profile(_defaultFile());
    QFile::remove(profile.filePath());
    QFile::remove(profile.dir().filePath(kDataFileName));
}

QCoro::Task<void> AgentProfileSync::writeFromDetailResponse(Json response, std::optional<QString> preferredBaseUrl,
                                                           std::optional<quint64> generation)
{
    try {
        co_await writeProfile(_defaultFile(), std::move(response), std::move(preferredBaseUrl),
                              generation.value_or(generationCounter()));
    } catch (...) {
        // Swallowed by design; see the header.
    }
}

QCoro::Task<void> AgentProfileSync::mergeFilesFromList(Json files, std::optional<QString> preferredBaseUrl,
                                                      std::optional<quint64> generation)
{
    try {
        co_await mergeFiles(_defaultFile(), std::move(files), std::move(preferredBaseUrl),
                            generation.value_or(generationCounter()));
    } catch (...) {
        // Swallowed by design; see the header.
    }
}

QCoro::Task<void> AgentProfileSync::_syncLegalPersonContactToDataJson(QString dataJsonFile, Json normalizedResponse,
                                                                     std::optional<quint64> generation)
{
    const quint64 wanted = generation.value_or(generationCounter());
    const Json patch = buildAgentDataJsonPatchFromDetailResponse(normalizedResponse);
    if (!patch.empty()) {
        std::optional<Json> existing = co_await readMapOrNone(dataJsonFile);
        Json map = existing.value_or(Json::object());
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            const QString value = json_read::textOf(it.value()).value_or(QString()).trimmed();
            if (!value.isEmpty())
                map[it.key()] = utf8(value);
        }
        co_await writeIfCurrent(dataJsonFile, map, wanted);
    }
}

Json AgentProfileSync::buildAgentDataJsonPatchFromDetailResponse(const Json &response)
{
    Json patch = Json::object();
    const Json *rawData = json_read::member(response, "data");
    if (!rawData || !rawData->is_object())
        return patch;
    const Json data = withProfileLifted(*rawData);

    const Json legalPerson = json_read::objectOrEmpty(data, "legal_person");
    const QString phone = json_read::text(legalPerson, "phone");
    const QString email = json_read::text(legalPerson, "email");
    if (!phone.isEmpty())
        patch["phone"] = utf8(phone);
    if (!email.isEmpty())
        patch["email"] = utf8(email);

    const Json company = json_read::objectOrEmpty(data, "company");
    const QString address =
        json_read::firstNonBlank(company, {"registeredAddress", "registered_address"}).value_or(QString());
    if (address.isEmpty())
        return patch;

    const CnAddressParts parts = _parseCnAddress(address);
    const QString region = _buildRegionText(parts);
    patch["returnCity"] = utf8(region.isEmpty() ? address : region);
    patch["returnAddress"] = utf8(parts.detail.isEmpty() ? address : parts.detail);
    return patch;
}

Json AgentProfileSync::_normalizeDetailResponseForAgent(const Json &response, const std::optional<QString> &preferredBaseUrl)
{
    Json out = response;
    const Json *rawData = json_read::member(response, "data");
    if (!rawData || !rawData->is_object())
        return out;
    Json data = withProfileLifted(*rawData);
    const Json *files = json_read::member(data, "files");
    if (files && files->is_array())
        data["files"] = _normalizeFilesForAgent(*files, preferredBaseUrl);
    out["data"] = std::move(data);
    return out;
}

Json AgentProfileSync::_normalizeFilesForAgent(const Json &files, const std::optional<QString> &preferredBaseUrl)
{
    Json out = Json::array();
    if (!files.is_array())
        return out;
    const std::optional<QUrl> base = _parseBaseUri(preferredBaseUrl);
    for (const Json &element : files) {
        if (!element.is_object()) {
            out.push_back(element);
            continue;
        }
        Json entry = element;
        const Json *url = json_read::member(element, "url");
        const Json *urlPath = json_read::member(element, "url_path");
        const std::optional<QString> absolute = _normalizeAssetUrlWithBase(
            url ? json_read::textOf(*url) : std::nullopt, urlPath ? json_read::textOf(*urlPath) : std::nullopt, base);
        if (base)
            entry["base_url"] = utf8(base->toString(QUrl::FullyEncoded));
        if (absolute && !absolute->isEmpty())
            entry["url"] = utf8(*absolute);
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<QString> AgentProfileSync::_normalizeAssetUrlWithBase(const std::optional<QString> &url,
                                                                   const std::optional<QString> &urlPath,
                                                                   const std::optional<QUrl> &base)
{
    const QString path = urlPath.value_or(QString()).trimmed();
    if (base && !path.isEmpty())
        return rebased(*base, path).toString(QUrl::FullyEncoded);

    const QString link = url.value_or(QString()).trimmed();
    if (link.isEmpty())
        return std::nullopt;
    if (!base)
        return link;

    const QUrl parsed(link, QUrl::TolerantMode);
    if (isAbsoluteAddress(parsed)) {
        // Files stored under another host are served by the preferred backend.
        QUrl out = *base;
        out.setPath(parsed.path(QUrl::FullyEncoded), QUrl::TolerantMode);
        if (parsed.hasQuery())
            out.setQuery(parsed.query(QUrl::FullyEncoded), QUrl::TolerantMode);
        if (parsed.hasFragment())
            out.setFragment(parsed.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
        return out.toString(QUrl::FullyEncoded);
    }
    if (link.startsWith(u'/'))
        return rebased(*base, link).toString(QUrl::FullyEncoded);
    return link;
}

std::optional<QUrl> AgentProfileSync::_parseBaseUri(const std::optional<QString> &text)
{
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!isAbsoluteAddress(url))
        return std::nullopt;
    return url;
}

CnAddressParts AgentProfileSync::_parseCnAddress(const QString &address)
{
    static const QStringList kMunicipalities = {QStringLiteral(u"北京市"), QStringLiteral(u"上海市"),
                                                QStringLiteral(u"天津市"), QStringLiteral(u"重庆市")};
    static const QRegularExpression kMunicipalDistrict(QStringLiteral(u"\\A(.{2,15}?(?:区|县))([\\s\\S]*)\\z"));
    static const QRegularExpression kProvince(QStringLiteral(u"\\A(.+?(?:省|自治区))([\\s\\S]+)\\z"));
    static const QRegularExpression kCity(QStringLiteral(u"\\A(.+?市)([\\s\\S]+)\\z"));
    static const QRegularExpression kDistrict(QStringLiteral(u"\\A(.+?(?:区|县|旗|市辖区))([\\s\\S]*)\\z"));

    CnAddressParts parts;
    const QString text = address.trimmed();
    if (text.isEmpty())
        return parts;

    for (const QString &municipality : kMunicipalities) {
        if (!text.startsWith(municipality))
            continue;
        const QString rest = text.mid(municipality.size());
        parts.province = municipality;
        parts.city = municipality;
        const auto m = kMunicipalDistrict.match(rest);
        if (m.hasMatch()) {
            parts.district = m.captured(1);
            parts.detail = m.captured(2).trimmed();
        } else {
            parts.detail = rest.trimmed();
        }
        return parts;
    }

    const auto province = kProvince.match(text);
    if (!province.hasMatch()) {
        parts.detail = text;
        return parts;
    }
    parts.province = province.captured(1);
    const QString afterProvince = province.captured(2);

    const auto city = kCity.match(afterProvince);
    if (!city.hasMatch()) {
        parts.detail = afterProvince;
        return parts;
    }
    parts.city = city.captured(1);
    const QString afterCity = city.captured(2);

    const auto district = kDistrict.match(afterCity);
    if (!district.hasMatch()) {
        parts.detail = afterCity;
        return parts;
    }
    parts.district = district.captured(1);
    parts.detail = district.captured(2).trimmed();
    return parts;
}

QString AgentProfileSync::_buildRegionText(const CnAddressParts &parts)
{
    QString region = parts.province;
    if (!parts.city.isEmpty() && parts.city != parts.province)
        region += parts.city;
    region += parts.district;
    return region;
}
