#pragma once

#include <QByteArray>

#include <optional>

// AES-256-GCM with a 12-byte nonce and a 16-byte tag, sealed as nonce | ciphertext | tag.
namespace aes_gcm {

inline constexpr int kKeySize = 32;
inline constexpr int kNonceSize = 12;
inline constexpr int kTagSize = 16;

// Encrypts under a fresh random nonce. Throws std::runtime_error when the key is not 32 bytes
// or the system has no usable random source.
QByteArray seal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &associatedData = {});
// The plaintext, or none when the key, the data or the tag do not fit.
std::optional<QByteArray> open(const QByteArray &key, const QByteArray &sealed,
                               const QByteArray &associatedData = {});

// Cryptographically secure random bytes; throws std::runtime_error when none can be had.
QByteArray randomBytes(int count);
QByteArray sha256(const QByteArray &data);

// Runs the library's one-time set-up (configuration, cipher lookup, random generator) so the
// first real seal or open does not pay for it. Safe on any thread; never throws.
void warmUp();

} // namespace aes_gcm
