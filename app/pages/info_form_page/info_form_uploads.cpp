// The material slots of the materials form: upload, delete, preview and recognition.

#include "pages/info_form_page/info_form_page.h"

#include "components/ant_dialog.h"
#include "components/image_preview_dialog.h"
#include "components/toast.h"
#include "l10n/app_localizations.h"
#include "pages/info_form_page/form_widgets.h"
#include "pages/info_form_page/upload_slot_card.h"
#include "services/merchant_service.h"
#include "utils/error_hooks.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <openssl/rand.h>

namespace {

const QByteArray kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";

// Extensions a material file may have; anything else is saved as ".bin" so a crafted name cannot
// make the system run the copy as a program.
const QStringList kPreviewExtensions{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                     QStringLiteral(".bmp"), QStringLiteral(".gif"),  QStringLiteral(".webp"),
                                     QStringLiteral(".pdf"), QStringLiteral(".mp4"),  QStringLiteral(".mov"),
                                     QStringLiteral(".webm")};

QCoro::Task<void> sleepFor(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    auto fired = qCoro(&timer, &QTimer::timeout);
    co_await std::move(fired);
}

QString originOf(const QUrl &url)
{
    QString origin = url.scheme() + QStringLiteral("://") + url.host();
    if (url.port() > 0)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("未知错误");
}

QCoro::Task<std::optional<QString>> pickWithDialog(QWidget *parent, QString title, QStringList extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    auto *dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(title, patterns.join(QLatin1Char(' '))));
    // The selection is read while the dialog still exists; the shared route resumes us also when
    // the dialog goes away with its window.
    auto picked = std::make_shared<std::optional<QString>>();
    auto shown = AntDialog::run(dialog, [dialog, picked](int result) {
        if (result == QDialog::Accepted)
            *picked = dialog->selectedFiles().value(0);
    });
    co_await std::move(shown);
    co_return *picked;
}

bool openWithSystem(const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

} // namespace

std::optional<UploadFileModel> InfoFormPage::_findUploadedFileByType(const UploadSlot &slot) const
{
    return upload_slots::fileForSlot(slot, m_files);
}

QString InfoFormPage::recognitionRequestId(const QString &slotKey) const
{
    return m_recognitionRequests.value(slotKey).requestId;
}

void InfoFormPage::flushProgress()
{
    for (const QString &key : std::as_const(m_progressDirty)) {
        const QString slotKey = key.section(QLatin1Char(':'), 0, 0);
        if (UploadSlotCard *card = m_slotCards.value(slotKey))
            card->setProgress(m_uploadProgress.value(key, 0));
    }
    m_progressDirty.clear();
}

