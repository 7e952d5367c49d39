#pragma once

#include "models/upload_file_model.h"
#include "pages/info_form_page/china_regions.h"
#include "pages/info_form_page/info_form_record.h"
#include "pages/info_form_page/upload_slots.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AntButton;
class AntCard;
class AntSpinner;
class FormTextField;
class MerchantService;
class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;
class SectionCard;
class UploadSlotCard;
class UploadSlotGrid;

struct InfoFormPageOptions {
    // Empty: the region data bundled with the app.
    QString regionDataPath;
    // Asks for one file; none when the user cancelled. The default is the platform's file dialog.
    std::function<QCoro::Task<std::optional<QString>>(QWidget *parent, QString title, QStringList extensions)>
        pickFile;
    // Opens a local file with the system's default program; false when the system could not.
    std::function<bool(const QString &path)> openFile;
};

// The qualification materials: the merchant's fields, the material files with recognition, and
// saving them to the merchant backend. Always shows what the backend holds: it loads on opening,
// after every save and on demand.
class InfoFormPage : public QWidget {
    Q_OBJECT
public:
    explicit InfoFormPage(std::function<void()> onComplete = {}, InfoFormPageOptions options = {},
                          QWidget *parent = nullptr);
    ~InfoFormPage() override;

    // Work area width from which the action column stands beside the cards.
    static constexpr int kTwoColumnWidth = 1080;
    static constexpr int kActionColumnWidth = 320;

    // State, for the screen and for tests.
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
    QString remoteUpdateTime() const { return m_remoteUpdateTime; }
    QString lastRefreshTime() const { return m_lastRefreshTime; }
    QString entityType() const { return m_values.entityType; }
    QString province() const { return m_values.province; }
    QString city() const { return m_values.city; }
    QString district() const { return m_values.district; }
    QString registeredAddress() const;
    bool hasActiveUploads() const { return !m_activeUploads.isEmpty(); }
    QString recognitionRequestId(const QString &slotKey) const;
    int uploadedPrimaryCount() const;
    bool isTwoColumn() const { return m_twoColumn; }

    // Controls, for tests.
    FormTextField *legalNameField() const { return m_legalName; }
    FormTextField *idNumberField() const { return m_idNumber; }
    FormTextField *phoneField() const { return m_phone; }
    FormTextField *emailField() const { return m_email; }
    FormTextField *companyNameField() const { return m_companyName; }
    FormTextField *creditCodeField() const { return m_creditCode; }
    FormTextField *invitationCodeField() const { return m_invitationCode; }
    FormTextField *storeNameEnField() const { return m_storeNameEn; }
    QComboBox *entityTypeBox() const { return m_entityType; }
    QComboBox *provinceBox() const { return m_provinceBox; }
    QComboBox *cityBox() const { return m_cityBox; }
    QComboBox *districtBox() const { return m_districtBox; }
    QPlainTextEdit *addressDetailInput() const { return m_addressDetail; }
    QLabel *addressError() const { return m_addressError; }
    QLabel *addressWarningLabel() const { return m_addressWarningLabel; }
    QLabel *regionStatusLabel() const { return m_regionStatus; }
    SectionCard *licenseInfoCard() const { return m_licenseInfoCard; }
    SectionCard *legalInfoCard() const { return m_legalInfoCard; }
    QWidget *actionColumn() const { return m_actionColumn; }
    QWidget *materialColumn() const { return m_materialColumn; }
    QLabel *syncBannerText() const { return m_bannerText; }
    QLabel *summaryChip() const { return m_summaryChip; }
    QLabel *summaryCount() const { return m_summaryCount; }
    QLabel *summaryText() const { return m_summaryText; }
    AntButton *headerRefreshButton() const { return m_headerRefresh; }
    AntButton *headerSignOutButton() const { return m_headerSignOut; }
    AntButton *refreshButton() const { return m_refresh; }
    AntButton *saveButton() const { return m_save; }
    AntButton *nextButton() const { return m_next; }
    AntButton *signOutButton() const { return m_signOut; }
    UploadSlotCard *slotCard(const QString &key) const;

    // The actions behind the buttons; each runs to its end (tests await them).
    QCoro::Task<void> _hydrateFromRemote(bool recordRefreshTime = false, bool showSuccess = true);
    QCoro::Task<void> _handleManualRefresh();
    QCoro::Task<void> _saveDraft();
    QCoro::Task<void> _goNext();
    QCoro::Task<void> _logout();
    QCoro::Task<void> _pickAndUpload(UploadSlot slot);
    QCoro::Task<void> _deleteUploadedFile(UploadSlot slot, UploadFileModel file);
    QCoro::Task<void> _previewFile(UploadFileModel file);
    QCoro::Task<void> _openDownloadedFile(UploadFileModel file);
    QCoro::Task<void> _recognizeDocument(UploadSlot slot);
    // Resolves once the region data has been read (or failed to).
    QCoro::Task<void> _loadChinaRegionData();

