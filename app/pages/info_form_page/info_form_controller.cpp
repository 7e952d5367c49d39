// The materials form's state: fields, change tracking, validation, the address, loading and saving.

#include "pages/info_form_page/info_form_controller.h"

#include "pages/info_form_page/form_validation.h"
#include "pages/info_form_page/registered_address.h"
#include "services/agent_profile_sync.h"
#include "services/merchant_service.h"
#include "services/storage_service.h"
#include "services/window_service.h"
#include "utils/error_hooks.h"

#include <QDateTime>
#include <QPointer>

namespace {

// What "下一步" and "保存" say while nothing has been loaded: the form would write empty values
// over what the backend holds.
const QString kNotLoaded = QStringLiteral("资料加载失败，请刷新页面后再试");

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

// The touched-field key of a field the merchant edits, empty when its edits are not tracked by key.
QString touchKeyOf(InfoFormField field)
{
    switch (field) {
    case InfoFormField::legalName:
        return QStringLiteral("name");
    case InfoFormField::companyName:
        return QStringLiteral("company_name");
    case InfoFormField::creditCode:
        return QStringLiteral("credit_code");
    case InfoFormField::addressDetail:
        return QStringLiteral("registered_address");
    default:
        return {};
    }
}

// The member behind a field, writable or not as `values` is.
template<typename Values>
auto &fieldRef(Values &values, InfoFormField field)
{
    switch (field) {
    case InfoFormField::legalName:
        return values.legalName;
    case InfoFormField::idNumber:
        return values.idNumber;
    case InfoFormField::phone:
        return values.phone;
    case InfoFormField::email:
        return values.email;
    case InfoFormField::companyName:
        return values.companyName;
    case InfoFormField::creditCode:
        return values.creditCode;
    case InfoFormField::storeNameEn:
        return values.storeNameEn;
    case InfoFormField::invitationCode:
        return values.invitationCode;
    case InfoFormField::addressDetail:
        break;
    }
    return values.addressDetail;
}

} // namespace

InfoFormController::InfoFormController(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_progressTimer.setSingleShot(true);
    // About 30 repaints a second at most, whatever rate the network reports at.
    m_progressTimer.setInterval(33);
    connect(&m_progressTimer, &QTimer::timeout, this, &InfoFormController::flushProgress);
}

InfoFormController::~InfoFormController() = default;

void InfoFormController::start()
{
    startDetached(_loadChinaRegionData());
    startDetached([](QPointer<InfoFormController> self) -> QCoro::Task<void> {
        if (self)
            co_await self->_hydrateFromRemote(false, false);
    }(this));
}

std::shared_ptr<MerchantService> InfoFormController::merchantService()
{
    if (!m_service)
        m_service = std::make_shared<MerchantService>();
    return m_service;
}

bool InfoFormController::isBusy() const { return m_submitting || m_saving || m_syncing > 0 || hasActiveUploads(); }

QString InfoFormController::text(InfoFormField field) const
{
    return fieldRef(m_values, field);
}

QString &InfoFormController::valueRef(InfoFormField field) { return fieldRef(m_values, field); }

QString InfoFormController::registeredAddress() const
{
    return composeRegisteredAddress({m_values.province, m_values.city, m_values.district, m_values.addressDetail});
}

bool InfoFormController::_hasCompleteRegisteredAddress() const
{
    return isCompleteRegisteredAddress({m_values.province, m_values.city, m_values.district, m_values.addressDetail});
}

bool InfoFormController::_requiresTikTokInvitationCode() const
{
    return m_values.entityType == info_form_record::kSoleTrader;
}

std::optional<UploadFileModel> InfoFormController::_findUploadedFileByType(const UploadSlot &slot) const
{
    return upload_slots::fileForSlot(slot, m_files);
}

int InfoFormController::uploadedPrimaryCount() const
{
    int count = 0;
    for (const UploadSlot &slot : upload_slots::primary())
        count += _findUploadedFileByType(slot) ? 1 : 0;
    return count;
}

