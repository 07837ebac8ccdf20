#pragma once

#include <QByteArray>
#include <QString>

// The pieces of URL handling that Qt does its own way: QUrl and QUrlQuery
// normalise and escape differently, and QByteArray::fromPercentEncoding does
// not leave malformed escapes as typed, so these few are ours.
namespace url_query {

// Form decoding of one name or value: "+" is a space, percent escapes are
// UTF-8 bytes, a malformed escape stays as typed, invalid UTF-8 becomes
// U+FFFD.
QString form_decode(const QString &text);
// Form encoding: unreserved ASCII stays, a space becomes "+", every other
// byte is escaped in capital hexadecimal.
QString form_encode(const QString &text);

} // namespace url_query

// Decodes UTF-8, with one U+FFFD for each maximal invalid subpart.
QString decode_utf8_replacing(const QByteArray &bytes);