QCoro::Task<void> InfoFormPage::_pickAndUpload(UploadSlot slot)
{
    const QString key = upload_slots::slotUploadKey(slot);
    if (m_saving || m_submitting || m_activeUploads.contains(key))
        co_return;
    QPointer<InfoFormPage> self(this);

    auto picker = m_options.pickFile ? m_options.pickFile : pickWithDialog;
    auto picking = picker(this, slot.label, upload_slots::allowedExtensions(slot));
    const std::optional<QString> picked = co_await std::move(picking);
    if (!self)
        co_return;
    if (!picked) {
        toast(QStringLiteral("未选择文件"));
        co_return;
    }
    const QString path = picked->trimmed();
    if (path.isEmpty()) {
        toast(QStringLiteral("无法读取所选文件，请重新选择"));
        co_return;
    }
    const QString failedPrefix = QStringLiteral("选择或上传%1失败：").arg(slot.label);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        toast(failedPrefix + QStringLiteral("文件不存在或无法读取"));
        co_return;
    }
    if (info.size() > upload_slots::kMaxUploadBytes) {
        toast(QStringLiteral("%1文件不能超过 10MB").arg(slot.label));
        co_return;
    }
    if (info.size() == 0) {
        toast(failedPrefix + QStringLiteral("文件为空"));
        co_return;
    }
    if (m_saving || m_submitting || m_activeUploads.contains(key))
        co_return;

    m_recognitionRequests.remove(key);
    m_activeUploads.insert(key);
    m_uploadProgress.insert(key, 0);
    refreshView();

    std::shared_ptr<MerchantService> service = merchantService();
    std::exception_ptr failure;
    bool serviceFailure = false;
    QString serviceMessage;
    try {
        // Reports only record the fraction; the timer repaints the one card at a bounded rate.
        HttpProgress progress = [self, key](qint64 sent, qint64 total) {
            if (!self || total <= 0)
                return;
            self->m_uploadProgress.insert(key, std::clamp(double(sent) / double(total), 0.0, 1.0));
            self->m_progressDirty.insert(key);
            if (!self->m_progressTimer.isActive())
                self->m_progressTimer.start();
        };
        auto upload = service->uploadFile(path, slot.documentType, slot.key,
                                          upload_slots::documentTypeName(slot.documentType), std::move(progress));
        co_await std::move(upload);
        QList<UploadFileModel> files = co_await service->getFiles();
        if (self) {
            replaceUploadedFiles(files);
            toast(slot.label + QStringLiteral(" 上传成功"));
        }
    } catch (const MerchantServiceException &error) {
        serviceFailure = true;
        serviceMessage = error.message();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (serviceFailure)
        toast(serviceMessage);
    else if (failure)
        toast(failedPrefix + errorText(failure));
    m_activeUploads.remove(key);
    m_uploadProgress.remove(key);
    m_progressDirty.remove(key);
    refreshView();
}

QCoro::Task<void> InfoFormPage::_deleteUploadedFile(UploadSlot slot, UploadFileModel file)
{
    const QString id = file.id.trimmed();
    if (id.isEmpty() || m_deletingFiles.contains(id))
        co_return;
    QPointer<InfoFormPage> self(this);
    const AppLocalizations *catalogue = AppLocalizations::of(this);
    const bool chinese = !catalogue || catalogue->isChinese();
    const QString title = chinese ? QStringLiteral("确认删除") : QStringLiteral("Confirm Delete");
    const QString text = QStringLiteral("确定要删除“%1”吗？删除后，%2需要重新上传。").arg(file.name, slot.label);
    auto ask = AntDialog::confirm(this, title, text, QStringLiteral("取消"), title, true);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !self || m_deletingFiles.contains(id))
        co_return;

    m_deletingFiles.insert(id);
    refreshView();
    std::shared_ptr<MerchantService> service = merchantService();
    std::exception_ptr unexpected;
    try {
        auto removal = service->deleteFile(id);
        co_await std::move(removal);
        QList<UploadFileModel> files = co_await service->getFiles();
        if (self) {
            replaceUploadedFiles(files);
            m_recognitionRequests.remove(upload_slots::slotUploadKey(slot));
            toast(slot.label + QStringLiteral("已删除"));
        }
    } catch (const MerchantServiceException &error) {
        if (self)
            toast(error.message());
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        m_deletingFiles.remove(id);
        refreshView();
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QString InfoFormPage::previewCopyName(const QString &fileName, qint64 micros)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    QString extension = dot >= 0 ? fileName.mid(dot).toLower() : QString();
    if (!kPreviewExtensions.contains(extension))
        extension = QStringLiteral(".bin");
    return QStringLiteral("profile-preview-") + QString::number(micros) + extension;
}

QCoro::Task<void> InfoFormPage::_previewFile(UploadFileModel file)
{
    const QString address = file.path.value_or(QString()).trimmed();
    if (address.isEmpty()) {
        toast(QStringLiteral("当前附件暂无可预览地址"));
        co_return;
    }
    const QUrl url(address);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        toast(QStringLiteral("附件地址无效，无法预览"));
        co_return;
    }
    if (file.documentType != DocumentType::image) {
        auto open = _openDownloadedFile(file);
        co_await std::move(open);
        co_return;
    }
    QPointer<InfoFormPage> self(this);
    std::shared_ptr<MerchantService> service = merchantService();
    HttpHeaders headers{{"User-Agent", kBrowserAgent},
                        {"Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"},
                        {"Referer", originOf(url).toUtf8()}};
    auto loader = [service, address, headers]() { return service->fetchUrlBytes(address, headers); };
    auto openCopy = [self, file] {
        if (self)
            startDetached(self->_openDownloadedFile(file));
    };
    auto shown = ImagePreviewDialog::show(this, file.fileType, loader, openCopy);
    co_await std::move(shown);
}