bool InfoFormController::licenseFieldsShown() const
{
    return _findUploadedFileByType(upload_slots::all()[0]).has_value();
}

bool InfoFormController::legalFieldsShown() const
{
    return _findUploadedFileByType(upload_slots::all()[1]).has_value()
           || _findUploadedFileByType(upload_slots::all()[2]).has_value();
}

bool InfoFormController::addressSelectorShown() const { return !m_regionLoading && !m_regions.isEmpty(); }

// --- Edits and validation -----------------------------------------------------------------------

void InfoFormController::onTrackedEdit(const QString &touchKey)
{
    if (m_applyingRemote || m_applyingRecognition)
        return;
    m_dirty = true;
    if (!touchKey.isEmpty())
        m_touched.insert(touchKey);
}

void InfoFormController::editField(InfoFormField field, const QString &text)
{
    QString &value = valueRef(field);
    if (value == text)
        return;
    value = text;
    onTrackedEdit(touchKeyOf(field));
    if (field == InfoFormField::addressDetail)
        _syncRegisteredAddressFromParts();
    validateField(field);
}

// A value the form writes itself; a message already under the field follows the new value.
void InfoFormController::setFieldValue(InfoFormField field, const QString &text)
{
    QString &value = valueRef(field);
    if (value == text)
        return;
    value = text;
    onTrackedEdit(touchKeyOf(field));
    emit fieldChanged(field);
    if (!m_errors.value(field).isEmpty())
        validateField(field);
}

void InfoFormController::setError(InfoFormField field, const QString &error)
{
    if (m_errors.value(field) == error)
        return;
    if (error.isEmpty())
        m_errors.remove(field);
    else
        m_errors.insert(field, error);
    emit fieldErrorChanged(field);
}

void InfoFormController::validateField(InfoFormField field)
{
    const QString value = text(field);
    const bool license = licenseFieldsShown();
    const bool legal = legalFieldsShown();
    QString error;
    switch (field) {
    case InfoFormField::legalName:
        error = legal ? form_validation::legalName(value) : QString();
        break;
    case InfoFormField::phone:
        error = legal ? form_validation::phone(value) : QString();
        break;
    case InfoFormField::email:
        error = legal ? form_validation::email(value) : QString();
        break;
    case InfoFormField::companyName:
        error = license ? form_validation::companyName(value) : QString();
        break;
    case InfoFormField::creditCode:
        error = license ? form_validation::creditCode(value) : QString();
        break;
    default:
        break; // no rule
    }
    setError(field, error);
}

void InfoFormController::validateAddress()
{
    const QString error = licenseFieldsShown() && addressSelectorShown()
                              ? form_validation::registeredAddress(m_values.province, m_values.city, m_values.district)
                              : QString();
    if (error == m_addressError)
        return;
    m_addressError = error;
    emit addressChanged();
}

bool InfoFormController::validateVisibleFields()
{
    bool valid = true;
    for (InfoFormField field : {InfoFormField::companyName, InfoFormField::creditCode, InfoFormField::legalName,
                                InfoFormField::phone, InfoFormField::email}) {
        validateField(field);
        valid = valid && fieldError(field).isEmpty();
    }
    validateAddress();
    return valid && m_addressError.isEmpty();
}

void InfoFormController::chooseProvince(const QString &province)
{
    m_values.province = province;
    m_values.city.clear();
    m_values.district.clear();
    afterAddressChoice();
}

void InfoFormController::chooseCity(const QString &city)
{
    m_values.city = city;
    m_values.district.clear();
    afterAddressChoice();
}

void InfoFormController::chooseDistrict(const QString &district)
{
    m_values.district = district;
    afterAddressChoice();
}

void InfoFormController::afterAddressChoice()
{
    onTrackedEdit({});
    _syncRegisteredAddressFromParts();
    validateAddress();
    emit addressChanged();
}

