/*
 * Holds the fixed table of material slots and the rules that tie files to them. The table is built
 * once, and the lookups by section and key walk it in order. The other functions take a slot or a
 * document type and derive the names, extensions, colours and matches from it, so a new slot is
 * mostly a new table row.
 */
#include "pages/info_form_page/upload_slots.h"

namespace upload_slots {

namespace {

// Needed because these slots are of type document, whose default would let in pdf alone.
const QStringList kHoldingExtensions{QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("png")};

// Each row fills UploadSlot by position, so its values must follow the order of the struct's
// fields. An empty list in the extensions place selects the type's default. The order of the rows
// matters too: primary() cuts off the first three.
QList<UploadSlot> makeSlots()
{
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    return {
        {s("营业执照"), s("license"), DocumentType::image, UploadSlotIcon::badge, true,
         s("请上传清晰彩色营业执照照片，支持 jpg / jpeg / png / bmp。"), 2, {}, UploadSlotSection::license},
        {s("身份证人像面"), s("idFront"), DocumentType::image, UploadSlotIcon::cardOutlined, false,
         s("请上传法人身份证人像面，支持 jpg / jpeg / png / bmp。"), 2, {}, UploadSlotSection::idCard},
        {s("身份证国徽面"), s("idBack"), DocumentType::image, UploadSlotIcon::cardFilled, false,
         s("请上传法人身份证国徽面，支持 jpg / jpeg / png / bmp。"), 2, {}, UploadSlotSection::idCard},
        {s("手持营业执照"), s("lazadaHoldingLicense"), DocumentType::document, UploadSlotIcon::badge, false,
         s("请上传法人手持营业执照照片或 PDF，支持 jpg / jpeg / png / pdf，单个文件不超过 10MB。"), 2,
         kHoldingExtensions, UploadSlotSection::lazada},
        {s("手持身份证正面照片"), s("lazadaHoldingIdFront"), DocumentType::document, UploadSlotIcon::cardOutlined,
         false, s("请上传法人手持身份证正面照片，支持 jpg / jpeg / png / pdf，单个文件不超过 10MB。"), 2,
         kHoldingExtensions, UploadSlotSection::lazada},
        {s("手持身份证背面照片"), s("lazadaHoldingIdBack"), DocumentType::document, UploadSlotIcon::cardFilled,
         false, s("请上传法人手持身份证背面照片，支持 jpg / jpeg / png / pdf，单个文件不超过 10MB。"), 2,
         kHoldingExtensions, UploadSlotSection::lazada},
        {s("视频资料"), s("shopeeVideo"), DocumentType::video, UploadSlotIcon::video, false,
         s("请上传法人手持营业执照原件的视频：须同时清晰展示人像与执照正面信息，执照文字可读、无严重反光或模糊；"
           "建议横屏录制、光线均匀、无遮挡。法人需要在视频中清晰说出：我作为 【入驻主体名称】的法人 XXX，代表 "
           "【入驻主体名称】知晓并同意入驻shopee平台；"),
         5, {}, UploadSlotSection::shopee},
    };
}

} // namespace

// The table is made on the first call and lives until the program ends, so references and pointers
// into it stay good.
const QList<UploadSlot> &all()
{
    static const QList<UploadSlot> table = makeSlots();
    return table;
}

// Goes by position, not by the primary field, which only the licence row sets; a row inserted near
// the top changes the result.
QList<UploadSlot> primary() { return all().mid(0, 3); }

QList<UploadSlot> forSection(UploadSlotSection section)
{
    QList<UploadSlot> result;
    for (const UploadSlot &slot : all()) {
        if (slot.section == section)
            result << slot;
    }
    return result;
}

// The pointer leads into the shared table, so the caller must not delete it; an unknown key gives
// null.
const UploadSlot *byKey(const QString &key)
{
    for (const UploadSlot &slot : all()) {
        if (slot.key == key)
            return &slot;
    }
    return nullptr;
}

QString documentTypeName(DocumentType type)
{
    switch (type) {
    case DocumentType::video:
        return QStringLiteral("video");
    case DocumentType::document:
        return QStringLiteral("document");
    case DocumentType::image:
        // Leaves the switch for the final return, which thus also covers a value outside the enum.
        break;
    }
    return QStringLiteral("image");
}

QStringList allowedExtensionsForType(DocumentType type)
{
    switch (type) {
    case DocumentType::video:
        return {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("webm")};
    case DocumentType::document:
        return {QStringLiteral("pdf")};
    case DocumentType::image:
        break;
    }
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png")};
}

// A slot's own list replaces the default instead of adding to it: the licence slot gets jpg, jpeg
// and png, lazadaHoldingLicense its four.
QStringList allowedExtensions(const UploadSlot &slot)
{
    return slot.allowedExtensions.isEmpty() ? allowedExtensionsForType(slot.documentType) : slot.allowedExtensions;
}

QColor colorFor(DocumentType type)
{
    switch (type) {
    case DocumentType::video:
        return QColor(0x72, 0x2E, 0xD1);
    case DocumentType::document:
        return QColor(0x13, 0xA8, 0xA8);
    case DocumentType::image:
        break;
    }
    return QColor(0x2F, 0x54, 0xEB);
}

QString kindLabel(DocumentType type)
{
    switch (type) {
    case DocumentType::video:
        return QStringLiteral("视频");
    case DocumentType::document:
        return QStringLiteral("文档");
    case DocumentType::image:
        break;
    }
    return QStringLiteral("图片");
}

QString slotUploadKey(const UploadSlot &slot) { return slot.key + QLatin1Char(':') + documentTypeName(slot.documentType); }

// Only the spaces around the value are forgiven; the comparison itself is exact and
// case-sensitive.
bool isMatchingFileType(const UploadSlot &slot, const QString &fileType)
{
    const QString value = fileType.trimmed();
    if (value == slot.key)
        return true;
    if (slot.key == QStringLiteral("license"))
        return value == QStringLiteral("营业执照");
    if (slot.key == QStringLiteral("idFront"))
        return value == QStringLiteral("身份证人像面");
    if (slot.key == QStringLiteral("idBack"))
        return value == QStringLiteral("身份证国徽面");
    // The remaining slots are matched by key alone, so their Chinese labels do not count.
    return false;
}

// Hands back a copy, or nullopt when no file fits. With two matching files the later one is
// ignored, so the order of the list decides.
std::optional<UploadFileModel> fileForSlot(const UploadSlot &slot, const QList<UploadFileModel> &files)
{
    for (const UploadFileModel &file : files) {
        if (file.scope == QStringLiteral("common") && isMatchingFileType(slot, file.fileType))
            return file;
    }
    return std::nullopt;
}

QString ocrTypeForSlot(const UploadSlot &slot)
{
    if (slot.key == QStringLiteral("license"))
        return QStringLiteral("business_license");
    if (slot.key == QStringLiteral("idFront"))
        return QStringLiteral("id_card_front");
    // This includes idBack, although it is one of the primary slots.
    return {};
}

} // namespace upload_slots
