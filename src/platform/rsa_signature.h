#pragma once

#include <QByteArray>

// An RSA signature checked by the system's own cryptography: CNG on
// Windows, where no gpgv runs; libcrypto elsewhere.
namespace platform {

enum class DigestKind { Sha256, Sha512 };

// Whether `signature` is the PKCS#1 v1.5 signature of `digest` (a digest of
// `kind`, already made) by the RSA key of `modulus` and `exponent`, all
// unsigned big-endian numbers.
bool rsa_pkcs1_signature_valid(const QByteArray &modulus, const QByteArray &exponent, DigestKind kind,
                               const QByteArray &digest, const QByteArray &signature);

} // namespace platform