void InfoFormController::chooseEntityType(const QString &entityType)
{
    const QString normalized = info_form_record::normalizedEntityType(entityType);
    if (normalized == m_values.entityType)
        return;
    m_values.entityType = normalized;
    emit entityTypeChanged();
}

// --- The address --------------------------------------------------------------------------------

QCoro::Task<void> InfoFormController::_loadChinaRegionData()
{
    QPointer<InfoFormController> self(this);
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
    if (!m_addressError.isEmpty())
        validateAddress();
    emit addressChanged();
}

void InfoFormController::_applyRegisteredAddressParts(const QString &address)
{
    const RegisteredAddressParts parts = splitRegisteredAddress(address, m_regions);
    m_values.province = parts.province;
    m_values.city = parts.city;
    m_values.district = parts.district;
    setFieldValue(InfoFormField::addressDetail, parts.detail);
    _syncRegisteredAddressFromParts();
    if (!m_addressError.isEmpty())
        validateAddress();
    emit addressChanged();
}

void InfoFormController::_syncRegisteredAddressFromParts()
{
    if (m_addressWarning && _hasCompleteRegisteredAddress())
        setAddressWarning(false);
}

void InfoFormController::setAddressWarning(bool warning)
{
    if (m_addressWarning == warning)
        return;
    m_addressWarning = warning;
    emit addressWarningChanged();
}

// --- Loading ------------------------------------------------------------------------------------

void InfoFormController::replaceUploadedFiles(const QList<UploadFileModel> &files)
{
    m_files.clear();
    for (const UploadFileModel &file : files) {
        if (file.scope == QStringLiteral("common"))
            m_files << file;
    }
    // Fields that left the screen are no longer validated.
    if (!licenseFieldsShown()) {
        setError(InfoFormField::companyName, {});
        setError(InfoFormField::creditCode, {});
    }
    if (!legalFieldsShown()) {
        for (InfoFormField field : {InfoFormField::legalName, InfoFormField::phone, InfoFormField::email})
            setError(field, {});
    }
    if (!m_addressError.isEmpty())
        validateAddress();
    emit filesChanged();
}

void InfoFormController::_applyRemoteProfile(const Json &record)
{
    LoadedInfoForm loaded = info_form_record::read(record);
    m_remoteUpdateTime = loaded.updatedAt;
    m_lastKnownProfile = std::move(loaded.lastKnownProfile);
    m_registrationPasswords = std::move(loaded.registrationPasswords);
    InfoFormValues before = m_values;
    m_values = std::move(loaded.values);
    m_values.entityType = info_form_record::normalizedEntityType(m_values.entityType);
    // The address parts come from splitting the full address below.
    m_values.addressDetail = before.addressDetail;
    for (InfoFormField field : {InfoFormField::legalName, InfoFormField::idNumber, InfoFormField::phone,
                                InfoFormField::email, InfoFormField::companyName, InfoFormField::creditCode,
                                InfoFormField::storeNameEn, InfoFormField::invitationCode}) {
        if (text(field) == fieldRef(before, field))
            continue;
        emit fieldChanged(field);
        if (!m_errors.value(field).isEmpty())
            validateField(field);
    }
    _applyRegisteredAddressParts(loaded.registeredAddress);
    if (before.entityType != m_values.entityType)
        emit entityTypeChanged();
}

QCoro::Task<bool> InfoFormController::_hydrateFromRemote(bool recordRefreshTime, bool showSuccess)
{
    QPointer<InfoFormController> self(this);
    std::shared_ptr<MerchantService> service = merchantService();
    const int generation = ++m_loadGeneration;
    ++m_syncing;
    emit busyChanged();

    bool applied = false;
    std::exception_ptr unexpected;
    try {
        Json record = co_await service->getProfile();
        QList<UploadFileModel> files = co_await service->getFiles();
        // A newer load started meanwhile: its answer is the one to show.
        applied = true;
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
            emit syncTimesChanged();
            if (showSuccess)
                emit message(QStringLiteral("已同步最新资料与附件"));
        }
    } catch (const MerchantServiceException &error) {
        if (self)
            emit message(QStringLiteral("远端资料同步失败：") + error.message());
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        --m_syncing;
        emit busyChanged();
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
    co_return applied && self;
}

