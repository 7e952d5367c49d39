#include "services/storage_service.h"

#include "services/agent_local_secrets.h"
#include "utils/kv_store.h"
#include "utils/startup_log.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <exception>

namespace {

const QString kDeviceCodeKey = QStringLiteral("apiBaseUrl");
const QString kRememberMeKey = QStringLiteral("rememberMe");
const QString kMerchantTokenKey = QStringLiteral("merchantToken");
const QString kUsernameKey = QStringLiteral("username");
const QString kPasswordKey = QStringLiteral("password");
const QString kRegistrationPasswordSuffix = QStringLiteral("RegistrationPassword");
// Whose registration passwords the store holds: they never pass from one merchant to the next.
const QString kRegistrationOwnerKey = QStringLiteral("registrationPasswordOwner");
const char *const kRegistrationPlatforms[] = {"lazada", "tiktok", "shopee"};

std::unique_ptr<StorageService> &instanceHolder()
{
    static std::unique_ptr<StorageService> holder;
    return holder;
}

QString registrationKey(const QString &platform)
{
    return platform.trimmed().toLower() + kRegistrationPasswordSuffix;
}

std::optional<QString> textForm(const std::optional<Json> &value)
{
    if (!value)
        return std::nullopt;
    return json_read::textOf(*value);
}

} // namespace

StorageService &StorageService::instance()
{
    auto &holder = instanceHolder();
    if (!holder)
        holder = std::make_unique<StorageService>();
    return *holder;
}

StorageService &StorageService::resetInstance(const QString &documentsFolder)
{
    auto &holder = instanceHolder();
    holder = std::make_unique<StorageService>(documentsFolder);
    return *holder;
}

StorageService::StorageService(QString documentsFolder) : m_requestedFolder(std::move(documentsFolder)) {}

StorageService::~StorageService() = default;

QString StorageService::storeFileName(const char *storeName)
{
#ifdef Q_OS_WIN
    // Under wine the documents folder is the Linux home's, where the Linux build keeps stores
    // sealed with its own key: same names would leave the secure store unopenable for good.
    return QString::fromLatin1(storeName) + QStringLiteral(".windows.sqlite");
#else
    return QString::fromLatin1(storeName) + QStringLiteral(".sqlite");
#endif
}

bool StorageService::isSensitiveKey(const QString &key)
{
    return key == kMerchantTokenKey || key == kUsernameKey || key == kPasswordKey
        || key.endsWith(kRegistrationPasswordSuffix) || key == kRegistrationOwnerKey;
}

QCoro::Task<void> StorageService::initialize()
{
    m_sessionBox.reset();
    m_secureBox.reset();
    m_memorySecrets.clear();
    m_selectedDeviceCode.reset();
    m_initialized = false;

    m_folder = m_requestedFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                           : m_requestedFolder;
    QDir().mkpath(m_folder);
    try {
        m_sessionBox = KvStore::open(QDir(m_folder).filePath(storeFileName(kSessionBoxName)));
    } catch (const KvStoreException &e) {
        // From here on the service runs without stores: reads are empty, credentials stay in memory.
        m_initialized = true;
        throw StorageServiceException(e.message());
    }
    co_await _openSecureBox();
    m_initialized = true;
    std::exception_ptr migrationFailure;
    try {
        co_await _migrateLegacySensitiveFields();
    } catch (...) {
        migrationFailure = std::current_exception();
    }
    // The device code does not depend on the move; the failure is still reported afterwards.
    m_selectedDeviceCode = readSession(kDeviceCodeKey);
    if (migrationFailure)
        std::rethrow_exception(migrationFailure);
}

QCoro::Task<void> StorageService::_openSecureBox()
{
    m_secureBox.reset();
    QString failure;
    try {
        const QByteArray key = co_await AgentLocalSecrets::dataKey();
        m_secureBox = KvStore::open(QDir(m_folder).filePath(storeFileName(kSecureSessionBoxName)), key);
    } catch (const AppException &e) {
        failure = e.toString();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        // Not an error for the caller: the app works on with credentials for this run only.
        qWarning().noquote() << "Secure session store unavailable:" << failure;
        startup_log::post(QStringLiteral("StorageService._openSecureBox"),
                          QStringLiteral("secure store unavailable, credentials kept for this run only: ") + failure);
    }
}

QCoro::Task<void> StorageService::_migrateLegacySensitiveFields()
{
    if (!m_sessionBox || !m_secureBox)
        co_return;
    try {
        for (const QString &key : {kMerchantTokenKey, kUsernameKey, kPasswordKey}) {
            if (!m_sessionBox->contains(key))
                continue;
            // Written to the secure store before the plain copy goes, so a crash between the two
            // steps only leaves a duplicate that the next start drops.
            const std::optional<QString> value = textForm(m_sessionBox->get(key));
            if (value && !m_secureBox->contains(key))
                m_secureBox->put(key, value->toStdString());
            m_sessionBox->remove(key);
        }
    } catch (const KvStoreException &e) {
        throw StorageServiceException(e.message());
    }
}

std::optional<QString> StorageService::readSession(const QString &key) const
{
    if (!m_sessionBox)
        return std::nullopt;
    try {
        return textForm(m_sessionBox->get(key));
    } catch (const KvStoreException &e) {
        qWarning().noquote() << "Unreadable session value" << key << ':' << e.message();
        return std::nullopt;
    }
}

