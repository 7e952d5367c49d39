#pragma once

#include "models/upload_file_model.h"
#include "pages/info_form_page/china_regions.h"
#include "pages/info_form_page/info_form_record.h"
#include "pages/info_form_page/upload_slots.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class MerchantService;

// The text fields of the form the merchant types into.
enum class InfoFormField {
    legalName,
    idNumber,
    phone,
    email,
    companyName,
    creditCode,
    storeNameEn,
    invitationCode,
    addressDetail,
};

// The materials form without its widgets: the values, the loaded record and files, the busy flags,
// the validation messages and every load, save, upload and recognition. The page renders what
// the signals say changed; tests drive this directly.
class InfoFormController : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty: the region data bundled with the app.
        QString regionDataPath;
    };

    explicit InfoFormController(Options options = {}, QObject *parent = nullptr);
    ~InfoFormController() override;

    // Loads the region data and the record, as the screen does when it opens.
    void start();

    // State.
    bool isBusy() const;
    bool isSyncing() const { return m_syncing > 0; }
    bool isSaving() const { return m_saving; }
    bool isSubmitting() const { return m_submitting; }
    bool isDirty() const { return m_dirty; }
    bool hasLoaded() const { return m_loadedOnce; }
    bool isRegionLoading() const { return m_regionLoading; }
    bool addressWarning() const { return m_addressWarning; }
    const QSet<QString> &touchedFields() const { return m_touched; }
    const QList<UploadFileModel> &uploadedFiles() const { return m_files; }
    const ChinaRegions &regions() const { return m_regions; }
    const InfoFormValues &values() const { return m_values; }
    QString text(InfoFormField field) const;
    QString remoteUpdateTime() const { return m_remoteUpdateTime; }
    QString lastRefreshTime() const { return m_lastRefreshTime; }
    QString entityType() const { return m_values.entityType; }
    QString province() const { return m_values.province; }
    QString city() const { return m_values.city; }
    QString district() const { return m_values.district; }
    QString registeredAddress() const;
    bool hasActiveUploads() const { return !m_activeUploads.isEmpty(); }
    QString recognitionRequestId(const QString &slotUploadKey) const;
    int uploadedPrimaryCount() const;
    UploadSlotState slotState(const UploadSlot &slot) const;

    // Which parts of the form are on screen: the licence fields once a licence is uploaded, the
    // legal person's once either side of the ID card is, the drop-downs once the regions loaded.
    bool licenseFieldsShown() const;
    bool legalFieldsShown() const;
    bool addressSelectorShown() const;
    bool _requiresTikTokInvitationCode() const;
    bool _hasCompleteRegisteredAddress() const;

    // The message under a field (empty: none shown).
    QString fieldError(InfoFormField field) const { return m_errors.value(field); }
    QString addressError() const { return m_addressError; }

    // The merchant's edits. Each validates what it changed.
    void editField(InfoFormField field, const QString &text);
    void chooseProvince(const QString &province);
    void chooseCity(const QString &city);
    void chooseDistrict(const QString &district);
    void chooseEntityType(const QString &entityType);

    // Validates every field on screen and shows the messages; true when all pass.
    bool validateVisibleFields();

    // Splits a full address into the four parts (with the region data known so far).
    void _applyRegisteredAddressParts(const QString &address);
    void _applyOCRFields(const UploadSlot &slot, const Json &fields);
    std::optional<UploadFileModel> _findUploadedFileByType(const UploadSlot &slot) const;

    // The actions; each runs to its end.
    QCoro::Task<void> _loadChinaRegionData();
    // True when the record and the files both arrived and were applied.
    QCoro::Task<bool> _hydrateFromRemote(bool recordRefreshTime = false, bool showSuccess = true);
    QCoro::Task<void> _saveDraft();
    // True when the materials were saved and reloaded: the screen may move on.
    QCoro::Task<bool> _goNext();
    // Uploads a picked file into the slot; `path` as the picker gave it.
    QCoro::Task<void> upload(UploadSlot slot, QString path);
    // After the merchant confirmed.
    QCoro::Task<void> deleteFile(UploadSlot slot, UploadFileModel file);
    QCoro::Task<void> _recognizeDocument(UploadSlot slot);
    // Forgets the stored session and the agent's copy of the materials.
    QCoro::Task<void> signOut();

    bool canUpload(const UploadSlot &slot) const;
    bool isDeleting(const QString &fileId) const { return m_deletingFiles.contains(fileId); }
    std::shared_ptr<MerchantService> merchantService();
    // The progress reports waiting to be shown, shown now (tests).
    void flushProgress();

    static QString newOCRRequestId();

signals:
    // A transient message for the merchant.
    void message(const QString &text);
    // The syncing, saving or submitting flag or the set of running uploads changed.
    void busyChanged();
    // The form wrote a field itself (a load, recognition, an address split).
    void fieldChanged(InfoFormField field);
    void fieldErrorChanged(InfoFormField field);
    // Province, city, district, the region data or the address rule's message.
    void addressChanged();
    void addressWarningChanged();
    void entityTypeChanged();
    // The uploaded files were replaced.
    void filesChanged();
    // A slot started or ended an upload, a delete or a recognition.
    void slotChanged(const QString &slotKey);
    // The running upload of a slot moved on (at most about 30 times a second).
    void progressChanged(const QString &slotKey, double fraction);
    // The remote update time or the last refresh time.
    void syncTimesChanged();

private:
    void onTrackedEdit(const QString &touchKey);
    void setFieldValue(InfoFormField field, const QString &text);
    QString &valueRef(InfoFormField field);
    void setError(InfoFormField field, const QString &error);
    void validateField(InfoFormField field);
    void validateAddress();
    void setAddressWarning(bool warning);
    void afterAddressChoice();
    void _syncRegisteredAddressFromParts();
    void replaceUploadedFiles(const QList<UploadFileModel> &files);
    void _applyRemoteProfile(const Json &record);
    QCoro::Task<void> _submitProfile();
    QCoro::Task<bool> saveAndReload(bool InfoFormController::*busyFlag);
    void setBusyFlag(bool InfoFormController::*flag, bool value);
    void emitSlot(const UploadSlot &slot);

    Options m_options;
    std::shared_ptr<MerchantService> m_service;

    InfoFormValues m_values;
    Json m_lastKnownProfile = Json::object();
    Json m_registrationPasswords = Json::object();
    QList<UploadFileModel> m_files;
    ChinaRegions m_regions;
    QString m_remoteUpdateTime;
    QString m_lastRefreshTime;
    QSet<QString> m_touched;
    QHash<InfoFormField, QString> m_errors;
    QString m_addressError;
    bool m_regionLoading = true;
    int m_syncing = 0;
    int m_loadGeneration = 0;
    bool m_loadedOnce = false;
    bool m_applyingRemote = false;
    bool m_applyingRecognition = false;
    bool m_dirty = false;
    bool m_saving = false;
    bool m_submitting = false;
    bool m_addressWarning = false;

    // Uploads, per slot upload key.
    QSet<QString> m_activeUploads;
    QHash<QString, double> m_uploadProgress;
    QSet<QString> m_progressDirty;
    QTimer m_progressTimer;
    QSet<QString> m_recognizing;
    struct RecognitionRequest {
        QString fileId;
        QString requestId;
    };
    QHash<QString, RecognitionRequest> m_recognitionRequests;
    QSet<QString> m_deletingFiles;
};
