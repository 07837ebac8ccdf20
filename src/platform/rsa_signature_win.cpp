/*
 * Checks an RSA signature through Windows CNG. The key's numbers are laid out in one block of
 * memory, a header followed by exponent and modulus, which is imported as a public key; the
 * signature, padded to the modulus's length, is then verified against the digest. A call that
 * fails ends in false, and the two handles are released by scope.
 */
#include "platform/rsa_signature.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <memory>

namespace platform {

bool rsa_pkcs1_signature_valid(const QByteArray &modulus, const QByteArray &exponent, DigestKind kind,
                               const QByteArray &digest, const QByteArray &signature)
{
    // The bit count reads the modulus's first byte, and the padding's length is a subtraction: an
    // empty modulus or a longer signature must stop here.
    if (modulus.isEmpty() || exponent.isEmpty() || signature.size() > modulus.size())
        return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0)))
        return false;
    // Declared before the key's holder, so destroyed after it: the key goes first, then its
    // provider.
    const std::unique_ptr<void, void (*)(void *)> algorithm_end(
        algorithm, [](void *handle) { BCryptCloseAlgorithmProvider(handle, 0); });

    // BCRYPT_RSAKEY_BLOB, then the exponent and the modulus, big-endian.
    int bits = modulus.size() * 8;
    // One bit less for each zero bit before the first set one: 256 bytes that begin with 0x80 make
    // 2048 bits, and with 0x01, 2041.
    for (unsigned char top = quint8(modulus.at(0)); bits > 0 && !(top & 0x80); top <<= 1)
        --bits;
    BCRYPT_RSAKEY_BLOB header{};
    header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
    header.BitLength = ULONG(bits);
    header.cbPublicExp = ULONG(exponent.size());
    header.cbModulus = ULONG(modulus.size());
    QByteArray blob(reinterpret_cast<const char *>(&header), sizeof header);
    // The exponent must come before the modulus: the import finds both by the lengths in the
    // header.
    blob += exponent;
    blob += modulus;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key,
                                            reinterpret_cast<PUCHAR>(blob.data()), ULONG(blob.size()), 0)))
        return false;
    const std::unique_ptr<void, void (*)(void *)> key_end(key, [](void *handle) { BCryptDestroyKey(handle); });

    // OpenPGP drops a signature's leading zeros; CNG wants it as long as the modulus.
    QByteArray padded(modulus.size() - signature.size(), '\0');
    padded += signature;
    // CNG's parameter is a pointer to writable bytes; the copy gives one without casting away the
    // caller's const.
    QByteArray digest_copy = digest;
    BCRYPT_PKCS1_PADDING_INFO padding{kind == DigestKind::Sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA512_ALGORITHM};
    return BCRYPT_SUCCESS(BCryptVerifySignature(key, &padding, reinterpret_cast<PUCHAR>(digest_copy.data()),
                                                ULONG(digest_copy.size()), reinterpret_cast<PUCHAR>(padded.data()),
                                                ULONG(padded.size()), BCRYPT_PAD_PKCS1));
}

} // namespace platform
