// The materials form's slots: uploads with their progress, deletes and document recognition.

#include "pages/info_form_page/info_form_controller.h"

#include "services/merchant_service.h"
#include "utils/error_hooks.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <openssl/rand.h>

namespace {

QCoro::Task<void> sleepFor(int ms)
{
    // The timer lives in the coroutine frame, so it lasts until the wait is over. Attaching the
    // awaiter after start() misses nothing, because the timeout is delivered only once control is
    // back in the event loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    auto fired = qCoro(&timer, &QTimer::timeout);
    co_await std::move(fired);
}

QString errorText(std::exception_ptr error)
{
    // Rethrowing is the only way to look inside an exception_ptr, so the pointer must not be null.
    // An AppException gives its own message, other standard exceptions their what() text, and
    // anything else falls through to the generic wording.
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

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

QString InfoFormController::recognitionRequestId(const QString &slotUploadKey) const
{
    return m_recognitionRequests.value(slotUploadKey).requestId;
}

UploadSlotState InfoFormController::slotState(const UploadSlot &slot) const
{
    const QString key = upload_slots::slotUploadKey(slot);
    UploadSlotState state;
    state.file = _findUploadedFileByType(slot);
    state.uploading = m_activeUploads.contains(key);
    // The id is trimmed because deleteFile() stores trimmed ids. The optional is tested first, so
    // an empty slot is never shown as deleting.
    state.deleting = state.file && m_deletingFiles.contains(state.file->id.trimmed());
    state.recognizing = m_recognizing.contains(key);
    state.progress = m_uploadProgress.value(key, 0);
    state.formLocked = m_saving || m_submitting;
    return state;
}

void InfoFormController::emitSlot(const UploadSlot &slot) { emit slotChanged(slot.key); }

bool InfoFormController::canUpload(const UploadSlot &slot) const
{
    return !m_saving && !m_submitting && !m_activeUploads.contains(upload_slots::slotUploadKey(slot));
}

void InfoFormController::flushProgress()
{
    // The text before the first colon of the upload key is the slot key the signal carries; a key
    // such as "license:x" reports as "license". A key without a colon is passed on whole.
    for (const QString &key : std::as_const(m_progressDirty))
        emit progressChanged(key.section(QLatin1Char(':'), 0, 0), m_uploadProgress.value(key, 0));
    m_progressDirty.clear();
}

// Checks the file, marks the slot active, sends the file and then replaces the list with the
// server's. The arguments are taken by value, as references could dangle once the coroutine
// suspends. After each wait the controller is touched only if it still exists.
QCoro::Task<void> InfoFormController::upload(UploadSlot slot, QString picked)
{
    const QString key = upload_slots::slotUploadKey(slot);
    const QString path = picked.trimmed();
    if (path.isEmpty()) {
        emit message(QStringLiteral("无法读取所选文件，请重新选择"));
        co_return;
    }
    const QString failedPrefix = QStringLiteral("选择或上传%1失败：").arg(slot.label);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        emit message(failedPrefix + QStringLiteral("文件不存在或无法读取"));
        co_return;
    }
    // A file of exactly kMaxUploadBytes still passes. Size is checked before canUpload(), so the
    // merchant hears about a bad file even while the form is locked.
    if (info.size() > upload_slots::kMaxUploadBytes) {
        emit message(QStringLiteral("%1文件不能超过 10MB").arg(slot.label));
        co_return;
    }
    if (info.size() == 0) {
        emit message(failedPrefix + QStringLiteral("文件为空"));
        co_return;
    }
    if (!canUpload(slot))
        co_return;

    QPointer<InfoFormController> self(this);
    // A new file makes a recognition pending for the old one meaningless, so its request is
    // dropped before the upload starts.
    m_recognitionRequests.remove(key);
    // Read before the key is inserted, so that busyChanged goes out only when this upload is what
    // makes the form busy. A second parallel upload changes its own slot and stays quiet here.
    const bool wasBusy = isBusy();
    m_activeUploads.insert(key);
    m_uploadProgress.insert(key, 0);
    emitSlot(slot);
    if (!wasBusy)
        emit busyChanged();

    // This local shared_ptr keeps the service alive through the waits, even if the controller is
    // destroyed meanwhile.
    std::shared_ptr<MerchantService> service = merchantService();
    std::exception_ptr failure;
    bool serviceFailure = false;
    QString serviceMessage;
    try {
        // Reports only record the fraction; the timer passes it on at a bounded rate.
        HttpProgress progress = [self, key](qint64 sent, qint64 total) {
            // Reports may arrive after the controller is gone, and a total of zero or less gives
            // no usable fraction. Otherwise 3 of 12 bytes is stored as 0.25, and the clamp holds
            // an overshoot at 1.
            if (!self || total <= 0)
                return;
            self->m_uploadProgress.insert(key, std::clamp(double(sent) / double(total), 0.0, 1.0));
            self->m_progressDirty.insert(key);
            // Starting a running timer would restart its interval, so a steady stream of reports
            // could postpone the display again and again. It is started only when idle.
            if (!self->m_progressTimer.isActive())
                self->m_progressTimer.start();
        };
        auto sending = service->uploadFile(path, slot.documentType, slot.key,
                                           upload_slots::documentTypeName(slot.documentType), std::move(progress));
        co_await std::move(sending);
        // The reload belongs to the same try block: if it fails, the old list stays and the
        // merchant sees the error instead of the success message.
        QList<UploadFileModel> files = co_await service->getFiles();
        if (self) {
            replaceUploadedFiles(files);
            emit message(slot.label + QStringLiteral(" 上传成功"));
        }
    } catch (const MerchantServiceException &error) {
        serviceFailure = true;
        serviceMessage = error.message();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Service errors are shown in their own words; other failures get the prefix naming the slot.
    // Both reach the cleanup below, so a failed upload leaves the slot free for another try.
    if (serviceFailure)
        emit message(serviceMessage);
    else if (failure)
        emit message(failedPrefix + errorText(failure));
    m_activeUploads.remove(key);
    m_uploadProgress.remove(key);
    m_progressDirty.remove(key);
    emitSlot(slot);
    if (!isBusy())
        emit busyChanged();
}

QCoro::Task<void> InfoFormController::deleteFile(UploadSlot slot, UploadFileModel file)
{
    const QString id = file.id.trimmed();
    // An empty id names nothing to delete, and an id already in the set has a delete running, so a
    // second click does nothing.
    if (id.isEmpty() || m_deletingFiles.contains(id))
        co_return;
    QPointer<InfoFormController> self(this);
    m_deletingFiles.insert(id);
    emitSlot(slot);
    std::shared_ptr<MerchantService> service = merchantService();
    std::exception_ptr unexpected;
    try {
        auto removal = service->deleteFile(id);
        co_await std::move(removal);
        QList<UploadFileModel> files = co_await service->getFiles();
        if (self) {
            replaceUploadedFiles(files);
            // A pending recognition for this slot refers to the file just deleted.
            m_recognitionRequests.remove(upload_slots::slotUploadKey(slot));
            emit message(slot.label + QStringLiteral("已删除"));
        }
    } catch (const MerchantServiceException &error) {
        if (self)
            emit message(error.message());
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        m_deletingFiles.remove(id);
        emitSlot(slot);
    }
    // Errors that are not service errors go on to the awaiting caller, but only after the slot has
    // stopped showing a delete. This happens even if the controller is gone.
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QString InfoFormController::newOCRRequestId()
{
    unsigned char random[16];
    // RAND_bytes returns 1 on success; on any other result the bytes come from Qt's system
    // generator, one at a time in the range 0 to 255.
    if (RAND_bytes(random, sizeof random) != 1) {
        for (unsigned char &byte : random)
            byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256));
    }
    // Milliseconds times 1000 have the scale of microseconds but always end in three zeros. What
    // separates ids made in the same millisecond is the 16 random bytes, written as 32 hex digits.
    const qint64 micros = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
    return QStringLiteral("ocr-") + QString::number(micros) + QLatin1Char('-')
           + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex());
}

