#include "services/agent_data_crypto.h"

#include "services/agent_local_secrets.h"
#include "utils/aes_gcm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// Earlier versions derived their key from this phrase; kept only so their files stay readable.
const char kDefaultLegacyPassPhrase[] = "Zephyr-Quill.Marten9Basalt.Kq7wu3x";

std::optional<QString> &legacyPassPhraseOverride()
{
    static std::optional<QString> value;
    return value;
}

QString prefix()
{
    return QString::fromLatin1(AgentDataCrypto::kPrefix);
}

QString decodeStrictUtf8(const QByteArray &bytes, const QString &what)
{
    // A leading byte-order mark is content here, not a marker to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                      | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AgentDataCryptoException(what + QStringLiteral(" is not valid UTF-8"));
    return text;
}

} // namespace

QString AgentDataCrypto::legacyPassPhrase()
{
    if (const auto &set = legacyPassPhraseOverride(); set && !set->isEmpty())
        return *set;
    const QString fromEnvironment = qEnvironmentVariable(kLegacyPassPhraseEnv);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QString::fromLatin1(kDefaultLegacyPassPhrase);
}

void AgentDataCrypto::setLegacyPassPhrase(std::optional<QString> passPhrase)
{
    legacyPassPhraseOverride() = std::move(passPhrase);
}

QByteArray AgentDataCrypto::legacyKey()
{
    return aes_gcm::sha256(legacyPassPhrase().toUtf8());
}

QString AgentDataCrypto::sealEnvelope(const QByteArray &key, const QByteArray &plaintext)
{
    return prefix() + QString::fromLatin1(aes_gcm::seal(key, plaintext).toBase64());
}

QString AgentDataCrypto::openEnvelope(const QString &text, const QByteArray &key)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(prefix()))
        return trimmed;
    const QByteArray body = QStringView(trimmed).mid(prefix().size()).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    // Non-Latin-1 characters would have become '?', which the strict decoder rejects.
    if (!decoded)
        throw AgentDataCryptoException(QStringLiteral("envelope body is not valid Base64"));
    const QByteArray sealed = *decoded;
    if (sealed.size() < aes_gcm::kNonceSize + aes_gcm::kTagSize)
        throw AgentDataCryptoException(QStringLiteral("envelope body is too short"));
    auto plain = aes_gcm::open(key, sealed);
    if (!plain)
        plain = aes_gcm::open(legacyKey(), sealed);
    if (!plain)
        throw AgentDataCryptoException(QStringLiteral("envelope does not decrypt under the data key or the legacy key"));
    return decodeStrictUtf8(*plain, QStringLiteral("decrypted data"));
}

QCoro::Task<QString> AgentDataCrypto::encryptFromUtf8(QString text)
{
    const QByteArray key = co_await AgentLocalSecrets::dataKey();
    co_return sealEnvelope(key, text.toUtf8());
}

QCoro::Task<QString> AgentDataCrypto::decryptToUtf8(QString text)
{
    if (!text.trimmed().startsWith(prefix()))
        co_return text.trimmed();
    const QByteArray key = co_await AgentLocalSecrets::dataKey();
    co_return openEnvelope(text, key);
}

QCoro::Task<void> AgentDataCrypto::writeEncryptedJsonMap(QString file, Json map)
{
    const QString envelope = co_await encryptFromUtf8(QString::fromStdString(map.dump(2)));
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw AgentDataCryptoException(QStringLiteral("cannot create the folder of ") + file);
    // Replaced as a whole, so the agent never reads half a file.
    QSaveFile out(file);
    const QByteArray content = envelope.toLatin1() + '\n';
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit())
        throw AgentDataCryptoException(QStringLiteral("cannot write ") + file + QStringLiteral(": ")
                                       + out.errorString());
}

QCoro::Task<std::optional<Json>> AgentDataCrypto::readEncryptedJsonMap(QString file)
{
    QFile in(file);
    if (!in.exists())
        co_return std::nullopt;
    if (!in.open(QIODevice::ReadOnly))
        throw AgentDataCryptoException(QStringLiteral("cannot read ") + file + QStringLiteral(": ") + in.errorString());
    const QByteArray raw = in.readAll();
    in.close();
    // Plain JSON files are read as they are, so they must not be mangled by a lossy decode.
    const QString content = decodeStrictUtf8(raw, file).trimmed();
    if (content.isEmpty())
        co_return std::nullopt;
    const QString plain = co_await decryptToUtf8(content);
    Json value;
    try {
        value = Json::parse(plain.toStdString());
    } catch (const Json::exception &) {
        // The parser's message quotes the text it choked on, which may be merchant data.
        throw AgentDataCryptoException(file + QStringLiteral(" does not hold valid JSON"));
    }
    if (!value.is_object())
        co_return std::nullopt;
    co_return value;
}
