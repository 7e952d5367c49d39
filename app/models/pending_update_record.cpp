#include "models/pending_update_record.h"

_PendingUpdateRecord _PendingUpdateRecord::fromJson(const Json &object)
{
    _PendingUpdateRecord record;
    const auto text = [&](const char *key) {
        const Json *value = json_read::member(object, key);
        return value ? json_read::textOf(*value).value_or(QString()) : QString();
    };
    record.version = text("version");
    record.installerPath = text("installerPath");
    record.sha256 = text("sha256");
    record.downloadedAt = text("downloadedAt");
    record.signedManifest = QByteArray::fromBase64(text("signedManifest").toLatin1());
    record.manifestSignature = QByteArray::fromBase64(text("manifestSignature").toLatin1());
    return record;
}

Json _PendingUpdateRecord::toJson() const
{
    Json out = Json::object();
    out["version"] = version.toStdString();
    out["installerPath"] = installerPath.toStdString();
    out["sha256"] = sha256.toStdString();
    out["downloadedAt"] = downloadedAt.toStdString();
    if (!signedManifest.isEmpty())
        out["signedManifest"] = signedManifest.toBase64().toStdString();
    if (!manifestSignature.isEmpty())
        out["manifestSignature"] = manifestSignature.toBase64().toStdString();
    return out;
}
