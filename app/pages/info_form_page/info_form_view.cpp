// How the materials form follows its controller: each change updates only the controls it concerns.

#include "pages/info_form_page/info_form_page.h"

#include "components/ant_button.h"
#include "components/onboarding/section_card.h"
#include "l10n/app_localizations.h"
#include "pages/info_form_page/form_icons.h"
#include "pages/info_form_page/form_widgets.h"
#include "pages/info_form_page/upload_slot_card.h"
#include "utils/ant_theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStyle>

namespace {

// Colours of the summary pill in renderFiles: green once the required attachments are there, blue
// until then.
const QColor kReadyGreen(0x52, 0xC4, 0x1A);
const QColor kStatusBlue(0x16, 0x77, 0xFF);

// Brings a combo box in line with the controller without emitting signals, so a refresh is not
// mistaken for a choice by the user. The items are rebuilt only when the list differs.
void setOptions(QComboBox *box, const QStringList &options, const QString &selected)
{
    const QSignalBlocker block(box);
    QStringList current;
    current.reserve(box->count());
    for (int i = 0; i < box->count(); ++i)
        current << box->itemText(i);
    if (current != options) {
        box->clear();
        box->addItems(options);
    }
    // Shown only when it is one of the options; an unmatched split leaves the box empty.
    const int index = options.indexOf(selected);
    // Filling an empty combo box makes Qt select the first item, so the index is corrected
    // afterwards. A value not in the list gives -1, which clears the selection.
    if (box->currentIndex() != index)
        box->setCurrentIndex(index);
}

// Falls back to the Chinese catalogue when none is found.
QString nextLabel()
{
    const AppLocalizations *catalogue = AppLocalizations::of(nullptr);
    return (catalogue ? *catalogue : AppLocalizations::forLanguage(QStringLiteral("zh"))).next();
}

// Style sheet rules that test a property are evaluated when a widget is polished, so changing
// "antError" alone would not alter its look. An unset property reads as false, which makes
// clearing an error that was never set a no-op.
void setErrorLook(QWidget *widget, bool error)
{
    if (widget->property("antError").toBool() == error)
        return;
    widget->setProperty("antError", error);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// Enabling or disabling repaints a control; skip the ones already right.
void setEnabledIfChanged(QWidget *widget, bool enabled)
{
    if (widget->isEnabled() != enabled)
        widget->setEnabled(enabled);
}

// Text and accessible name change together, so comparing the text is enough to skip both.
void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() == text)
        return;
    label->setText(text);
    label->setAccessibleName(text);
}

} // namespace

// The controls renderBusy disables during a running operation. Slot cards are not among them:
// their buttons follow the state renderSlot passes in. A new control that edits or submits the
// form belongs in this list.
QList<QWidget *> InfoFormPage::lockedWhileBusy() const
{
    QList<QWidget *> controls{m_headerRefresh, m_headerSignOut, m_refresh,      m_save,      m_next,
                              m_signOut,       m_entityType,    m_provinceBox, m_cityBox,  m_districtBox,
                              m_addressDetail};
    for (FormTextField *field : m_fields)
        controls << field->input();
    return controls;
}

// Brings the whole page in line with the controller. Some parts run twice, since renderBusy also
// calls renderLanguage and renderSyncTimes also calls renderBanner; both compare before writing,
// so the repeat costs little.
void InfoFormPage::renderAll()
{
    renderBusy();
    renderBanner();
    renderSyncTimes();
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        renderField(it.key());
        renderFieldError(it.key());
    }
    // The address detail has its own multi-line editor, which renderField handles as a special
    // case.
    renderField(InfoFormField::addressDetail);
    renderAddress();
    m_addressWarningLabel->setVisible(m_form->addressWarning());
    renderEntityType();
    renderFiles();
    renderLanguage();
}

// Each running operation shows on its own button, while the combined busy flag locks all the
// controls together. Saving, for example, puts the loading state on the save button only, but the
// locking covers the fields as well.
void InfoFormPage::renderBusy()
{
    const bool busy = m_form->isBusy();
    const bool syncing = m_form->isSyncing();
    const bool saving = m_form->isSaving();
    const bool submitting = m_form->isSubmitting();
    for (AntButton *button : {m_headerRefresh, m_refresh})
        button->setLoading(syncing);
    m_save->setLoading(saving);
    const QString saveText = saving ? QStringLiteral("保存中...") : QStringLiteral("保存");
    if (m_save->text() != saveText) {
        m_save->setText(saveText);
        m_save->setAccessibleName(saveText);
    }
    m_next->setLoading(submitting);
    // The caption of the next button depends on submitting as well as on the language, so one
    // method decides it for both kinds of change.
    renderLanguage();
    for (QWidget *control : lockedWhileBusy())
        setEnabledIfChanged(control, !busy);
}

void InfoFormPage::renderLanguage()
{
    const QString text = m_form->isSubmitting() ? QStringLiteral("提交中...") : nextLabel();
    if (m_next->text() == text)
        return;
    m_next->setText(text);
    m_next->setAccessibleName(text);
}

