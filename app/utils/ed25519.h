#pragma once

#include <QByteArray>

// Ed25519 signatures (OpenSSL). Keys and signatures are raw bytes: 32 and 64.
namespace ed25519 {

bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace ed25519
