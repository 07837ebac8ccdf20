// What a release server hands back as a signature, and what a key file may
// hold, however broken: nothing may crash, and a packet read is one of the
// form the check takes.
#include "engine_install/release_signature.h"

#include <QCryptographicHash>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const engine_install::SignatureReading reading = engine_install::read_signature(bytes);
    if (reading.packet) {
        const engine_install::SignaturePacket &packet = *reading.packet;
        if (!reading.refusal.isEmpty() || packet.hashed.size() < 6 || packet.hashed.at(0) != 4 || packet.value.isEmpty()
            || packet.value.at(0) == 0 || packet.digest_prefix.size() != 2)
            std::abort();
        engine_install::signed_digest(bytes, packet);
    } else if (reading.refusal.isEmpty()) {
        std::abort();
    }
    // The same bytes as a key file's packets, by a fingerprint they may hold.
    const QByteArray fingerprint = bytes.left(20).toHex();
    if (const std::optional<engine_install::RsaKey> key
        = engine_install::rsa_key(bytes, fingerprint.leftJustified(40, '0')))
        if (key->modulus.size() < 256 || key->exponent.isEmpty() || key->fingerprint.size() != 20)
            std::abort();
    // The bytes as the body of a key packet, named by its own fingerprint,
    // so that the key's fields are read.
    if (bytes.size() <= 0xFFFF) {
        QByteArray packet(3, '\0');
        packet[0] = char(0x99);
        packet[1] = char(bytes.size() >> 8);
        packet[2] = char(bytes.size() & 0xFF);
        packet += bytes;
        const QByteArray own = QCryptographicHash::hash(packet, QCryptographicHash::Sha1).toHex();
        if (const std::optional<engine_install::RsaKey> key = engine_install::rsa_key(packet, own))
            if (key->modulus.size() < 256 || key->exponent.isEmpty() || quint8(key->modulus.at(0)) == 0)
                std::abort();
    }
    if (const std::optional<QByteArray> armored = engine_install::dearmor(bytes, "SIGNATURE"))
        if (armored->isEmpty())
            std::abort();
    return 0;
}
