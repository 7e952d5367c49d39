#pragma once

#include "utils/json_read.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Kind of a material file's content; the index is part of the JSON form.
enum class DocumentType { image = 0, video = 1, document = 2 };

// Only `success` is produced here; the two earlier values belong to uploads still in progress.
enum class UploadStatus { pending = 0, uploading = 1, success = 2 };

// "video/..." is a video, exactly "application/pdf" a document, everything else (none too) an image.
DocumentType documentTypeForMime(const std::optional<QString> &mime);

// What the upload itself knows, for the fields the backend's entry leaves out.
struct UploadedFileFallbacks {
    QString fileName;     // the local file's name
    QString field;        // the upload slot key
    QString type;         // "image", "video" or "document"
    DocumentType documentType = DocumentType::image;
};

// One material file as the app holds it.
struct UploadFileModel {
    QString id;
    QString name;
    std::optional<QString> path; // download address; only for integer identifiers
    qint64 size = 0;
    QString type;
    QString fileType;
    QString scope;
    std::optional<QString> platform;
    std::optional<QString> category;
    DocumentType documentType = DocumentType::image;
    UploadStatus status = UploadStatus::success;
    QDateTime uploadTime;
    std::optional<QString> errorMessage;

    // From an entry of the backend's file list.
    static UploadFileModel fromFileEntry(const Json &entry, const QString &baseUrl,
                                         const QDateTime &now = QDateTime::currentDateTime());
    // From the entry the backend reports for a file just uploaded (an empty object when none).
    static UploadFileModel fromUploadedEntry(const Json &entry, const QString &baseUrl,
                                             const UploadedFileFallbacks &fallbacks,
                                             const QDateTime &now = QDateTime::currentDateTime());

    // base + "/api/account/profile/file?id=" + the identifier as an integer; none when the
    // identifier is not one.
    static std::optional<QString> profileFileUrl(const QString &baseUrl, const QString &id);

    // "1023 B", "1.50 KB", "1.00 MB".
    QString sizeFormatted() const;
    Json toJson() const;
};
