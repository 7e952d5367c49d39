#pragma once

#include "utils/app_exception.h"
#include "utils/json_read.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class KvStore;

class StorageServiceException : public AppException {
public:
    explicit StorageServiceException(QString message)
        : AppException(QStringLiteral("StorageServiceException"), std::move(message))
    {
    }
};

// The signed-in session: a plain store for harmless values and a secure store (every value
// encrypted under the agent data key) for the merchant token and credentials. When the secure
// store cannot be opened, credentials live for this process only; they never go to the plain store.
class StorageService {
public:
    static constexpr const char *kSessionBoxName = "sessionBox";
    static constexpr const char *kSecureSessionBoxName = "secureSessionBox";

    static StorageService &instance();
    // Replaces the process-wide instance by a fresh, uninitialised one whose stores live in
    // `documentsFolder` (empty: the user's documents folder). For tests.
    static StorageService &resetInstance(const QString &documentsFolder = {});

    // Empty `documentsFolder`: the user's documents folder, looked up at initialize().
    explicit StorageService(QString documentsFolder = {});
    ~StorageService();
    StorageService(const StorageService &) = delete;
    StorageService &operator=(const StorageService &) = delete;

    // Opens both stores, moves values of earlier versions, loads the device code. Throws
    // StorageServiceException when the session store cannot be opened; a secure store that cannot
    // be opened is left absent without an error.
    QCoro::Task<void> initialize();

    // Each write completes once its store has accepted it; store errors throw StorageServiceException.
    QCoro::Task<void> saveLoginSession(QString deviceCode, std::optional<QString> merchantToken, QString password,
                                       bool rememberMe, QString username);
    // Keeps the registration passwords for the merchant's next sign-in; a sign-in by another
    // merchant forgets them (the dashboard copies that merchant's own back from its profile).
    QCoro::Task<void> clearLoginSession();
    QCoro::Task<void> savePlatformRegistrationPassword(QString platform, QString password);

    std::optional<QString> getSelectedDeviceCode() const;
    std::optional<QString> getMerchantToken() const;
    std::optional<QString> getSavedUsername() const;
    std::optional<QString> getSavedPassword() const;
    bool getRememberMe() const;
    std::optional<QString> getPlatformRegistrationPassword(const QString &platform) const;
    std::optional<QString> getLazadaRegistrationPassword() const;

    // The folder holding the store files once initialize() has run.
    QString storeFolder() const { return m_folder; }
    bool hasSessionStore() const { return m_sessionBox != nullptr; }
    bool hasSecureStore() const { return m_secureBox != nullptr; }
    static QString storeFileName(const char *storeName);

    QCoro::Task<void> _openSecureBox();
    QCoro::Task<void> _migrateLegacySensitiveFields();

private:
    void forgetRegistrationPasswords();
    static bool isSensitiveKey(const QString &key);
    std::optional<QString> readSession(const QString &key) const;
    std::optional<QString> readSensitive(const QString &key) const;
    void writeSession(const QString &key, const Json &value);
    void deleteSession(const QString &key);
    void writeSensitive(const QString &key, const QString &value);
    void deleteSensitive(const QString &key);

    QString m_requestedFolder;
    QString m_folder;
    bool m_initialized = false;
    std::optional<QString> m_selectedDeviceCode;
    std::unique_ptr<KvStore> m_sessionBox;
    std::unique_ptr<KvStore> m_secureBox;
    // Sensitive values of this run while the secure store is absent.
    QHash<QString, QString> m_memorySecrets;
};
