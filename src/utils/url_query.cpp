/*
 * Converts text to and from form encoding, and decodes UTF-8 with a replacement character for
 * invalid input. form_decode() resolves plus signs and escapes into raw bytes first and hands them
 * over to decode_utf8_replacing() at the end, because one character may be spread over several
 * escapes: "%C3%A9" is a single "é".
 */
#include "utils/url_query.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace url_query {

QString form_decode(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Done before the escapes are resolved, so that "%2B" gives a real plus sign and not a space.
    bytes.replace('+', ' ');
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Both digits must lie within the text: a final "%4" is copied as typed, as is "%zz",
        // whose digits fail hex_value().
        if (bytes.at(i) == '%' && i + 2 < bytes.size()) {
            const int high = hex_value(bytes.at(i + 1));
            const int low = hex_value(bytes.at(i + 2));
            if (high >= 0 && low >= 0) {
                decoded.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.append(bytes.at(i));
    }
    return decode_utf8_replacing(decoded);
}

QString form_encode(const QString &text)
{
    // Unreserved ASCII stays, a space becomes "+", every other byte is escaped
    // in capital hexadecimal: exactly Qt's percent encoding with the space kept.
    QByteArray encoded = text.toUtf8().toPercentEncoding(QByteArrayLiteral(" "));
    // A typed plus is already "%2B" at this point, so the two cannot be confused: "a b+c" becomes
    // "a+b%2Bc".
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

} // namespace url_query

QString decode_utf8_replacing(const QByteArray &bytes)
{
    // QString::fromUtf8 puts one U+FFFD per bad byte; the Unicode standard's
    // recommended practice (and the WHATWG decoder) puts one per maximal
    // subpart, so "\xE2\x82" becomes a single U+FFFD.
    QString result;
    result.reserve(bytes.size());
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            result.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        int needed = 0;
        // The range allowed for the next continuation byte. Some leads narrow it for the first
        // one: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse code
        // points above U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // Bytes 80 to C1 and F5 to FF cannot begin a character, so each is replaced alone.
            result.append(QChar(QChar::ReplacementCharacter));
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        int taken = 0;
        while (taken < needed && j < size && data[j] >= low && data[j] <= high) {
            // Each byte adds six bits: E2 82 AC goes from 2 to 0x82, then to 0x20AC, the euro
            // sign. The full range returns after the first continuation byte.
            code = (code << 6) | (data[j] & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++j;
            ++taken;
        }
        if (taken == needed) {
            const char32_t one[] = {code};
            result.append(QString::fromUcs4(one, 1));
        } else {
            result.append(QChar(QChar::ReplacementCharacter));
        }
        // Resumes at the byte that broke the sequence, which may itself start a character: E2 41
        // gives U+FFFD, then "A".
        i = j;
    }
    return result;
}