// --- Saving -------------------------------------------------------------------------------------

QCoro::Task<void> InfoFormController::_submitProfile()
{
    QPointer<InfoFormController> self(this);
    std::shared_ptr<MerchantService> service = merchantService();
    m_values.entityType = info_form_record::normalizedEntityType(m_values.entityType);
    const Json record =
        info_form_record::build(m_lastKnownProfile, m_registrationPasswords, m_values, registeredAddress());
    co_await service->saveProfileJson(record);
    if (self)
        m_lastKnownProfile = record;
}

void InfoFormController::setBusyFlag(bool InfoFormController::*flag, bool value)
{
    if (this->*flag == value)
        return;
    this->*flag = value;
    emit busyChanged();
    // Slots lock while the form saves or submits.
    for (const UploadSlot &slot : upload_slots::all())
        emitSlot(slot);
}

QCoro::Task<void> InfoFormController::_saveDraft()
{
    if (isBusy())
        co_return;
    const QString problem = form_validation::draftProblem(m_values.phone, m_values.email, m_values.creditCode);
    if (!problem.isEmpty()) {
        emit message(problem);
        co_return;
    }
    // Never write an empty form over what the backend holds.
    if (!m_loadedOnce) {
        emit message(kNotLoaded);
        co_return;
    }
    QPointer<InfoFormController> self(this);
    auto saving = saveAndReload(&InfoFormController::m_saving);
    const bool saved = co_await std::move(saving);
    if (saved && self)
        emit message(QStringLiteral("已保存到服务端"));
}

// Saves the form and reloads what the backend kept, with `busyFlag` set meanwhile. A backend error
// of either step is shown, and the answer is false: a reload that failed after the save leaves
// its own message standing, since what the form shows is not what the backend kept.
QCoro::Task<bool> InfoFormController::saveAndReload(bool InfoFormController::*busyFlag)
{
    QPointer<InfoFormController> self(this);
    setBusyFlag(busyFlag, true);
    std::exception_ptr unexpected;
    bool done = false;
    try {
        co_await _submitProfile();
        if (self) {
            auto reload = _hydrateFromRemote(false, false);
            done = co_await std::move(reload);
        }
    } catch (const MerchantServiceException &error) {
        if (self)
            emit message(error.message());
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self)
        setBusyFlag(busyFlag, false);
    if (unexpected)
        std::rethrow_exception(unexpected);
    co_return done && self;
}

QCoro::Task<bool> InfoFormController::_goNext()
{
    if (isBusy())
        co_return false;
    if (!validateVisibleFields())
        co_return false;
    // Without a first load the files are unknown, not missing.
    if (!m_loadedOnce) {
        emit message(kNotLoaded);
        co_return false;
    }
    for (const UploadSlot &slot : upload_slots::primary()) {
        if (!_findUploadedFileByType(slot)) {
            emit message(QStringLiteral("请上传") + slot.label);
            co_return false;
        }
    }
    QPointer<InfoFormController> self(this);
    auto submitting = saveAndReload(&InfoFormController::m_submitting);
    const bool done = co_await std::move(submitting);
    if (!done || !self)
        co_return false;
    emit message(QStringLiteral("商户资料已保存并同步最新状态"));
    co_return true;
}

QCoro::Task<void> InfoFormController::signOut()
{
    co_await StorageService::instance().clearLoginSession();
    AgentProfileSync::removeMerchantCopy();
    co_await WindowService::setLoginWindow();
}
