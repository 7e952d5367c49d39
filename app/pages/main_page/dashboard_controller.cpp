/*
 * Holds the dashboard's data and announces changes by signals, from which views read it again.
 * load() fetches profile and files, stores the registration passwords locally, publishes the
 * materials and then asks for the open-account session. Store opening and LianLian work share one
 * busy rule, so neither starts while the other runs. The coroutines can outlive the controller:
 * they hold their own reference to the service and check a guarded pointer before touching members
 * after a wait. A load also stops when a newer one has begun.
 */
#include "pages/main_page/dashboard_controller.h"

#include "pages/main_page/dashboard_rules.h"
#include "services/merchant_service.h"
#include "services/openacct_service.h"
#include "services/storage_service.h"
#include "services/workbench_agent_service.h"

#include <QPointer>

namespace {
QList<UploadFileModel> commonScope(const QList<UploadFileModel> &files)
{
    QList<UploadFileModel> common;
    for (const UploadFileModel &file : files) {
        if (file.scope == QLatin1String("common"))
            common.append(file);
    }
    return common;
}

// Turns a section without content into nullopt, so readers need only one test for a missing
// profile.
std::optional<Json> unlessEmpty(const Json &map) { return map.empty() ? std::nullopt : std::optional<Json>(map); }
} // namespace

QString DashboardController::busyMessage() { return QStringLiteral("其他操作正在进行中，请稍后再试"); }

DashboardController::DashboardController(std::shared_ptr<MerchantService> merchant,
                                         std::shared_ptr<OpenacctService> openacct, WorkbenchAgentService *agent,
                                         QObject *parent)
    : QObject(parent), m_merchant(std::move(merchant)), m_openacct(std::move(openacct)), m_agent(agent)
{
}

// Each call builds a separate copy, so a view has to ask again after boardChanged().
AuthBoardState DashboardController::boardState() const
{
    AuthBoardState state;
    state.records = m_statusRecords;
    state.locallyBound = m_locallyBound;
    state.contactOverrides = m_contactOverrides;
    state.legalPersonPhone = m_materials.legalPerson ? m_materials.legalPerson->phone : std::nullopt;
    state.workingAction = workingAction();
    return state;
}

// Uses the same rule and the same inputs as the shop strip, so a caller gets the number the board
// displays.
QString DashboardController::contactPhoneOf(const PlatformAuthDisplayRow &row) const
{
    return platform_auth::_resolveShopContactPhone(row, m_contactOverrides,
                                                   m_materials.legalPerson ? m_materials.legalPerson->phone : std::nullopt);
}

// Only the records are replaced: contact overrides and locally bound shops stay, so a refresh that
// brings older data does not undo them.
void DashboardController::setStatusRecords(QList<PlatformStatusModel> records)
{
    m_statusRecords = std::move(records);
    emit boardChanged();
}

void DashboardController::setContactOverride(const PlatformAuthDisplayRow &row, const QString &phone)
{
    m_contactOverrides.insert(platform_auth::_shopContactPhoneKey(row), phone);
    emit boardChanged();
}

// Records the binding twice: in the local set, which survives the next setStatusRecords(), and in
// the records held now, so that code reading them directly sees it too.
void DashboardController::markLianlianBound(const PlatformAuthDisplayRow &row)
{
    const QString own = platform_auth::localBindingKey(row);
    m_locallyBound.insert(own);
    // Only this shop: shops without a region share their platform's storage key.
    const QString key = row.record.storageRowKey();
    for (PlatformStatusModel &record : m_statusRecords) {
        if (record.storageRowKey() != key || platform_auth::localBindingKey({record}) != own)
            continue;
        // A record without these sections starts from an empty object; existing fields are kept
        // and only the binding ones are overwritten.
        Json auth = record.authInfo.value_or(Json::object());
        Json shop = record.shopInfo.value_or(Json::object());
        auth["lianlian_bound"] = true;
        shop["lianlian_bound"] = true;
        shop["lianlian_bind_status"] = "bound";
        shop["lianlian_bind_status_text"] = "已绑定";
        record = record.copyWith(auth, shop);
    }
    emit boardChanged();
}

// False means other work is running and nothing was changed. Only a caller that got true should
// call endStoreOpening(), because the flag does not remember who set it.
bool DashboardController::beginStoreOpening()
{
    if (m_storeOpeningBusy || isLianlianBusy())
        return false;
    m_storeOpeningBusy = true;
    emit busyChanged();
    return true;
}

void DashboardController::endStoreOpening()
{
    if (!m_storeOpeningBusy)
        return;
    m_storeOpeningBusy = false;
    emit busyChanged();
}

// LianLian work has two stages. The action is held from here until endLianlian(), while m_working
// is cleared earlier if lianlianOpened() is called. A refused start leaves the running action
// untouched.
bool DashboardController::beginLianlian(const QString &action)
{
    if (m_storeOpeningBusy || isLianlianBusy())
        return false;
    m_lianlianAction = action;
    m_working = true;
    emit busyChanged();
    emit boardChanged();
    return true;
}