QCoro::Task<void> InfoFormPage::_openDownloadedFile(UploadFileModel file)
{
    QPointer<InfoFormPage> self(this);
    const QString address = file.path.value_or(QString()).trimmed();
    std::shared_ptr<MerchantService> service = merchantService();
    const HttpHeaders headers{{"User-Agent", kBrowserAgent},
                              {"Accept", "*/*"},
                              {"Referer", originOf(QUrl(address)).toUtf8()}};
    QString path;
    bool failed = false;
    try {
        QByteArray bytes = co_await service->fetchUrlBytes(address, headers);
        const qint64 micros = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
        path = QDir(QDir::tempPath()).filePath(previewCopyName(file.name, micros));
        QFile out(path);
        // Never reuse or follow an existing file; only the user may read the copy.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || out.write(bytes) != bytes.size() || !out.flush()) {
            failed = true;
        }
        out.close();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        toast(QStringLiteral("附件加载失败，请稍后重试"));
        co_return;
    }
    auto opener = m_options.openFile ? m_options.openFile : openWithSystem;
    bool opened = false;
    try {
        opened = opener(path);
    } catch (...) {
        toast(QStringLiteral("附件加载失败，请稍后重试"));
        co_return;
    }
    if (!opened)
        toast(QStringLiteral("无法打开附件，请检查系统默认程序配置"));
}

QString InfoFormPage::newOCRRequestId()
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) {
        for (unsigned char &byte : random)
            byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256));
    }
    const qint64 micros = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
    return QStringLiteral("ocr-") + QString::number(micros) + QLatin1Char('-')
           + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex());
}