std::optional<QString> StorageService::readSensitive(const QString &key) const
{
    if (m_secureBox) {
        try {
            return textForm(m_secureBox->get(key));
        } catch (const KvStoreException &e) {
            qWarning().noquote() << "Unreadable secure value" << key << ':' << e.message();
            return std::nullopt;
        }
    }
    const auto held = m_memorySecrets.constFind(key);
    if (held != m_memorySecrets.cend())
        return *held;
    // Earlier versions kept some of these in the plain store.
    return readSession(key);
}

void StorageService::writeSession(const QString &key, const Json &value)
{
    Q_ASSERT(!isSensitiveKey(key));
    if (!m_sessionBox)
        return;
    try {
        m_sessionBox->put(key, value);
    } catch (const KvStoreException &e) {
        throw StorageServiceException(e.message());
    }
}

void StorageService::deleteSession(const QString &key)
{
    if (!m_sessionBox)
        return;
    try {
        m_sessionBox->remove(key);
    } catch (const KvStoreException &e) {
        throw StorageServiceException(e.message());
    }
}

void StorageService::writeSensitive(const QString &key, const QString &value)
{
    if (!m_secureBox) {
        m_memorySecrets.insert(key, value);
        return;
    }
    try {
        m_secureBox->put(key, value.toStdString());
    } catch (const KvStoreException &e) {
        throw StorageServiceException(e.message());
    }
}

void StorageService::deleteSensitive(const QString &key)
{
    if (!m_secureBox) {
        m_memorySecrets.remove(key);
        deleteSession(key);
        return;
    }
    try {
        m_secureBox->remove(key);
    } catch (const KvStoreException &e) {
        throw StorageServiceException(e.message());
    }
}

QCoro::Task<void> StorageService::saveLoginSession(QString deviceCode, std::optional<QString> merchantToken,
                                                   QString password, bool rememberMe, QString username)
{
    if (!m_initialized)
        co_return;
    const QString code = deviceCode.trimmed();
    if (code.isEmpty()) {
        m_selectedDeviceCode.reset();
        deleteSession(kDeviceCodeKey);
    } else {
        m_selectedDeviceCode = code;
        writeSession(kDeviceCodeKey, code.toStdString());
    }
    writeSession(kRememberMeKey, rememberMe);
    const QString owner = username.trimmed();
    if (readSensitive(kRegistrationOwnerKey).value_or(QString()) != owner) {
        forgetRegistrationPasswords();
        if (!owner.isEmpty())
            writeSensitive(kRegistrationOwnerKey, owner);
    }
    const QString token = merchantToken.value_or(QString()).trimmed();
    if (!token.isEmpty())
        writeSensitive(kMerchantTokenKey, token);
    else
        deleteSensitive(kMerchantTokenKey);
    if (rememberMe) {
        writeSensitive(kUsernameKey, username);
        writeSensitive(kPasswordKey, password);
    } else {
        deleteSensitive(kUsernameKey);
        deleteSensitive(kPasswordKey);
    }
}

QCoro::Task<void> StorageService::clearLoginSession()
{
    m_selectedDeviceCode.reset();
    if (!m_initialized)
        co_return;
    deleteSensitive(kUsernameKey);
    deleteSensitive(kPasswordKey);
    deleteSensitive(kMerchantTokenKey);
    deleteSession(kRememberMeKey);
    deleteSession(kDeviceCodeKey);
}

void StorageService::forgetRegistrationPasswords()
{
    for (const char *platform : kRegistrationPlatforms)
        deleteSensitive(registrationKey(QString::fromLatin1(platform)));
    deleteSensitive(kRegistrationOwnerKey);
}

QCoro::Task<void> StorageService::savePlatformRegistrationPassword(QString platform, QString password)
{
    if (!m_initialized)
        co_return;
    const QString key = registrationKey(platform);
    const QString value = password.trimmed();
    if (value.isEmpty())
        deleteSensitive(key);
    else
        writeSensitive(key, value);
}

std::optional<QString> StorageService::getSelectedDeviceCode() const
{
    if (m_selectedDeviceCode)
        return m_selectedDeviceCode;
    return readSession(kDeviceCodeKey);
}

std::optional<QString> StorageService::getMerchantToken() const
{
    return readSensitive(kMerchantTokenKey);
}

std::optional<QString> StorageService::getSavedUsername() const
{
    return readSensitive(kUsernameKey);
}

std::optional<QString> StorageService::getSavedPassword() const
{
    return readSensitive(kPasswordKey);
}

bool StorageService::getRememberMe() const
{
    if (!m_sessionBox)
        return true;
    std::optional<Json> value;
    try {
        value = m_sessionBox->get(kRememberMeKey);
    } catch (const KvStoreException &e) {
        qWarning().noquote() << "Unreadable session value rememberMe:" << e.message();
    }
    if (!value)
        return true;
    if (value->is_boolean())
        return value->get<bool>();
    return json_read::textOf(*value) != QStringLiteral("false");
}

std::optional<QString> StorageService::getPlatformRegistrationPassword(const QString &platform) const
{
    return readSensitive(registrationKey(platform));
}

std::optional<QString> StorageService::getLazadaRegistrationPassword() const
{
    return readSensitive(QStringLiteral("lazada") + kRegistrationPasswordSuffix);
}
