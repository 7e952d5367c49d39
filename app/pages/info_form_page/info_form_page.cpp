#include "pages/info_form_page/info_form_page.h"

#include "components/ant_button.h"
#include "components/ant_dialog.h"
#include "components/toast.h"
#include "pages/info_form_page/form_validation.h"
#include "pages/info_form_page/form_widgets.h"
#include "pages/info_form_page/registered_address.h"
#include "pages/info_form_page/upload_slot_card.h"
#include "pages/login_page/login_page.h"
#include "services/agent_profile_sync.h"
#include "services/merchant_service.h"
#include "services/storage_service.h"
#include "services/window_service.h"
#include "utils/error_hooks.h"
#include "utils/navigator.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

const QString kNotLoaded = QStringLiteral("尚未成功加载服务端资料，请先点击“刷新同步”后再保存");

// Clears a flag when the scope ends, however it ends.
class FlagScope {
public:
    explicit FlagScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
};

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

InfoFormPage::InfoFormPage(std::function<void()> onComplete, InfoFormPageOptions options, QWidget *parent)
    : QWidget(parent), m_onComplete(std::move(onComplete)), m_options(std::move(options))
{
    setObjectName(QStringLiteral("infoFormPage"));
    m_progressTimer.setSingleShot(true);
    // About 30 repaints a second at most, whatever rate the network reports at.
    m_progressTimer.setInterval(33);
    connect(&m_progressTimer, &QTimer::timeout, this, &InfoFormPage::flushProgress);

    buildUi();
    connectFieldTracking();
    refreshView();

    startDetached(_loadChinaRegionData());
    startDetached(_hydrateFromRemote(false, false));
}

InfoFormPage::~InfoFormPage() = default;

std::shared_ptr<MerchantService> InfoFormPage::merchantService()
{
    if (!m_service)
        m_service = std::make_shared<MerchantService>();
    return m_service;
}

void InfoFormPage::toast(const QString &message) { Toast::show(this, message); }

bool InfoFormPage::isBusy() const { return m_submitting || m_saving || m_syncing > 0 || hasActiveUploads(); }

QString InfoFormPage::registeredAddress() const
{
    return composeRegisteredAddress({m_values.province, m_values.city, m_values.district, m_values.addressDetail});
}

bool InfoFormPage::_hasCompleteRegisteredAddress() const
{
    return isCompleteRegisteredAddress({m_values.province, m_values.city, m_values.district, m_values.addressDetail});
}

bool InfoFormPage::_requiresTikTokInvitationCode() const
{
    return m_values.entityType == info_form_record::kSoleTrader;
}

// --- Region data and the address ---------------------------------------------------------------

QCoro::Task<void> InfoFormPage::_loadChinaRegionData()
{
    QPointer<InfoFormPage> self(this);
    const QString path = m_options.regionDataPath.isEmpty() ? ChinaRegions::defaultPath() : m_options.regionDataPath;
    std::optional<ChinaRegions> loaded = co_await ChinaRegions::load(path);
    if (!self)
        co_return;
    m_regionLoading = false;
    if (loaded)
        m_regions = std::move(*loaded);
    const QString address = registeredAddress();
    if (!m_regions.isEmpty() && !address.trimmed().isEmpty()) {
        // The names are known now: split the loaded address again. These are not the user's edits.
        FlagScope applying(m_applyingRemote);
        _applyRegisteredAddressParts(address);
    }
    refreshView();
}

void InfoFormPage::_applyRegisteredAddressParts(const QString &address)
{
    const RegisteredAddressParts parts = splitRegisteredAddress(address, m_regions);
    m_values.province = parts.province;
    m_values.city = parts.city;
    m_values.district = parts.district;
    if (m_addressDetail->toPlainText() != parts.detail)
        m_addressDetail->setPlainText(parts.detail);
    m_values.addressDetail = parts.detail;
    _syncRegisteredAddressFromParts();
    refreshAddressSelector();
}