// A running sync takes precedence over the server's update time, and without such a time a general
// text is shown.
void InfoFormPage::renderBanner()
{
    const bool syncing = m_form->isSyncing();
    // m_bannerSyncing remembers which icon is showing as 0 or 1, so the pixmap is drawn again only
    // when syncing starts or stops.
    if (m_bannerSyncing != int(syncing)) {
        m_bannerSyncing = int(syncing);
        m_bannerIcon->setPixmap(FormIcons::icon(syncing ? FormIcons::Name::sync : FormIcons::Name::cloudDone,
                                                AntTheme::color(AntColor::primary))
                                    .pixmap(18, 18));
        m_syncBar->setVisible(syncing);
    }
    QString text;
    if (syncing)
        text = QStringLiteral("正在同步服务端资料与附件，请稍候...");
    else if (!m_form->remoteUpdateTime().isEmpty())
        text = QStringLiteral("当前展示以服务端最新资料为准，服务端更新时间：") + m_form->remoteUpdateTime();
    else
        text = QStringLiteral("当前展示以服务端最新资料为准，你可以随时手动刷新。");
    setTextIfChanged(m_bannerText, text);
}

// Both refresh labels are hidden until there is a time to show. The banner is refreshed too,
// because it carries the server's update time.
void InfoFormPage::renderSyncTimes()
{
    const QString refreshed = m_form->lastRefreshTime().isEmpty()
                                  ? QString()
                                  : QStringLiteral("最近刷新时间：") + m_form->lastRefreshTime();
    for (QLabel *label : {m_headerRefreshTime, m_actionRefreshTime}) {
        setTextIfChanged(label, refreshed);
        label->setVisible(!refreshed.isEmpty());
    }
    renderBanner();
}

// Copies one value from the controller into its editor. Writing only on a difference matters while
// the user types: setting the same text again would move the cursor and discard the undo history.
void InfoFormPage::renderField(InfoFormField field)
{
    const QString text = m_form->text(field);
    // Qt emits the text change signals from inside setText and setPlainText, so the flag is up for
    // exactly the time in which a change comes from here and not from the user.
    m_writingField = true;
    if (field == InfoFormField::addressDetail) {
        if (m_addressDetail->toPlainText() != text)
            m_addressDetail->setPlainText(text);
    } else if (FormTextField *input = m_fields.value(field)) {
        if (input->input()->text() != text)
            input->input()->setText(text);
    }
    m_writingField = false;
}

// A field without an entry in m_fields yields a null pointer and is skipped.
void InfoFormPage::renderFieldError(InfoFormField field)
{
    if (FormTextField *input = m_fields.value(field))
        input->setError(m_form->fieldError(field));
}

// Refreshes the region boxes from the top level down; the city list follows from the province, and
// the district list from both. An empty region table counts as failed only once loading has ended,
// so the two notices exclude each other.
void InfoFormPage::renderAddress()
{
    const ChinaRegions &regions = m_form->regions();
    const bool loading = m_form->isRegionLoading();
    m_regionLoadingBox->setVisible(loading);
    m_regionFailedBox->setVisible(!loading && regions.isEmpty());
    m_addressRow->setVisible(m_form->addressSelectorShown());
    setOptions(m_provinceBox, regions.provinceOptions(), m_form->province());
    setOptions(m_cityBox, regions.cityOptions(m_form->province()), m_form->city());
    setOptions(m_districtBox, regions.districtOptions(m_form->province(), m_form->city()), m_form->district());
    const QString problem = m_form->addressError();
    // There is one error for the address as a whole, so all three boxes are marked together.
    for (QComboBox *box : {m_provinceBox, m_cityBox, m_districtBox})
        setErrorLook(box, !problem.isEmpty());
    setTextIfChanged(m_addressError, problem);
    m_addressError->setVisible(!problem.isEmpty());
}

// Index 0 is the enterprise entry and 1 the sole trader, so the order of the box's items must
// match. Signals are blocked because this is not a choice by the user.
void InfoFormPage::renderEntityType()
{
    const bool soleTrader = m_form->_requiresTikTokInvitationCode();
    m_invitationCode->setVisible(soleTrader);
    const QSignalBlocker block(m_entityType);
    m_entityType->setCurrentIndex(soleTrader ? 1 : 0);
}

// Updates which cards are shown, the summary and every slot card. With two of the three primary
// files the count reads "2 / 3" on a blue pill; the third turns it green and switches the text.
void InfoFormPage::renderFiles()
{
    m_licenseInfoCard->setVisible(m_form->licenseFieldsShown());
    m_legalInfoCard->setVisible(m_form->legalFieldsShown());

    const int uploaded = m_form->uploadedPrimaryCount();
    const int total = 3;
    const bool ready = uploaded >= total && total > 0;
    FormWidgets::setPill(m_summaryChip, ready ? QStringLiteral("READY TO SUBMIT") : QStringLiteral("MATERIAL STATUS"),
                         ready ? kReadyGreen : kStatusBlue, true);
    setTextIfChanged(m_summaryCount, QStringLiteral("%1 / %2").arg(uploaded).arg(total));
    setTextIfChanged(m_summaryText,
                     ready ? QStringLiteral("连连基础材料与开户必填附件已齐备，可以继续下一步（如需开通 Shopee "
                                            "虾皮店铺，请记得上传法人手持营业执照视频）。")
                           : QStringLiteral("请先补齐联系人、公司、地址，以及营业执照、法人证件等必填附件。"));
    for (auto it = m_slotCards.cbegin(); it != m_slotCards.cend(); ++it)
        renderSlot(it.key());
}

// An unknown key is ignored. The card supplies its own slot, so the state asked for belongs to the
// card that receives it.
void InfoFormPage::renderSlot(const QString &slotKey)
{
    UploadSlotCard *card = m_slotCards.value(slotKey);
    if (card)
        card->setState(m_form->slotState(card->slot()));
}