// Asks for a recognition and, if the service says it is still pending, polls for the result. The
// request id outlives a failed wait, so pressing the button again resumes the same request.
QCoro::Task<void> InfoFormController::_recognizeDocument(UploadSlot slot)
{
    const std::optional<UploadFileModel> file = _findUploadedFileByType(slot);
    if (!file || (file->id.trimmed().isEmpty() && file->path.value_or(QString()).isEmpty())) {
        emit message(QStringLiteral("请先上传") + slot.label);
        co_return;
    }
    const QString key = upload_slots::slotUploadKey(slot);
    if (m_saving || m_submitting || m_recognizing.contains(key))
        co_return;
    const QString ocrType = upload_slots::ocrTypeForSlot(slot);
    if (ocrType.isEmpty())
        co_return;
    QPointer<InfoFormController> self(this);
    m_recognizing.insert(key);
    emitSlot(slot);

    // A pending request is continued only for the file it was made for.
    const QString fileId = file->id.trimmed();
    RecognitionRequest request = m_recognitionRequests.value(key);
    // value() returns an empty request when none is stored. If the slot held file A and now holds
    // file B, the file ids differ and a fresh request id is made.
    if (request.requestId.isEmpty() || request.fileId != fileId) {
        request = RecognitionRequest{fileId, newOCRRequestId()};
        m_recognitionRequests.insert(key, request);
    }

    std::shared_ptr<MerchantService> service = merchantService();
    std::exception_ptr unexpected;
    QString text;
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
            // At most three queries, each after a 500 ms pause, so about 1.5 seconds plus the
            // queries themselves. Any status other than succeeded or failed leads to the next
            // round.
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
            text = slot.label + QStringLiteral("识别成功，请核对后提交");
        }
    } catch (const DocumentOCRFailedException &error) {
        // Only a definite failure discards the request id, so the next try starts anew. After the
        // other errors the id is kept and the next try continues with it.
        forget = true;
        text = error.message();
    } catch (const MerchantServiceException &error) {
        text = error.message();
    } catch (const DocumentOCRPendingException &error) {
        text = error.message();
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        if (forget)
            m_recognitionRequests.remove(key);
        if (!text.isEmpty())
            emit message(text);
        // Runs after success and failure alike, before any rethrow; otherwise the slot would
        // refuse further recognitions.
        m_recognizing.remove(key);
        emitSlot(slot);
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
}