void InfoFormPage::_syncRegisteredAddressFromParts()
{
    if (m_addressWarning && _hasCompleteRegisteredAddress()) {
        m_addressWarning = false;
        refreshView();
    }
}

void InfoFormPage::chooseProvince(const QString &province)
{
    m_values.province = province;
    m_values.city.clear();
    m_values.district.clear();
    afterAddressChoice();
}

void InfoFormPage::chooseCity(const QString &city)
{
    m_values.city = city;
    m_values.district.clear();
    afterAddressChoice();
}

void InfoFormPage::chooseDistrict(const QString &district)
{
    m_values.district = district;
    afterAddressChoice();
}

void InfoFormPage::afterAddressChoice()
{
    onTrackedEdit({});
    _syncRegisteredAddressFromParts();
    refreshAddressSelector();
    // Once "下一步" was tried, a choice re-validates the address.
    if (m_attempted)
        refreshView();
}

void InfoFormPage::replaceUploadedFiles(const QList<UploadFileModel> &files)
{
    m_files.clear();
    for (const UploadFileModel &file : files) {
        if (file.scope == QStringLiteral("common"))
            m_files << file;
    }
}

void InfoFormPage::chooseEntityType(const QString &entityType)
{
    m_values.entityType = info_form_record::normalizedEntityType(entityType);
    refreshView();
}

bool InfoFormPage::addressSelectorShown() const { return !m_regionLoading && !m_regions.isEmpty(); }

QString InfoFormPage::validateAddress() const
{
    return form_validation::registeredAddress(m_values.province, m_values.city, m_values.district);
}

// --- Change tracking and validation -------------------------------------------------------------

void InfoFormPage::onTrackedEdit(const QString &touchKey)
{
    if (m_applyingRemote || m_applyingRecognition)
        return;
    m_dirty = true;
    if (!touchKey.isEmpty())
        m_touched.insert(touchKey);
}

void InfoFormPage::connectFieldTracking()
{
    const auto track = [this](FormTextField *field, const QString &touchKey) {
        connect(field->input(), &QLineEdit::textChanged, this, [this, field, touchKey] {
            onTrackedEdit(touchKey);
            if (m_attempted)
                revalidateField(field);
        });
    };
    track(m_legalName, QStringLiteral("name"));
    track(m_idNumber, {});
    track(m_phone, {});
    track(m_email, {});
    track(m_companyName, QStringLiteral("company_name"));
    track(m_creditCode, QStringLiteral("credit_code"));
    track(m_storeNameEn, {});
    track(m_invitationCode, {});
    connect(m_addressDetail, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_addressDetail->toPlainText();
        if (text == m_values.addressDetail)
            return;
        m_values.addressDetail = text;
        onTrackedEdit(QStringLiteral("registered_address"));
        _syncRegisteredAddressFromParts();
    });
    connect(m_provinceBox, &QComboBox::activated, this,
            [this](int index) { chooseProvince(m_provinceBox->itemText(index)); });
    connect(m_cityBox, &QComboBox::activated, this, [this](int index) { chooseCity(m_cityBox->itemText(index)); });
    connect(m_districtBox, &QComboBox::activated, this,
            [this](int index) { chooseDistrict(m_districtBox->itemText(index)); });
    connect(m_entityType, &QComboBox::activated, this,
            [this](int index) { chooseEntityType(m_entityType->itemText(index)); });
}

void InfoFormPage::revalidateField(FormTextField *field)
{
    const QString text = field->input()->text();
    QString error;
    if (field == m_legalName)
        error = form_validation::legalName(text);
    else if (field == m_phone)
        error = form_validation::phone(text);
    else if (field == m_email)
        error = form_validation::email(text);
    else if (field == m_companyName)
        error = form_validation::companyName(text);
    else if (field == m_creditCode)
        error = form_validation::creditCode(text);
    field->setError(error);
}