QCoro::Task<void> InfoFormPage::_recognizeDocument(UploadSlot slot)
{
    const std::optional<UploadFileModel> file = _findUploadedFileByType(slot);
    if (!file || (file->id.trimmed().isEmpty() && file->path.value_or(QString()).isEmpty())) {
        toast(QStringLiteral("请先上传") + slot.label);
        co_return;
    }
    const QString key = upload_slots::slotUploadKey(slot);
    if (m_saving || m_submitting || m_recognizing.contains(key))
        co_return;
    const QString ocrType = upload_slots::ocrTypeForSlot(slot);
    if (ocrType.isEmpty())
        co_return;
    QPointer<InfoFormPage> self(this);
    m_recognizing.insert(key);
    refreshView();

    // A pending request is continued only for the file it was made for.
    const QString fileId = file->id.trimmed();
    RecognitionRequest request = m_recognitionRequests.value(key);
    if (request.requestId.isEmpty() || request.fileId != fileId) {
        request = RecognitionRequest{fileId, newOCRRequestId()};
        m_recognitionRequests.insert(key, request);
    }

    std::shared_ptr<MerchantService> service = merchantService();
    std::exception_ptr unexpected;
    QString message;
    bool forget = false;
    try {
        std::optional<Json> fields;
        try {
            Json recognised = co_await service->recognizeDocument(ocrType, fileId, request.requestId);
            fields = std::move(recognised);
        } catch (const DocumentOCRPendingException &) {
            fields.reset();
        }
        if (!fields) {
            for (int attempt = 0; attempt < 3 && !fields; ++attempt) {
                co_await sleepFor(500);
                const Json answer = co_await service->queryRecognizeDocument(request.requestId);
                const QString status = json_read::text(answer, "status");
                if (status == QStringLiteral("succeeded")) {
                    const Json found = json_read::objectOrEmpty(answer, "fields");
                    if (!found.empty())
                        fields = found;
                    break;
                }
                if (status == QStringLiteral("failed"))
                    throw DocumentOCRFailedException(QStringLiteral("证件识别失败，请重试或手工填写"));
            }
            if (!fields)
                throw MerchantServiceException(QStringLiteral("识别结果确认中，请稍后再试"));
        }
        if (self) {
            _applyOCRFields(slot, *fields);
            m_recognitionRequests.remove(key);
            message = slot.label + QStringLiteral("识别成功，请核对后提交");
        }
    } catch (const DocumentOCRFailedException &error) {
        forget = true;
        message = error.message();
    } catch (const MerchantServiceException &error) {
        message = error.message();
    } catch (const DocumentOCRPendingException &error) {
        message = error.message();
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        if (forget)
            m_recognitionRequests.remove(key);
        if (!message.isEmpty())
            toast(message);
        m_recognizing.remove(key);
        refreshView();
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
}

void InfoFormPage::_applyOCRFields(const UploadSlot &slot, const Json &fields)
{
    QStringList keys;
    if (fields.is_object()) {
        for (const auto &[name, value] : fields.items())
            keys << QString::fromStdString(name);
    }
    qDebug().noquote() << QStringLiteral("[OCR] apply slot=") + slot.label + QStringLiteral(" fieldKeys=[")
                              + keys.join(QStringLiteral(", ")) + QStringLiteral("] companyEmpty=")
                              + (m_companyName->input()->text().trimmed().isEmpty() ? QStringLiteral("true")
                                                                                     : QStringLiteral("false"))
                              + QStringLiteral(" creditCodeEmpty=")
                              + (m_creditCode->input()->text().trimmed().isEmpty() ? QStringLiteral("true")
                                                                                    : QStringLiteral("false"))
                              + QStringLiteral(" nameEmpty=")
                              + (m_legalName->input()->text().trimmed().isEmpty() ? QStringLiteral("true")
                                                                                   : QStringLiteral("false"));

    bool changed = false;
    {
        struct Guard {
            bool &flag;
            explicit Guard(bool &f) : flag(f) { flag = true; }
            ~Guard() { flag = false; }
        } applying(m_applyingRecognition);

        const auto fill = [&](const QString &touchKey, FormTextField *field, std::string_view member) {
            const QString value = json_read::text(fields, member);
            if (value.isEmpty() || m_touched.contains(touchKey) || field->input()->text() == value)
                return;
            field->input()->setText(value);
            changed = true;
        };

        if (slot.key == QStringLiteral("license")) {
            fill(QStringLiteral("company_name"), m_companyName, "company_name");
            fill(QStringLiteral("credit_code"), m_creditCode, "credit_code");
            const QString address = json_read::text(fields, "registered_address");
            if (!address.isEmpty() && !m_touched.contains(QStringLiteral("registered_address"))) {
                const QString before = registeredAddress();
                _applyRegisteredAddressParts(address);
                changed = changed || registeredAddress() != before;
            }
            m_addressWarning = address.isEmpty() || !_hasCompleteRegisteredAddress();
            // Without a type in the result the merchant's choice stands.
            const std::optional<QString> type = json_read::firstNonBlank(
                fields, {"entity_type", "business_type", "company_type", "registration_type", "enterprise_type"});
            if (type) {
                const QString entity = type->contains(QStringLiteral("个体工商户")) || type->contains(QStringLiteral("个体户"))
                                           ? info_form_record::kSoleTrader
                                           : info_form_record::kEnterprise;
                changed = changed || entity != m_values.entityType;
                m_values.entityType = entity;
            }
            fill(QStringLiteral("legal_representative"), m_legalName, "legal_representative");
        } else if (slot.key == QStringLiteral("idFront")) {
            fill(QStringLiteral("name"), m_legalName, "name");
            fill(QStringLiteral("id_card"), m_idNumber, "id_card");
            const QString address = json_read::text(fields, "address");
            if (!address.isEmpty() && m_values.legalAddress != address) {
                m_values.legalAddress = address;
                changed = true;
            }
        }
    }
    // Recognised values are unsaved changes, though not the merchant's own edits.
    if (changed)
        m_dirty = true;
    refreshView();
}
