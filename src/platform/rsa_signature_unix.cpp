/*
 * Checks an RSA signature through OpenSSL's EVP interface. The big-endian modulus and exponent
 * become BIGNUMs, then a parameter list, then a public key; a context on that key, set to PKCS#1
 * v1.5 and the digest's kind, does the check. A step that fails ends in false, and the owning
 * pointers free what was made until then.
 */
#include "platform/rsa_signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace platform {

namespace {

// The freeing function is part of the type, so the pointer stores no deleter, and a null result is
// simply not freed.
template <typename T, void (*Free)(T *)> using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

// The caller owns the result, which is null when OpenSSL cannot allocate it.
BIGNUM *number(const QByteArray &bytes)
{
    return BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()), nullptr);
}

} // namespace

bool rsa_pkcs1_signature_valid(const QByteArray &modulus, const QByteArray &exponent, DigestKind kind,
                               const QByteArray &digest, const QByteArray &signature)
{
    // A signature longer than the modulus would give the padding below a negative length.
    if (modulus.isEmpty() || exponent.isEmpty() || signature.size() > modulus.size())
        return false;
    const Owned<BIGNUM, BN_free> n(number(modulus));
    const Owned<BIGNUM, BN_free> e(number(exponent));
    const Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    if (!n || !e || !build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get())
        || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return false;
    // The builder keeps references to the pushed numbers until this call, so `n` and `e` must
    // still be alive here.
    const Owned<OSSL_PARAM, OSSL_PARAM_free> parameters(OSSL_PARAM_BLD_to_param(build.get()));
    const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> making(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *made = nullptr;
    if (!parameters || !making || EVP_PKEY_fromdata_init(making.get()) <= 0
        || EVP_PKEY_fromdata(making.get(), &made, EVP_PKEY_PUBLIC_KEY, parameters.get()) <= 0)
        return false;
    const Owned<EVP_PKEY, EVP_PKEY_free> key(made);
    const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> check(EVP_PKEY_CTX_new(key.get(), nullptr));
    // Naming the digest's algorithm tells the check which prefix to expect inside the signature;
    // the digest itself is not hashed again.
    if (!check || EVP_PKEY_verify_init(check.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(check.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_CTX_set_signature_md(check.get(), kind == DigestKind::Sha256 ? EVP_sha256() : EVP_sha512()) <= 0)
        return false;
    // OpenPGP drops a signature's leading zeros; RSA's own form has them.
    QByteArray padded(modulus.size() - signature.size(), '\0');
    // With a modulus of 256 bytes, a signature of 254 gets two zero bytes in front.
    padded += signature;
    // Compared with 1 because a negative result, an error, would count as true in a plain test.
    return EVP_PKEY_verify(check.get(), reinterpret_cast<const unsigned char *>(padded.constData()),
                           size_t(padded.size()), reinterpret_cast<const unsigned char *>(digest.constData()),
                           size_t(digest.size()))
        == 1;
}

} // namespace platform