bool InfoFormPage::validateVisibleFields()
{
    m_attempted = true;
    bool valid = true;
    const bool licenseShown = _findUploadedFileByType(upload_slots::all()[0]).has_value();
    const bool legalShown = _findUploadedFileByType(upload_slots::all()[1]).has_value()
                            || _findUploadedFileByType(upload_slots::all()[2]).has_value();
    for (FormTextField *field : {m_companyName, m_creditCode}) {
        if (licenseShown) {
            revalidateField(field);
            valid = valid && field->error().isEmpty();
        } else {
            field->setError({});
        }
    }
    for (FormTextField *field : {m_legalName, m_phone, m_email}) {
        if (legalShown) {
            revalidateField(field);
            valid = valid && field->error().isEmpty();
        } else {
            field->setError({});
        }
    }
    if (licenseShown && addressSelectorShown() && !validateAddress().isEmpty())
        valid = false;
    refreshView();
    return valid;
}

// --- Loading ------------------------------------------------------------------------------------

void InfoFormPage::setFieldText(FormTextField *field, const QString &text)
{
    if (field->input()->text() != text)
        field->input()->setText(text);
}

void InfoFormPage::writeValuesToFields()
{
    setFieldText(m_legalName, m_values.legalName);
    setFieldText(m_idNumber, m_values.idNumber);
    setFieldText(m_phone, m_values.phone);
    setFieldText(m_email, m_values.email);
    setFieldText(m_companyName, m_values.companyName);
    setFieldText(m_creditCode, m_values.creditCode);
    setFieldText(m_storeNameEn, m_values.storeNameEn);
    setFieldText(m_invitationCode, m_values.invitationCode);
    if (m_addressDetail->toPlainText() != m_values.addressDetail)
        m_addressDetail->setPlainText(m_values.addressDetail);
}

void InfoFormPage::readFieldsIntoValues()
{
    m_values.legalName = m_legalName->input()->text();
    m_values.idNumber = m_idNumber->input()->text();
    m_values.phone = m_phone->input()->text();
    m_values.email = m_email->input()->text();
    m_values.companyName = m_companyName->input()->text();
    m_values.creditCode = m_creditCode->input()->text();
    m_values.storeNameEn = m_storeNameEn->input()->text();
    m_values.invitationCode = m_invitationCode->input()->text();
    m_values.addressDetail = m_addressDetail->toPlainText();
}

void InfoFormPage::_applyRemoteProfile(const Json &record)
{
    LoadedInfoForm loaded = info_form_record::read(record);
    m_remoteUpdateTime = loaded.updatedAt;
    m_lastKnownProfile = std::move(loaded.lastKnownProfile);
    m_registrationPasswords = std::move(loaded.registrationPasswords);
    m_values = std::move(loaded.values);
    m_values.addressDetail.clear();
    writeValuesToFields();
    _applyRegisteredAddressParts(loaded.registeredAddress);
    m_values.entityType = info_form_record::normalizedEntityType(m_values.entityType);
}

