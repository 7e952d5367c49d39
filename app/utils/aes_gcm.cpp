/*
 * Encrypts and decrypts byte arrays with AES-256-GCM through OpenSSL's EVP interface, and offers
 * random bytes and SHA-256 beside it. seal draws a nonce from randomBytes and packs everything
 * decryption needs, except the key and the associated data, into one array, which open takes apart
 * by the same fixed sizes. Failures surface differently: seal throws, while open returns nullopt
 * for input it rejects, though newContext can throw out of either.
 */
#include "utils/aes_gcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QCryptographicHash>

#include <memory>
#include <stdexcept>

namespace aes_gcm {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error("AES-GCM: out of memory");
    return ctx;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// The non-const data() detaches a shared QByteArray first, so writing through this pointer never
// changes another copy.
unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        throw std::runtime_error("no secure random source available");
    return out;
}

void warmUp()
{
    try {
        const QByteArray key(kKeySize, '\0');
        // The result is dropped: the round trip is run for its side effects, and it takes the
        // encrypting and the decrypting path alike.
        open(key, seal(key, QByteArrayLiteral("warm-up")));
    } catch (const std::exception &) {
        // The real call reports it.
    }
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray seal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &associatedData)
{
    if (key.size() != kKeySize)
        throw std::runtime_error("AES-GCM: the key must be 32 bytes");
    const QByteArray nonce = randomBytes(kNonceSize);
    CipherContext ctx = newContext();
    // A 7-byte plaintext gives 12 + 7 + 16 = 35 bytes. GCM does not pad, so the ciphertext is as
    // long as the plaintext.
    QByteArray out(kNonceSize + plaintext.size() + kTagSize, Qt::Uninitialized);
    unsigned char *cipher = bytes(out) + kNonceSize;
    int length = 0;
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    // A null output pointer tells EVP that these bytes are authenticated but not encrypted. They
    // are not stored in the result, so the caller must pass the same ones to open.
    if (ok && !associatedData.isEmpty())
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData), associatedData.size()) == 1;
    int written = 0;
    if (ok && !plaintext.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx.get(), cipher, &length, bytes(plaintext), plaintext.size()) == 1;
        written = length;
    }
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + written, &length) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plaintext.size()) == 1;
    if (!ok)
        throw std::runtime_error("AES-GCM: encryption failed");
    std::copy(nonce.cbegin(), nonce.cend(), out.begin());
    return out;
}

std::optional<QByteArray> open(const QByteArray &key, const QByteArray &sealed, const QByteArray &associatedData)
{
    if (key.size() != kKeySize || sealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    // Cannot go negative after the size check above; 28 sealed bytes mean an empty plaintext.
    const int cipherSize = sealed.size() - kNonceSize - kTagSize;
    const unsigned char *nonce = bytes(sealed);
    const unsigned char *cipher = nonce + kNonceSize;
    QByteArray tag = sealed.right(kTagSize);
    CipherContext ctx = newContext();
    QByteArray plain(cipherSize, Qt::Uninitialized);
    int length = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) == 1;
    if (ok && !associatedData.isEmpty())
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData), associatedData.size()) == 1;
    int written = 0;
    if (ok && cipherSize > 0) {
        ok = EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, cipher, cipherSize) == 1;
        written = length;
    }
    // The tag must be set before the final call, which compares it. Until that succeeds the
    // decrypted bytes are unverified, so a failure drops them all.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) == 1
        && EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &length) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

} // namespace aes_gcm