// Ends the working stage only: the action stays set, and the work is over only with endLianlian().
void DashboardController::lianlianOpened()
{
    if (!m_working)
        return;
    m_working = false;
    emit busyChanged();
    emit boardChanged();
}

void DashboardController::endLianlian()
{
    if (!m_lianlianAction)
        return;
    // Read before the reset. After lianlianOpened() the board has already been told that the
    // button is idle, so a second boardChanged() is needed only when the work ends before that.
    const bool wasWorking = m_working;
    m_lianlianAction.reset();
    m_working = false;
    emit busyChanged();
    if (wasWorking)
        emit boardChanged();
}

// A number is made on first need and then kept, so repeated calls return the same one until
// setTxnSeqno() replaces it.
QString DashboardController::ensureTxnSeqno()
{
    if (m_txnSeqno.isEmpty())
        setTxnSeqno(dashboard_rules::newOpenacctTxnSeqno());
    return m_txnSeqno;
}

void DashboardController::setTxnSeqno(const QString &txn)
{
    if (txn == m_txnSeqno)
        return;
    m_txnSeqno = txn;
    emit txnSeqnoChanged();
}

void DashboardController::forgetMerchant()
{
    m_forgotten = true;
    // Makes a load in flight stop at its next check, while the flag above keeps later loads and
    // agent refreshes from starting.
    ++m_loadGeneration;
}

QCoro::Task<void> DashboardController::load()
{
    if (m_forgotten)
        co_return;
    QPointer<DashboardController> self(this);
    // Marks this load as the newest. If one load holds 5 and another starts, the counter becomes
    // 6, and the first finds 5 != 6 after its wait and leaves without changing anything.
    const int generation = ++m_loadGeneration;
    m_materials.loading = true;
    m_materials.loadFailed = false;
    emit materialsChanged();
    // The pointer is tested first because the counter is a member and cannot be read once the
    // controller is gone.
    const auto current = [&] { return self && generation == m_loadGeneration; };

    auto merchant = m_merchant;
    Json profile;
    QList<UploadFileModel> files;
    // Failures are only noted in the handlers and dealt with below, after the check that this load
    // is still the current one.
    std::exception_ptr unexpected;
    bool failed = false;
    try {
        profile = co_await merchant->getProfile();
        if (!current())
            co_return;
        files = co_await merchant->getFiles();
    } catch (const MerchantServiceException &) {
        failed = true;
    } catch (...) {
        unexpected = std::current_exception();
    }
    // Also drops the error of an overtaken load, so it cannot clear the loading state of the newer
    // one.
    if (!current())
        co_return;
    if (failed || unexpected) {
        m_materials.loading = false;
        // Only a service error counts as a failed load. Anything else just ends the loading state
        // and is thrown on to the awaiting caller.
        m_materials.loadFailed = failed;
        emit materialsChanged();
        if (unexpected)
            std::rethrow_exception(unexpected);
        co_return;
    }

    auto sync = syncRegistrationPasswordsFromProfile(profile);
    co_await std::move(sync);
    // Saving the passwords is a wait too, so the controller may be gone or a newer load begun by
    // now.
    if (!current())
        co_return;
    setMaterialsLoaded(profile, files);
    // Has to follow setMaterialsLoaded(), because the user id it asks with is read from
    // m_materials.
    co_await loadOpenacctSessionAndStatus();
}

void DashboardController::setMaterialsLoaded(const Json &profile, const QList<UploadFileModel> &files)
{
    // Taken before the legal person is replaced, for the comparison at the end. With none loaded
    // before, this is nullopt, so a first phone number counts as a change.
    const std::optional<QString> phoneBefore = m_materials.legalPerson ? m_materials.legalPerson->phone : std::nullopt;
    const Json extensions = json_read::objectOrEmpty(profile, "extensions");
    m_materials.legalPerson = LegalPersonModel::fromJson(json_read::objectOrEmpty(profile, "legal_person"));
    m_materials.company = CompanyModel::fromJson(json_read::objectOrEmpty(profile, "company"));
    m_materials.openacctProfile = unlessEmpty(json_read::objectOrEmpty(extensions, "openacct_profile"));
    m_materials.tiktokProfile = unlessEmpty(json_read::objectOrEmpty(
        json_read::objectOrEmpty(extensions, "tiktok_onboarding_profiles"), "sg_cross_border_company"));
    m_materials.files = commonScope(files);
    m_materials.loading = false;
    m_materials.loadFailed = false;
    emit materialsChanged();
    // The board reads the legal person's phone as the last contact fallback.
    if (m_materials.legalPerson->phone != phoneBefore)
        emit boardChanged();
}