QCoro::Task<void> InfoFormPage::_hydrateFromRemote(bool recordRefreshTime, bool showSuccess)
{
    QPointer<InfoFormPage> self(this);
    std::shared_ptr<MerchantService> service = merchantService();
    const int generation = ++m_loadGeneration;
    ++m_syncing;
    refreshView();

    std::exception_ptr unexpected;
    try {
        Json record = co_await service->getProfile();
        QList<UploadFileModel> files = co_await service->getFiles();
        // A newer load started meanwhile: its answer is the one to show.
        if (self && generation == m_loadGeneration) {
            {
                FlagScope applying(m_applyingRemote);
                _applyRemoteProfile(record);
            }
            replaceUploadedFiles(files);
            m_dirty = false;
            m_loadedOnce = true;
            if (recordRefreshTime)
                m_lastRefreshTime = nowText();
            if (showSuccess)
                toast(QStringLiteral("已同步最新资料与附件"));
        }
    } catch (const MerchantServiceException &error) {
        if (self)
            toast(QStringLiteral("远端资料同步失败：") + error.message());
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        --m_syncing;
        refreshView();
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
}

// --- Saving -------------------------------------------------------------------------------------

QCoro::Task<void> InfoFormPage::_submitProfile()
{
    QPointer<InfoFormPage> self(this);
    std::shared_ptr<MerchantService> service = merchantService();
    readFieldsIntoValues();
    m_values.entityType = info_form_record::normalizedEntityType(m_values.entityType);
    const Json record =
        info_form_record::build(m_lastKnownProfile, m_registrationPasswords, m_values, registeredAddress());
    co_await service->saveProfileJson(record);
    if (self)
        m_lastKnownProfile = record;
}

QCoro::Task<void> InfoFormPage::_saveDraft()
{
    if (isBusy())
        co_return;
    const QString problem = form_validation::draftProblem(m_phone->input()->text(), m_email->input()->text(),
                                                          m_creditCode->input()->text());
    if (!problem.isEmpty()) {
        toast(problem);
        co_return;
    }
    // Never write an empty form over what the backend holds.
    if (!m_loadedOnce) {
        toast(kNotLoaded);
        co_return;
    }
    QPointer<InfoFormPage> self(this);
    auto saving = saveAndReload(&InfoFormPage::m_saving);
    const bool saved = co_await std::move(saving);
    if (saved && self)
        toast(QStringLiteral("已保存到服务端"));
}

// Saves the form and reloads what the backend kept, with `busyFlag` set meanwhile. A backend error
// is shown; false when it failed or the page went away.
QCoro::Task<bool> InfoFormPage::saveAndReload(bool InfoFormPage::*busyFlag)
{
    QPointer<InfoFormPage> self(this);
    this->*busyFlag = true;
    refreshView();
    std::exception_ptr unexpected;
    bool done = false;
    try {
        co_await _submitProfile();
        if (self) {
            auto reload = _hydrateFromRemote(false, false);
            co_await std::move(reload);
        }
        done = true;
    } catch (const MerchantServiceException &error) {
        if (self)
            toast(error.message());
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        self->*busyFlag = false;
        refreshView();
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
    co_return done && self;
}

QCoro::Task<void> InfoFormPage::_goNext()
{
    if (isBusy())
        co_return;
    if (!validateVisibleFields())
        co_return;
    for (const UploadSlot &slot : upload_slots::primary()) {
        if (!_findUploadedFileByType(slot)) {
            toast(QStringLiteral("请上传") + slot.label);
            co_return;
        }
    }
    if (!m_loadedOnce) {
        toast(kNotLoaded);
        co_return;
    }
    QPointer<InfoFormPage> self(this);
    auto submitting = saveAndReload(&InfoFormPage::m_submitting);
    const bool done = co_await std::move(submitting);
    if (!done || !self)
        co_return;
    // The toast lives on the window, so it outlasts this page.
    toast(QStringLiteral("商户资料已保存并同步最新状态"));
    if (m_onComplete) {
        auto complete = m_onComplete;
        complete();
    }
}

QCoro::Task<void> InfoFormPage::_handleManualRefresh()
{
    if (isBusy())
        co_return;
    QPointer<InfoFormPage> self(this);
    if (m_dirty) {
        const QString title = QStringLiteral("确认刷新同步");
        const QString text =
            QStringLiteral("检测到当前页面有未保存的改动，刷新同步会用服务端最新资料覆盖你正在填写的内容，是否继续？");
        auto ask = AntDialog::confirm(this, title, text, QStringLiteral("取消"), QStringLiteral("继续刷新"));
        const bool go = co_await std::move(ask);
        if (!go || !self)
            co_return;
    }
    auto load = _hydrateFromRemote(true, true);
    co_await std::move(load);
}

QCoro::Task<void> InfoFormPage::_logout()
{
    if (isBusy())
        co_return;
    QPointer<InfoFormPage> self(this);
    co_await StorageService::instance().clearLoginSession();
    AgentProfileSync::removeMerchantCopy();
    co_await WindowService::setLoginWindow();
    if (!self)
        co_return;
    if (Navigator *navigator = Navigator::of(this))
        navigator->clearAndPush(new LoginPage);
}
