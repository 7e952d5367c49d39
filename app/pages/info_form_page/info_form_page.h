#pragma once

#include "models/upload_file_model.h"
#include "pages/info_form_page/info_form_controller.h"
#include "pages/info_form_page/upload_slots.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class AntButton;
class AntCard;
class FormTextField;
class LocaleProvider;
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

// The qualification materials on screen. The state and the work live in `InfoFormController`;
// the page builds its controls once and updates the ones a change concerns.
class InfoFormPage : public QWidget {
    Q_OBJECT
public:
    explicit InfoFormPage(std::function<void()> onComplete = {}, InfoFormPageOptions options = {},
                          QWidget *parent = nullptr);
    ~InfoFormPage() override;

    // Work area width from which the action column stands beside the cards.
    static constexpr int kTwoColumnWidth = 1080;
    static constexpr int kActionColumnWidth = 320;

    InfoFormController *form() const { return m_form; }
    bool isTwoColumn() const { return m_twoColumn; }

    // Controls, for tests.
    FormTextField *field(InfoFormField field) const { return m_fields.value(field); }
    QComboBox *entityTypeBox() const { return m_entityType; }
    QComboBox *provinceBox() const { return m_provinceBox; }
    QComboBox *cityBox() const { return m_cityBox; }
    QComboBox *districtBox() const { return m_districtBox; }
    QPlainTextEdit *addressDetailInput() const { return m_addressDetail; }
    QLabel *addressError() const { return m_addressError; }
    SectionCard *licenseInfoCard() const { return m_licenseInfoCard; }
    SectionCard *legalInfoCard() const { return m_legalInfoCard; }
    QWidget *actionColumn() const { return m_actionColumn; }
    QWidget *materialColumn() const { return m_materialColumn; }
    QLabel *syncBannerText() const { return m_bannerText; }
    QLabel *summaryChip() const { return m_summaryChip; }
    QLabel *summaryCount() const { return m_summaryCount; }
    AntButton *saveButton() const { return m_save; }
    AntButton *nextButton() const { return m_next; }
    UploadSlotCard *slotCard(const QString &key) const { return m_slotCards.value(key); }

    // The actions that ask the merchant something first, or leave the screen; each runs to its end.
    QCoro::Task<void> _handleManualRefresh();
    QCoro::Task<void> _goNext();
    QCoro::Task<void> _logout();
    QCoro::Task<void> _pickAndUpload(UploadSlot slot);
    QCoro::Task<void> _deleteUploadedFile(UploadSlot slot, UploadFileModel file);
    QCoro::Task<void> _previewFile(UploadFileModel file);
    QCoro::Task<void> _openDownloadedFile(UploadFileModel file);

    // The local copy's name: "profile-preview-" + microseconds + a known material extension.
    static QString previewCopyName(const QString &fileName, qint64 micros);

protected:
    bool event(QEvent *event) override;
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
    void restyle();

    // Rendering: each updates what one kind of change concerns.
    void connectForm();
    void connectInputs();
    void renderAll();
    void renderBusy();
    void renderBanner();
    void renderSyncTimes();
    void renderFiles();
    void renderSlot(const QString &slotKey);
    void renderField(InfoFormField field);
    void renderFieldError(InfoFormField field);
    void renderAddress();
    void renderEntityType();
    void renderLanguage();
    void followLocale();
    // Every control the busy form disables.
    QList<QWidget *> lockedWhileBusy() const;

    std::function<void()> m_onComplete;
    InfoFormPageOptions m_options;
    InfoFormController *m_form;
    QPointer<LocaleProvider> m_locale;
    bool m_writingField = false;
    bool m_twoColumn = true;
    // What the banner shows now, so a change repaints its icon only when it changes.
    int m_bannerSyncing = -1;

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
    QHash<InfoFormField, FormTextField *> m_fields;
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