void InfoFormController::_applyOCRFields(const UploadSlot &slot, const Json &fields)
{
    QStringList keys;
    if (fields.is_object()) {
        for (const auto &[name, value] : fields.items())
            keys << QString::fromStdString(name);
    }
    // Logs the names of the recognised fields and whether the form's own fields are empty, not the
    // personal values themselves.
    qDebug().noquote() << QStringLiteral("[OCR] apply slot=") + slot.label + QStringLiteral(" fieldKeys=[")
                              + keys.join(QStringLiteral(", ")) + QStringLiteral("] companyEmpty=")
                              + flag(m_values.companyName.trimmed().isEmpty()) + QStringLiteral(" creditCodeEmpty=")
                              + flag(m_values.creditCode.trimmed().isEmpty()) + QStringLiteral(" nameEmpty=")
                              + flag(m_values.legalName.trimmed().isEmpty());

    bool changed = false;
    {
        // Holds m_applyingRecognition true for this block and clears it on every exit, including
        // an exception.
        struct Guard {
            bool &flag;
            explicit Guard(bool &f) : flag(f) { flag = true; }
            ~Guard() { flag = false; }
        } applying(m_applyingRecognition);

        // Fills a field only if something was recognised, the merchant has not edited that field,
        // and the text really differs. Repeating a recognition with equal results therefore does
        // not mark the form as changed.
        const auto fill = [&](const QString &touchKey, InfoFormField field, std::string_view member) {
            const QString value = json_read::text(fields, member);
            if (value.isEmpty() || m_touched.contains(touchKey) || text(field) == value)
                return;
            setFieldValue(field, value);
            changed = true;
        };

        if (slot.key == QStringLiteral("license")) {
            fill(QStringLiteral("company_name"), InfoFormField::companyName, "company_name");
            fill(QStringLiteral("credit_code"), InfoFormField::creditCode, "credit_code");
            const QString address = json_read::text(fields, "registered_address");
            if (!address.isEmpty() && !m_touched.contains(QStringLiteral("registered_address"))) {
                const QString before = registeredAddress();
                _applyRegisteredAddressParts(address);
                changed = changed || registeredAddress() != before;
            }
            // Judged after the split, on the parts now in the form. A result without an address
            // raises the warning even if all the parts are filled.
            setAddressWarning(address.isEmpty() || !_hasCompleteRegisteredAddress());
            // Without a type in the result the merchant's choice stands.
            const std::optional<QString> type = json_read::firstNonBlank(
                fields, {"entity_type", "business_type", "company_type", "registration_type", "enterprise_type"});
            if (type) {
                // Either term anywhere in the text selects the sole trader, and every other
                // non-blank type counts as an enterprise: "有限责任公司" becomes kEnterprise.
                const QString entity = type->contains(QStringLiteral("个体工商户")) || type->contains(QStringLiteral("个体户"))
                                           ? info_form_record::kSoleTrader
                                           : info_form_record::kEnterprise;
                if (entity != m_values.entityType) {
                    m_values.entityType = entity;
                    changed = true;
                    emit entityTypeChanged();
                }
            }
            fill(QStringLiteral("legal_representative"), InfoFormField::legalName, "legal_representative");
        } else if (slot.key == QStringLiteral("idFront")) {
            fill(QStringLiteral("name"), InfoFormField::legalName, "name");
            fill(QStringLiteral("id_card"), InfoFormField::idNumber, "id_card");
            const QString address = json_read::text(fields, "address");
            // InfoFormField has no entry for this address, so it is stored directly, without a
            // touch check or a field signal.
            if (!address.isEmpty() && m_values.legalAddress != address) {
                m_values.legalAddress = address;
                changed = true;
            }
        }
    }
    // Recognised values are unsaved changes, though not the merchant's own edits.
    if (changed)
        m_dirty = true;
}
