#pragma once

#include "models/upload_file_model.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Which card of the form a slot sits in.
enum class UploadSlotSection { license, idCard, lazada, shopee };

enum class UploadSlotIcon { badge, cardOutlined, cardFilled, video };

// One kind of material file the form takes.
struct UploadSlot {
    QString label;
    QString key;
    DocumentType documentType = DocumentType::image;
    UploadSlotIcon icon = UploadSlotIcon::badge;
    bool primary = false;
    QString hint;
    int hintLines = 2;
    QStringList allowedExtensions; // empty: the document type's default
    UploadSlotSection section = UploadSlotSection::license;
};

// What one material slot shows.
struct UploadSlotState {
    std::optional<UploadFileModel> file;
    bool uploading = false;
    bool deleting = false;
    bool recognizing = false;
    double progress = 0; // 0..1 of the running upload
    bool formLocked = false; // the form is saving or submitting
};

namespace upload_slots {

// The seven slots in display order; the first three are the primary ones.
const QList<UploadSlot> &all();
QList<UploadSlot> primary();
QList<UploadSlot> forSection(UploadSlotSection section);
const UploadSlot *byKey(const QString &key);

QString documentTypeName(DocumentType type); // "image", "video", "document"
QStringList allowedExtensionsForType(DocumentType type);
QStringList allowedExtensions(const UploadSlot &slot);
QColor colorFor(DocumentType type);
// "图片", "视频", "文档".
QString kindLabel(DocumentType type);

// key + ":" + document type name, e.g. "license:image".
QString slotUploadKey(const UploadSlot &slot);

// Whether a backend file belongs in the slot: its trimmed field is the key or, for the three
// primary slots, their Chinese label.
bool isMatchingFileType(const UploadSlot &slot, const QString &fileType);
// The first file of scope "common" that belongs in the slot, in the backend's order.
std::optional<UploadFileModel> fileForSlot(const UploadSlot &slot, const QList<UploadFileModel> &files);

// Recognition: "business_license" for the licence, "id_card_front" for the portrait side, else empty.
QString ocrTypeForSlot(const UploadSlot &slot);

inline constexpr qint64 kMaxUploadBytes = 10 * 1024 * 1024;

} // namespace upload_slots