    // Splits a full address into the four parts (with the region data known so far).
    void _applyRegisteredAddressParts(const QString &address);
    bool _hasCompleteRegisteredAddress() const;
    bool _requiresTikTokInvitationCode() const;
    // Validates every field on screen and shows the messages; true when all pass.
    bool validateVisibleFields();
    void _applyOCRFields(const UploadSlot &slot, const Json &fields);

    std::optional<UploadFileModel> _findUploadedFileByType(const UploadSlot &slot) const;
    // The local copy's name: "profile-preview-" + microseconds + a known material extension.
    static QString previewCopyName(const QString &fileName, qint64 micros);
    static QString newOCRRequestId();

signals:
    // After every change of what the screen shows.
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Building (layout).
    void buildUi();
    QWidget *buildPageHeader();
    QWidget *buildMaterialColumn();
    QWidget *buildActionColumn();
    QWidget *buildLicenseCard();
    QWidget *buildIdCardCard();
    QWidget *buildLazadaCard();
    QWidget *buildShopeeCard();
    QWidget *buildAddressSelector();
    UploadSlotGrid *buildSlotGrid(UploadSlotCard *const *cards, int count);
    void arrangeWorkspace();
    void refreshView();
    void refreshSlotCards();
    void refreshAddressSelector();
    void restyle();

    // Fields.
    void connectFieldTracking();
    void onTrackedEdit(const QString &touchKey);
    void writeValuesToFields();
    void readFieldsIntoValues();
    void setFieldText(FormTextField *field, const QString &text);
    void _syncRegisteredAddressFromParts();
    void chooseProvince(const QString &province);
    void chooseCity(const QString &city);
    void chooseDistrict(const QString &district);
    void chooseEntityType(const QString &entityType);
    void afterAddressChoice();
    // Keeps the files of scope "common", in the backend's order.
    void replaceUploadedFiles(const QList<UploadFileModel> &files);
    void revalidateField(FormTextField *field);
    QString validateAddress() const;
    bool addressSelectorShown() const;
    void _applyRemoteProfile(const Json &record);
    QCoro::Task<void> _submitProfile();
    QCoro::Task<bool> saveAndReload(bool InfoFormPage::*busyFlag);
    std::shared_ptr<MerchantService> merchantService();
    void toast(const QString &message);
    void flushProgress();

    std::function<void()> m_onComplete;
    InfoFormPageOptions m_options;
    std::shared_ptr<MerchantService> m_service;

    // Data.
    InfoFormValues m_values;
    Json m_lastKnownProfile = Json::object();
    Json m_registrationPasswords = Json::object();
    QList<UploadFileModel> m_files;
    ChinaRegions m_regions;
    QString m_remoteUpdateTime;
    QString m_lastRefreshTime;
    QSet<QString> m_touched;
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
    bool m_attempted = false; // validation messages show only after "下一步" was tried
    bool m_twoColumn = true;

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

    // Controls.
    QWidget *m_header = nullptr;
    QLabel *m_headerRefreshTime = nullptr;
    AntButton *m_headerRefresh = nullptr;
    AntButton *m_headerSignOut = nullptr;
    QWidget *m_workspace = nullptr;
    QHBoxLayout *m_workspaceRow = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_scrollColumn = nullptr;
    QWidget *m_materialColumn = nullptr;
    QWidget *m_actionColumn = nullptr;
    QLabel *m_bannerIcon = nullptr;
    QLabel *m_bannerText = nullptr;
    QProgressBar *m_syncBar = nullptr;
    AntCard *m_subjectCard = nullptr;
    QHash<QString, UploadSlotCard *> m_slotCards;
    QList<UploadSlotGrid *> m_grids;
    SectionCard *m_licenseInfoCard = nullptr;
    SectionCard *m_legalInfoCard = nullptr;
    QComboBox *m_entityType = nullptr;
    FormTextField *m_invitationCode = nullptr;
    FormTextField *m_companyName = nullptr;
    FormTextField *m_creditCode = nullptr;
    QWidget *m_regionLoadingBox = nullptr;
    QLabel *m_regionStatus = nullptr;
    QWidget *m_regionFailedBox = nullptr;
    QWidget *m_addressRow = nullptr;
    QComboBox *m_provinceBox = nullptr;
    QComboBox *m_cityBox = nullptr;
    QComboBox *m_districtBox = nullptr;
    QLabel *m_addressError = nullptr;
    QPlainTextEdit *m_addressDetail = nullptr;
    QLabel *m_addressWarningLabel = nullptr;
    FormTextField *m_storeNameEn = nullptr;
    FormTextField *m_legalName = nullptr;
    FormTextField *m_idNumber = nullptr;
    FormTextField *m_phone = nullptr;
    FormTextField *m_email = nullptr;
    QLabel *m_summaryChip = nullptr;
    QLabel *m_summaryCount = nullptr;
    QLabel *m_summaryText = nullptr;
    AntButton *m_refresh = nullptr;
    AntButton *m_save = nullptr;
    AntButton *m_next = nullptr;
    AntButton *m_signOut = nullptr;
    QLabel *m_actionRefreshTime = nullptr;
};
