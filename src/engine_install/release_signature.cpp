/*
 * Verifies a detached OpenPGP signature made with an RSA key, reading the armor and the packets
 * itself and leaving the RSA arithmetic to the platform. A check removes the key's armor, picks
 * the key whose fingerprint is expected, parses the signature, rebuilds the digest that was signed
 * and compares the two through RSA. Parsing goes through one bounded reader, and malformed input
 * ends in an empty result or a refusal text. No state outlives a call.
 */
#include "engine_install/release_signature.h"

#include "platform/rsa_signature.h"

#include <QCryptographicHash>
#include <QList>

namespace engine_install {
namespace {

// RFC 4880's CRC-24 of the armor's checksum line.
quint32 crc24(const QByteArray &data)
{
    quint32 crc = 0xB704CEu;
    for (const char byte : data) {
        // The byte enters at the top of the 24 bits. It goes through quint8 first because char may
        // be signed, and a byte from 0x80 up would otherwise spread ones over the higher bits.
        crc ^= quint32(quint8(byte)) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            // Bit 24 is the one just shifted out. The polynomial has that bit set too, so the XOR
            // clears it and the value is back within 24 bits.
            if (crc & 0x1000000u)
                crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

// Bytes read in order, every read checked against the end.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}

    bool at_end() const { return m_at == m_bytes.size(); }
    qsizetype left() const { return m_bytes.size() - m_at; }
    qsizetype position() const { return m_at; }

    // Like number() and bytes(), leaves both the position and `*out` untouched when too few bytes
    // remain.
    bool byte(quint8 *out)
    {
        if (left() < 1)
            return false;
        *out = quint8(m_bytes.at(m_at++));
        return true;
    }
    // Most significant byte first: 0x01 0x00 read with size 2 gives 256. `size` is at most 4, what
    // a quint32 holds.
    bool number(int size, quint32 *out)
    {
        if (left() < size)
            return false;
        quint32 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(m_bytes.at(m_at++));
        *out = value;
        return true;
    }
    bool bytes(qsizetype size, QByteArray *out)
    {
        if (size < 0 || left() < size)
            return false;
        *out = m_bytes.mid(m_at, size);
        m_at += size;
        return true;
    }
    // A multiprecision integer: its length in bits, then its bytes, with no
    // leading zero byte.
    bool mpi(QByteArray *out)
    {
        quint32 bits = 0;
        // 17 bits take (17 + 7) / 8 = 3 bytes. Zero bits are refused: `bits - 1` would wrap
        // around, and there would be no first byte to look at below.
        if (!number(2, &bits) || bits == 0 || !bytes((qsizetype(bits) + 7) / 8, out))
            return false;
        // The declared length must match the first byte exactly. For 17 bits top_bits is 1, so
        // that byte must be 1; for 2048 bits it is 8, so its highest bit must be set. One number
        // thus has one accepted encoding.
        const int top_bits = int((bits - 1) % 8) + 1;
        return quint8(out->at(0)) >> top_bits == 0 && quint8(out->at(0)) >> (top_bits - 1) == 1;
    }

private:
    // A reference, not a copy: the bytes must outlive the reader, so it must not be built on a
    // temporary.
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
};

struct Packet
{
    int tag = 0;
    QByteArray body;
};

// The next packet, old or new format; none for what no signature or key
// needs (a partial or indeterminate length) or what runs past the end.
std::optional<Packet> next_packet(Reader &reader)
{
    quint8 first = 0;
    // Bit 7 is set in every packet header; bit 6 tells the new format from the old.
    if (!reader.byte(&first) || !(first & 0x80))
        return std::nullopt;
    Packet packet;
    quint32 length = 0;
    if (first & 0x40) {
        packet.tag = first & 0x3F;
        quint8 octet = 0;
        if (!reader.byte(&octet))
            return std::nullopt;
        if (octet < 192) {
            length = octet;
        } else if (octet < 224) {
            quint8 second = 0;
            if (!reader.byte(&second))
                return std::nullopt;
            // Two octets carry on where one stops: 192 then 0 gives 192, and 193 then 10 gives 256
            // + 10 + 192 = 458. Octets 224 to 254 announce partial lengths and fall to the refusal
            // below.
            length = ((quint32(octet) - 192) << 8) + second + 192;
        } else if (octet == 255) {
            if (!reader.number(4, &length))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    } else {
        // The old format keeps the tag in bits 5 to 2 and the size of the length in the low two:
        // 0x89 is tag 2 with a length of 1 << 1 = 2 octets. Type 3 has no length at all.
        packet.tag = (first >> 2) & 0x0F;
        const int type = first & 3;
        if (type == 3 || !reader.number(1 << type, &length))
            return std::nullopt;
    }
    // Compared in 64 bits before the cast, since a length of up to 32 bits may not fit qsizetype
    // on a 32-bit platform.
    if (qint64(length) > reader.left() || !reader.bytes(qsizetype(length), &packet.body))
        return std::nullopt;
    return packet;
}

// OpenPGP's numbers for the packets, algorithms, hashes and subpackets this reader handles.
constexpr int tag_signature = 2;
constexpr int tag_public_key = 6;
constexpr quint8 rsa_sign_and_encrypt = 1;
constexpr quint8 rsa_sign_only = 3;
constexpr quint8 binary_document = 0x00;
constexpr quint8 hash_sha256 = 8;
constexpr quint8 hash_sha512 = 10;
constexpr quint8 subpacket_created = 2;
constexpr quint8 subpacket_issuer = 16;
constexpr quint8 subpacket_issuer_fingerprint = 33;
// A signature far larger than what gpg makes is someone else's.
constexpr qsizetype max_signature_size = 64 * 1024;

// Reads one area of subpackets into `packet`; false when it is malformed or
// holds a critical subpacket this reader does not know.
bool read_subpackets(const QByteArray &area, bool hashed, SignaturePacket &packet, bool *created_seen)
{
    // Called for the hashed area, then for the unhashed one, with the same `packet` and
    // `created_seen`: what the second area says of the issuer replaces what the first said.
    Reader reader(area);
    while (!reader.at_end()) {
        quint8 octet = 0;
        quint32 length = 0;
        if (!reader.byte(&octet))
            return false;
        if (octet < 192) {
            length = octet;
        } else if (octet < 255) {
            quint8 second = 0;
            if (!reader.byte(&second))
                return false;
            // Unlike packet lengths, subpacket lengths have no partial form, so every octet from
            // 192 to 254 starts a two-octet length, up to (62 << 8) + 255 + 192 = 16319.
            length = ((quint32(octet) - 192) << 8) + second + 192;
        } else if (!reader.number(4, &length)) {
            return false;
        }
        QByteArray body;
        // The length includes the type octet, so zero would leave no type to read.
        if (length == 0 || qint64(length) > reader.left() || !reader.bytes(qsizetype(length), &body))
            return false;
        // The top bit marks the subpacket as critical and is not part of its type: 0x82 is a
        // critical subpacket of type 2.
        const quint8 type = quint8(body.at(0)) & 0x7F;
        const bool critical = quint8(body.at(0)) & 0x80;
        const QByteArray content = body.mid(1);
        // The time counts only from the hashed area, the one the signature covers; in the other
        // area it is passed over. A second one in the hashed area makes the whole signature
        // malformed, as it would leave two answers.
        if (type == subpacket_created && hashed) {
            if (content.size() != 4 || *created_seen)
                return false;
            Reader time(content);
            quint32 seconds = 0;
            // The result needs no test: `content` has just been found to hold four bytes.
            time.number(4, &seconds);
            packet.created = seconds;
            *created_seen = true;
        } else if (type == subpacket_issuer) {
            if (content.size() != 8)
                return false;
            packet.issuer_key_id = content;
        } else if (type == subpacket_issuer_fingerprint) {
            // One octet for the key version, which must be 4, then the 20 bytes of a SHA-1
            // fingerprint.
            if (content.size() != 21 || content.at(0) != 4)
                return false;
            packet.issuer_fingerprint = content.mid(1);
        } else if (critical && hashed) {
            return false; // RFC 4880 5.2.3.1: an unknown critical subpacket voids the signature
        }
    }
    return true;
}

} // namespace

// Read here: gpgv takes binary keyrings only, and no Qt class reads armor,
// which is plain base64 with a checksum.
std::optional<QByteArray> dearmor(const QByteArray &armored, const QByteArray &kind)
{
    const QByteArray begin = "-----BEGIN PGP " + kind + "-----";
    const QByteArray end = "-----END PGP " + kind + "-----";
    const QList<QByteArray> lines = armored.split('\n');
    int i = 0;
    // Text before the opening line is skipped.
    while (i < lines.size() && lines[i].trimmed() != begin)
        ++i;
    if (i == lines.size())
        return std::nullopt;
    ++i;
    // Armor headers ("Comment: …") end at the first blank line.
    int headers_end = i;
    // Looks ahead without moving `i`: the lines count as headers only if a blank line closes them.
    // Otherwise they are read as data, where a ':' makes the base64 decoding fail.
    while (headers_end < lines.size() && !lines[headers_end].trimmed().isEmpty() && lines[headers_end].contains(':'))
        ++headers_end;
    if (headers_end < lines.size() && lines[headers_end].trimmed().isEmpty())
        i = headers_end + 1;
    QByteArray body;
    std::optional<QByteArray> checksum;
    bool ended = false;
    for (; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line == end) {
            ended = true;
            break;
        }
        // The checksum line is '=' and the four base64 characters of three bytes. The length test
        // tells it from other lines that start with '='.
        if (line.startsWith('=') && line.size() == 5)
            checksum = line.mid(1);
        else if (!checksum)
            body += line;
        else
            return std::nullopt; // data after the checksum line
    }
    // Armor cut before its closing line is refused, even when what came so far decodes.
    if (!ended || body.isEmpty())
        return std::nullopt;
    // Without the abort option Qt skips characters that are not base64, and damaged armor would
    // decode to other bytes.
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    // The checksum may be absent; when present it must match. It reveals damage in transit and
    // proves nothing about who made the data.
    if (checksum) {
        const QByteArray::FromBase64Result crc
            = QByteArray::fromBase64Encoding(*checksum, QByteArray::AbortOnBase64DecodingErrors);
        if (!crc || crc.decoded.size() != 3)
            return std::nullopt;
        const QByteArray &c = crc.decoded;
        // Most significant byte first: 0x12, 0x34, 0x56 make 0x123456.
        const quint32 expected = (quint32(quint8(c.at(0))) << 16) | (quint32(quint8(c.at(1))) << 8) | quint8(c.at(2));
        if (crc24(decoded.decoded) != expected)
            return std::nullopt;
    }
    return decoded.decoded;
}

std::optional<RsaKey> rsa_key(const QByteArray &packets, const QByteArray &fingerprint)
{
    // The fingerprint comes as 40 hex digits, 20 bytes once decoded; another length cannot be a
    // version 4 fingerprint.
    const QByteArray wanted = QByteArray::fromHex(fingerprint);
    if (wanted.size() != 20)
        return std::nullopt;
    Reader reader(packets);
    // Goes through the packets until the expected key is met, passing over user names, signatures,
    // subkeys and other keys. A malformed packet met before it ends the search with no key.
    while (!reader.at_end()) {
        const std::optional<Packet> packet = next_packet(reader);
        if (!packet)
            return std::nullopt;
        // The length is hashed below as two octets, so a body over 0xFFFF bytes could not be
        // framed.
        if (packet->tag != tag_public_key || packet->body.size() > 0xFFFF)
            continue;
        // v4: the fingerprint is SHA-1 over 0x99, the body's length and the body.
        QByteArray framed(3, '\0');
        framed[0] = char(0x99);
        // A body of 525 bytes, 0x020D, is framed as 0x99 0x02 0x0D.
        framed[1] = char(packet->body.size() >> 8);
        framed[2] = char(packet->body.size() & 0xFF);
        framed += packet->body;
        // The numbers of the key are read only from a body whose hash is the expected fingerprint,
        // so nothing else in the key file can supply them.
        if (QCryptographicHash::hash(framed, QCryptographicHash::Sha1) != wanted)
            continue;
        Reader body(packet->body);
        quint8 version = 0;
        quint32 created = 0;
        quint8 algorithm = 0;
        RsaKey key;
        // Each read moves the reader, so the order of these tests is the order of the fields:
        // version, creation time, algorithm, modulus, exponent. Bytes left over after the exponent
        // refuse the key.
        if (!body.byte(&version) || version != 4 || !body.number(4, &created) || !body.byte(&algorithm)
            || (algorithm != rsa_sign_and_encrypt && algorithm != rsa_sign_only) || !body.mpi(&key.modulus)
            || !body.mpi(&key.exponent) || !body.at_end() || key.modulus.size() < 256)
            return std::nullopt; // the pinned key, but not an RSA key of 2048 bits or more
        key.fingerprint = wanted;
        return key;
    }
    return std::nullopt;
}

SignatureReading read_signature(const QByteArray &signature)
{
    // Tested before any decoding, so that an oversized input costs no work.
    if (signature.size() > max_signature_size)
        return {std::nullopt, QStringLiteral("larger than a signature")};
    QByteArray binary = signature;
    // Armored and binary signatures are both taken; without the opening line the bytes are read as
    // a packet directly.
    if (signature.trimmed().startsWith("-----BEGIN PGP SIGNATURE-----")) {
        const std::optional<QByteArray> decoded = dearmor(signature, "SIGNATURE");
        if (!decoded)
            return {std::nullopt, QStringLiteral("malformed armor")};
        binary = *decoded;
    }
    Reader reader(binary);
    const std::optional<Packet> packet = next_packet(reader);
    if (!packet)
        return {std::nullopt, QStringLiteral("malformed packet")};
    if (packet->tag != tag_signature)
        return {std::nullopt, QStringLiteral("not a signature packet")};
    // One packet exactly: a file with several signatures is refused rather than judged by its
    // first.
    if (!reader.at_end())
        return {std::nullopt, QStringLiteral("more than one packet")};

    Reader body(packet->body);
    quint8 version = 0, type = 0, algorithm = 0, hash = 0;
    if (!body.byte(&version) || version != 4)
        return {std::nullopt, QStringLiteral("not a version 4 signature")};
    if (!body.byte(&type) || type != binary_document)
        return {std::nullopt, QStringLiteral("not the signature of a binary document")};
    if (!body.byte(&algorithm) || (algorithm != rsa_sign_and_encrypt && algorithm != rsa_sign_only))
        return {std::nullopt, QStringLiteral("not an RSA signature")};
    SignaturePacket read;
    if (!body.byte(&hash) || (hash != hash_sha256 && hash != hash_sha512))
        return {std::nullopt, QStringLiteral("neither SHA-256 nor SHA-512")};
    read.digest = hash == hash_sha256 ? SignaturePacket::Digest::Sha256 : SignaturePacket::Digest::Sha512;
    quint32 hashed_size = 0, unhashed_size = 0;
    QByteArray hashed_area, unhashed_area;
    if (!body.number(2, &hashed_size) || !body.bytes(qsizetype(hashed_size), &hashed_area))
        return {std::nullopt, QStringLiteral("truncated hashed subpackets")};
    // Must be taken here, while the reader stands right after the hashed area: these bytes, from
    // the version octet on, are part of what was signed. With 29 bytes of hashed subpackets they
    // number 4 + 2 + 29 = 35.
    read.hashed = packet->body.left(body.position());
    if (!body.number(2, &unhashed_size) || !body.bytes(qsizetype(unhashed_size), &unhashed_area))
        return {std::nullopt, QStringLiteral("truncated unhashed subpackets")};
    bool created_seen = false;
    if (!read_subpackets(hashed_area, true, read, &created_seen)
        || !read_subpackets(unhashed_area, false, read, &created_seen))
        return {std::nullopt, QStringLiteral("malformed subpackets")};
    // A signature with no time in its hashed area is refused, since check_signature() hands that
    // time to its caller.
    if (!created_seen)
        return {std::nullopt, QStringLiteral("no creation time")};
    if (!body.bytes(2, &read.digest_prefix) || !body.mpi(&read.value) || !body.at_end())
        return {std::nullopt, QStringLiteral("malformed signature value")};
    return {read, QString()};
}

QByteArray signed_digest(const QByteArray &data, const SignaturePacket &packet)
{
    QCryptographicHash hash(packet.digest == SignaturePacket::Digest::Sha256 ? QCryptographicHash::Sha256
                                                                             : QCryptographicHash::Sha512);
    // The order is fixed by the signature format: the data, the hashed part of the packet, then
    // the trailer. Another order gives a digest that no signature matches.
    hash.addData(data);
    hash.addData(packet.hashed);
    const quint32 size = quint32(packet.hashed.size());
    // Version 4, 0xFF, then the size of the hashed part in four bytes, highest first: 35 bytes
    // give 04 FF 00 00 00 23.
    const char trailer[]
        = {4, char(0xFF), char(size >> 24), char((size >> 16) & 0xFF), char((size >> 8) & 0xFF), char(size & 0xFF)};
    hash.addData(QByteArrayView(trailer, sizeof trailer));
    return hash.result();
}

SignatureCheck check_signature(const QByteArray &data, const QByteArray &signature, const QByteArray &armored_key,
                               const QByteArray &fingerprint)
{
    const std::optional<QByteArray> packets = dearmor(armored_key);
    const std::optional<RsaKey> key = packets ? rsa_key(*packets, fingerprint) : std::nullopt;
    if (!key)
        return {QStringLiteral("la clé de publication de yt-dlp est illisible.")};
    const SignatureCheck refused{QStringLiteral("la signature des sommes de contrôle de yt-dlp n'est pas celle de sa "
                                                "clé de publication.")};
    // The reading's own reason is dropped: every fault of the signature gives the caller the same
    // refusal, while a fault of the key has its own text.
    const SignatureReading reading = read_signature(signature);
    if (!reading.packet)
        return refused;
    const SignaturePacket &packet = *reading.packet;
    // The issuer by its fingerprint, or by its key id when the packet gives
    // none, as gpg looks it up; either only picks the key that the RSA check
    // then holds the signature against.
    const bool issued_by_key = !packet.issuer_fingerprint.isEmpty()
        ? packet.issuer_fingerprint == key->fingerprint
        : packet.issuer_key_id == key->fingerprint.right(8) && !packet.issuer_key_id.isEmpty();
    // A version 4 key's id is the last 8 bytes of its fingerprint, hence right(8) above. A
    // signature that names no issuer in either form is refused.
    if (!issued_by_key)
        return refused;
    const QByteArray digest = signed_digest(data, packet);
    // The packet carries the first two bytes of the digest, so most altered data is caught here
    // without RSA. A match proves little: the decision is the RSA check's.
    if (!digest.startsWith(packet.digest_prefix))
        return refused;
    const platform::DigestKind kind = packet.digest == SignaturePacket::Digest::Sha256 ? platform::DigestKind::Sha256
                                                                                       : platform::DigestKind::Sha512;
    if (!platform::rsa_pkcs1_signature_valid(key->modulus, key->exponent, kind, digest, packet.value))
        return refused;
    // The time is handed out only now: it was part of the digest, so the signature vouches for it
    // too.
    return {QString(), packet.created};
}

} // namespace engine_install