QCoro::Task<void> DashboardController::syncRegistrationPasswordsFromProfile(Json profile)
{
    const Json extensions = json_read::objectOrEmpty(profile, "extensions");
    // Points into the local extensions object, which lives in the coroutine frame and so stays
    // valid across the waits in the loop.
    const Json *passwords = json_read::member(extensions, "registration_passwords");
    if (!passwords || !passwords->is_object())
        co_return;
    for (const char *key : {"lazada", "tiktok", "shopee"}) {
        const Json *value = json_read::member(*passwords, key);
        // A platform the profile does not mention keeps the password already saved on this
        // machine.
        if (!value)
            continue;
        const QString text = platformValueText(value);
        auto save = StorageService::instance().savePlatformRegistrationPassword(QString::fromLatin1(key), text);
        co_await std::move(save);
    }
}

// A quiet refresh: it never sets the loading or failed flags and replaces only the open-account
// profile and the files. Both answers are awaited before either is stored, so an error in the
// second request leaves the old pair intact.
QCoro::Task<void> DashboardController::refreshMaterialsForAgent()
{
    if (m_forgotten)
        co_return;
    QPointer<DashboardController> self(this);
    auto merchant = m_merchant;
    try {
        const Json profile = co_await merchant->getProfile();
        if (!self || m_forgotten)
            co_return;
        const QList<UploadFileModel> files = co_await merchant->getFiles();
        if (!self || m_forgotten)
            co_return;
        m_materials.openacctProfile = unlessEmpty(
            json_read::objectOrEmpty(json_read::objectOrEmpty(profile, "extensions"), "openacct_profile"));
        m_materials.files = commonScope(files);
        emit materialsChanged();
    } catch (const MerchantServiceException &) {
        // The workbench opens with the materials already held.
    }
}

QCoro::Task<void> DashboardController::loadOpenacctSessionAndStatus()
{
    const QString userId = dashboard_rules::_readOpenacctUserId(m_materials, StorageService::instance().getSavedUsername());
    if (userId.isEmpty())
        co_return;
    QPointer<DashboardController> self(this);
    auto service = m_openacct;
    try {
        auto status = service->getSessionStatus(userId);
        const Json session = co_await std::move(status);
        // Kept at once: the transaction the merchant is in does not depend on the later answers.
        const QString txn = json_read::text(session, "txn_seqno");
        // An empty number in the answer leaves the held one alone. The calls after this use only
        // the local service reference, so they need no check of the controller.
        if (self && !txn.isEmpty())
            setTxnSeqno(txn);
        co_await service->getOpenacctStatus();
        co_await service->getOpenacctDetail();
    } catch (const OpenacctServiceException &) {
        // Silent: the sequence number held stays.
    }
}

// Returns nullopt on success and the service's message on failure. The arguments are taken by
// value because they are still needed after the waits, and no member is used after the first wait,
// so no guard is needed. A password of only spaces is trimmed to nothing and clears the entry.
QCoro::Task<std::optional<QString>> DashboardController::saveRegistrationPassword(QString platformKey, QString password)
{
    auto merchant = m_merchant;
    const QString value = password.trimmed();
    try {
        // The record as the backend holds it now, not the copy loaded when the screen opened.
        Json record = co_await merchant->getProfile();
        if (!record.is_object())
            record = Json::object();
        Json extensions = json_read::objectOrEmpty(record, "extensions");
        Json passwords = json_read::objectOrEmpty(extensions, "registration_passwords");
        // A backend that merges updates keeps a key that is merely left out: send it as null.
        if (value.isEmpty())
            passwords[platformKey.toStdString()] = nullptr;
        else
            passwords[platformKey.toStdString()] = value.toStdString();
        // The sections are copies, so changes must be written back from the inside out: passwords
        // into extensions, then extensions into the record.
        extensions["registration_passwords"] = passwords;
        // The whole record goes back: a backend that replaces records would drop every section
        // left out (the open-account profile, anything newer).
        record["extensions"] = extensions;
        auto save = merchant->saveProfileJson(std::move(record));
        co_await std::move(save);
    } catch (const MerchantServiceException &error) {
        co_return error.message();
    }
    // Reached only after the backend accepted the record, so a failed save leaves the local
    // password as it was.
    auto local = StorageService::instance().savePlatformRegistrationPassword(platformKey, value);
    co_await std::move(local);
    co_return std::nullopt;
}

QCoro::Task<void> DashboardController::warmupAgent()
{
    // One attempt at a time, and none after a success or without an agent. A failed attempt leaves
    // m_warmupDone false, so a later call may try again.
    if (m_warmupRunning || m_warmupDone || !m_agent)
        co_return;
    QPointer<DashboardController> self(this);
    QPointer<WorkbenchAgentService> agent(m_agent);
    m_warmupRunning = true;
    emit warmupChanged();
    bool alive = false;
    try {
        auto ensure = agent->ensureAgentAlive();
        alive = co_await std::move(ensure);
    } catch (...) {
        // Silent: the next resume tries again.
        alive = false;
    }
    if (!self)
        co_return;
    // Both flags are set before the signal, so a listener sees the finished result.
    m_warmupRunning = false;
    m_warmupDone = alive;
    emit warmupChanged();
}
