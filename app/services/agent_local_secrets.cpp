#include "services/agent_local_secrets.h"

#include "platform/file_sync.h"
#include "utils/aes_gcm.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

std::optional<QByteArray> &cachedDataKey()
{
    static std::optional<QByteArray> key;
    return key;
}

QString secretPath(const QString &name)
{
    return QDir(AgentLocalSecrets::secretFolder()).filePath(name);
}

std::optional<QString> readTrimmed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString value = QString::fromUtf8(file.readAll()).trimmed();
    if (file.error() != QFileDevice::NoError || value.isEmpty())
        return std::nullopt;
    return value;
}

// The value is written to a private temporary file and renamed into place, so a crash mid-write
// never leaves a truncated key behind (a truncated data key would silently become another key).
bool writeOwnerOnly(const QString &path, const QByteArray &content)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return false;
        platform::restrictToOwner(folder, true);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Before any content goes in: the temporary file starts with the usual umask modes.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

QString newSecretText()
{
    return QString::fromLatin1(aes_gcm::randomBytes(32).toHex());
}

} // namespace

QString AgentLocalSecrets::secretFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty())
        home = QDir::currentPath();
    return QDir(home).filePath(QString::fromLatin1(kFolderName));
}

void AgentLocalSecrets::resetDataKeyCache()
{
    cachedDataKey().reset();
}

QCoro::Task<std::optional<QString>> AgentLocalSecrets::_readExisting(QString name)
{
    co_return readTrimmed(secretPath(name));
}

QCoro::Task<QString> AgentLocalSecrets::_readOrCreate(QString name)
{
    const QString path = secretPath(name);
    if (auto existing = readTrimmed(path))
        co_return *existing;
    const QString value = newSecretText();
    if (!writeOwnerOnly(path, value.toLatin1()))
        qWarning().noquote() << "Could not store the agent secret file" << name << "; using a value for this call only";
    co_return value;
}

QCoro::Task<QString> AgentLocalSecrets::authToken()
{
    if (auto existing = co_await _readExisting(QString::fromLatin1(kTokenFileName)))
        co_return *existing;
    co_return co_await _readOrCreate(QString::fromLatin1(kTokenFileName));
}

QCoro::Task<QByteArray> AgentLocalSecrets::dataKey()
{
    if (const auto &cached = cachedDataKey())
        co_return *cached;
    const QString text = co_await _readOrCreate(QString::fromLatin1(kDataKeyFileName));
    QByteArray key = _hexToBytes(text);
    if (key.size() != 32)
        key = aes_gcm::sha256(text.toUtf8());
    cachedDataKey() = key;
    co_return key;
}

QByteArray AgentLocalSecrets::_hexToBytes(const QString &text)
{
    const QString hex = text.trimmed();
    if (hex.size() % 2 != 0)
        return {};
    QByteArray out;
    out.reserve(hex.size() / 2);
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex.at(i));
        const int low = hexDigit(hex.at(i + 1));
        if (high < 0 || low < 0)
            return {};
        out.append(static_cast<char>(high * 16 + low));
    }
    return out;
}
