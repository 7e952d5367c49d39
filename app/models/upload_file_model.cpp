#include "models/upload_file_model.h"

#include "models/section_reader.h"

namespace {

std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}

// Trimmed text form; none for absent, null, objects and lists.
std::optional<QString> textMember(const Json &entry, std::string_view key)
{
    const Json *value = json_read::member(entry, key);
    if (!value)
        return std::nullopt;
    const std::optional<QString> text = json_read::textOf(*value);
    return text ? std::optional<QString>(text->trimmed()) : std::nullopt;
}

qint64 sizeOf(const Json &entry)
{
    bool ok = false;
    const qint64 size = textMember(entry, "size").value_or(QStringLiteral("0")).toLongLong(&ok);
    return ok ? size : 0;
}

} // namespace

DocumentType documentTypeForMime(const std::optional<QString> &mime)
{
    if (!mime)
        return DocumentType::image;
    if (mime->startsWith(QLatin1String("video/")))
        return DocumentType::video;
    if (*mime == QLatin1String("application/pdf"))
        return DocumentType::document;
    return DocumentType::image;
}

std::optional<QString> UploadFileModel::profileFileUrl(const QString &baseUrl, const QString &id)
{
    bool ok = false;
    const qint64 value = id.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return baseUrl + QStringLiteral("/api/account/profile/file?id=") + QString::number(value);
}

UploadFileModel UploadFileModel::fromFileEntry(const Json &entry, const QString &baseUrl, const QDateTime &now)
{
    UploadFileModel m;
    const std::optional<QString> mime = textMember(entry, "mime");
    m.documentType = documentTypeForMime(mime);
    m.id = textMember(entry, "id").value_or(QString());
    m.name = textMember(entry, "name").value_or(textMember(entry, "original_name").value_or(QString()));
    m.path = profileFileUrl(baseUrl, m.id);
    m.size = sizeOf(entry);
    m.type = mime.value_or(QStringLiteral("document"));
    m.fileType = textMember(entry, "field").value_or(QStringLiteral("未命名资料"));
    m.scope = textMember(entry, "scope").value_or(QStringLiteral("common"));
    m.platform = nonEmpty(textMember(entry, "platform"));
    m.category = nonEmpty(textMember(entry, "category"));
    m.status = UploadStatus::success;
    m.uploadTime = now;
    return m;
}

UploadFileModel UploadFileModel::fromUploadedEntry(const Json &entry, const QString &baseUrl,
                                                   const UploadedFileFallbacks &fallbacks, const QDateTime &now)
{
    UploadFileModel m;
    m.id = textMember(entry, "id").value_or(QString());
    m.name = textMember(entry, "name").value_or(textMember(entry, "original_name").value_or(fallbacks.fileName));
    m.path = profileFileUrl(baseUrl, m.id);
    m.size = sizeOf(entry);
    m.type = textMember(entry, "mime").value_or(fallbacks.type);
    m.fileType = textMember(entry, "field").value_or(fallbacks.field);
    m.scope = QStringLiteral("common");
    m.platform = nonEmpty(textMember(entry, "platform"));
    m.category = nonEmpty(textMember(entry, "category")).value_or(QStringLiteral("base"));
    m.documentType = fallbacks.documentType;
    m.status = UploadStatus::success;
    m.uploadTime = now;
    return m;
}

QString UploadFileModel::sizeFormatted() const
{
    if (size < 1024)
        return QStringLiteral("%1 B").arg(size);
    if (size < 1024 * 1024)
        return QString::number(double(size) / 1024.0, 'f', 2) + QStringLiteral(" KB");
    return QString::number(double(size) / (1024.0 * 1024.0), 'f', 2) + QStringLiteral(" MB");
}

Json UploadFileModel::toJson() const
{
    using section_reader::textOrNull;
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["path"] = textOrNull(path);
    json["size"] = size;
    json["type"] = type.toStdString();
    json["fileType"] = fileType.toStdString();
    json["scope"] = scope.toStdString();
    json["platform"] = textOrNull(platform);
    json["category"] = textOrNull(category);
    json["documentType"] = static_cast<int>(documentType);
    json["status"] = static_cast<int>(status);
    json["uploadTime"] = uploadTime.isValid()
                             ? Json(uploadTime.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString())
                             : Json(nullptr);
    json["errorMessage"] = textOrNull(errorMessage);
    return json;
}
