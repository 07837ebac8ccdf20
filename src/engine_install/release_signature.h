#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// yt-dlp's sums are signed with `gpg --detach-sign` by an RSA key. Where no
// gpgv runs (Windows), the program reads that signature itself: one
// OpenPGP v4 signature packet (RFC 4880), of a binary document, by RSA with
// SHA-256 or SHA-512, made by the pinned key. Anything else is refused.
namespace engine_install {

// The binary form of an ASCII-armored OpenPGP block of `kind` ("PUBLIC KEY
// BLOCK", "SIGNATURE"); none when the armor is malformed or its checksum
// does not match.
std::optional<QByteArray> dearmor(const QByteArray &armored, const QByteArray &kind = "PUBLIC KEY BLOCK");

// The public RSA key of a key file (binary packets) whose primary
// fingerprint is `fingerprint` (hex, any case), whatever else it holds.
struct RsaKey
{
    QByteArray modulus; // big-endian, without leading zeros
    QByteArray exponent;
    QByteArray fingerprint; // the primary key's v4 fingerprint, 20 bytes
};
std::optional<RsaKey> rsa_key(const QByteArray &packets, const QByteArray &fingerprint);

// One signature as the packet gives it, checked for form only.
struct SignaturePacket
{
    enum class Digest { Sha256, Sha512 };
    Digest digest = Digest::Sha256;
    QByteArray hashed; // from the version to the end of the hashed subpackets
    QByteArray issuer_fingerprint; // 20 bytes, or empty
    QByteArray issuer_key_id; // 8 bytes, or empty
    qint64 created = 0; // seconds since 1970
    QByteArray digest_prefix; // the digest's first two bytes, as the packet says
    QByteArray value; // the RSA signature, without leading zeros
};
// A detached signature, binary or armored, that holds exactly one packet of
// the form above; else the reason it is refused (for the log, in English).
struct SignatureReading
{
    std::optional<SignaturePacket> packet;
    QString refusal;
};
SignatureReading read_signature(const QByteArray &signature);

// The digest that `packet` signs over `data`: the data, then the hashed
// part of the packet and its trailer.
QByteArray signed_digest(const QByteArray &data, const SignaturePacket &packet);

// What a signature check found: the reason in French when it is refused,
// else when the data was signed (seconds since 1970).
struct SignatureCheck
{
    QString refusal;
    qint64 signed_at = 0;
};

// `signature` of `data` checked against the key of `armored_key` whose
// primary fingerprint is `fingerprint`, by the system's own RSA.
SignatureCheck check_signature(const QByteArray &data, const QByteArray &signature, const QByteArray &armored_key,
                               const QByteArray &fingerprint);

} // namespace engine_install
