// The OpenSSL functions the app calls, opened with the crypto library on first use
// (lazy_library.h). Without the library each fails the way its callers already check for: no
// context, no random bytes, no verified signature.
#include "module/lazy_library.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

#define VELTARO_CRYPTO_FUNCTIONS(X)                                                                                    \
    X(CRYPTO_memcmp)                                                                                                   \
    X(EVP_CIPHER_CTX_ctrl)                                                                                             \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_DecryptFinal_ex)                                                                                             \
    X(EVP_DecryptInit_ex)                                                                                              \
    X(EVP_DecryptUpdate)                                                                                               \
    X(EVP_DigestVerify)                                                                                                \
    X(EVP_DigestVerifyInit)                                                                                            \
    X(EVP_EncryptFinal_ex)                                                                                             \
    X(EVP_EncryptInit_ex)                                                                                              \
    X(EVP_EncryptUpdate)                                                                                               \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_PKEY_free)                                                                                                   \
    X(EVP_PKEY_new_raw_public_key)                                                                                     \
    X(EVP_aes_256_gcm)                                                                                                 \
    X(EVP_sha256)                                                                                                      \
    X(HMAC)                                                                                                            \
    X(RAND_bytes)

VELTARO_LAZY_LIBRARY(VELTARO_CRYPTO_FUNCTIONS, VELTARO_CRYPTO_LIBRARY_FILE)

bool available() { return library().open(); }

} // namespace

extern "C" {

int CRYPTO_memcmp(const void *a, const void *b, size_t length)
{
    if (available())
        return VELTARO_REAL(CRYPTO_memcmp)(a, b, length);
    // Still in constant time: the callers compare secrets.
    const auto *x = static_cast<const volatile unsigned char *>(a);
    const auto *y = static_cast<const volatile unsigned char *>(b);
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= x[i] ^ y[i];
    return difference;
}

int RAND_bytes(unsigned char *buffer, int count)
{
    return available() ? VELTARO_REAL(RAND_bytes)(buffer, count) : 0;
}

EVP_CIPHER_CTX *EVP_CIPHER_CTX_new(void) { return available() ? VELTARO_REAL(EVP_CIPHER_CTX_new)() : nullptr; }

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *context)
{
    if (available())
        VELTARO_REAL(EVP_CIPHER_CTX_free)(context);
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX *context, int type, int argument, void *pointer)
{
    return available() ? VELTARO_REAL(EVP_CIPHER_CTX_ctrl)(context, type, argument, pointer) : 0;
}

const EVP_CIPHER *EVP_aes_256_gcm(void) { return available() ? VELTARO_REAL(EVP_aes_256_gcm)() : nullptr; }

const EVP_MD *EVP_sha256(void) { return available() ? VELTARO_REAL(EVP_sha256)() : nullptr; }

int EVP_EncryptInit_ex(EVP_CIPHER_CTX *context, const EVP_CIPHER *cipher, ENGINE *engine, const unsigned char *key,
                       const unsigned char *iv)
{
    return available() ? VELTARO_REAL(EVP_EncryptInit_ex)(context, cipher, engine, key, iv) : 0;
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX *context, unsigned char *out, int *outLength, const unsigned char *in,
                      int inLength)
{
    return available() ? VELTARO_REAL(EVP_EncryptUpdate)(context, out, outLength, in, inLength) : 0;
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX *context, unsigned char *out, int *outLength)
{
    return available() ? VELTARO_REAL(EVP_EncryptFinal_ex)(context, out, outLength) : 0;
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX *context, const EVP_CIPHER *cipher, ENGINE *engine, const unsigned char *key,
                       const unsigned char *iv)
{
    return available() ? VELTARO_REAL(EVP_DecryptInit_ex)(context, cipher, engine, key, iv) : 0;
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX *context, unsigned char *out, int *outLength, const unsigned char *in,
                      int inLength)
{
    return available() ? VELTARO_REAL(EVP_DecryptUpdate)(context, out, outLength, in, inLength) : 0;
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX *context, unsigned char *out, int *outLength)
{
    return available() ? VELTARO_REAL(EVP_DecryptFinal_ex)(context, out, outLength) : 0;
}

EVP_MD_CTX *EVP_MD_CTX_new(void) { return available() ? VELTARO_REAL(EVP_MD_CTX_new)() : nullptr; }

void EVP_MD_CTX_free(EVP_MD_CTX *context)
{
    if (available())
        VELTARO_REAL(EVP_MD_CTX_free)(context);
}

EVP_PKEY *EVP_PKEY_new_raw_public_key(int type, ENGINE *engine, const unsigned char *key, size_t length)
{
    return available() ? VELTARO_REAL(EVP_PKEY_new_raw_public_key)(type, engine, key, length) : nullptr;
}

void EVP_PKEY_free(EVP_PKEY *key)
{
    if (available())
        VELTARO_REAL(EVP_PKEY_free)(key);
}

int EVP_DigestVerifyInit(EVP_MD_CTX *context, EVP_PKEY_CTX **keyContext, const EVP_MD *digest, ENGINE *engine,
                         EVP_PKEY *key)
{
    return available() ? VELTARO_REAL(EVP_DigestVerifyInit)(context, keyContext, digest, engine, key) : 0;
}

int EVP_DigestVerify(EVP_MD_CTX *context, const unsigned char *signature, size_t signatureLength,
                     const unsigned char *data, size_t dataLength)
{
    return available() ? VELTARO_REAL(EVP_DigestVerify)(context, signature, signatureLength, data, dataLength) : 0;
}

unsigned char *HMAC(const EVP_MD *digest, const void *key, int keyLength, const unsigned char *data,
                    size_t dataLength, unsigned char *out, unsigned int *outLength)
{
    return available() ? VELTARO_REAL(HMAC)(digest, key, keyLength, data, dataLength, out, outLength) : nullptr;
}

} // extern "C"
