/*
 * Checks how text is turned to and from the form encoding of a URL's query, and which typed text
 * engine::is_link() takes for something to open rather than plain words. Each test is a table of
 * rows, fetched one at a time and compared with a single call's result. The decoding rows cover
 * malformed input as well, which must come through as text. No state passes from one row to the
 * next.
 */
#include "engine/engine.h"
#include "test_environment.h"
#include "utils/url_query.h"

#include <QtTest>

class TestUrlQuery : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first row of the first test.
    void initTestCase() { install_running_object_check(); }
    void form_decode_data();
    void form_decode();
    void form_encode_data();
    void form_encode();
    void is_link_data();
    void is_link();
};

void TestUrlQuery::form_decode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("plus is a space") << "a+b"
                                     << "a b";
    QTest::newRow("escape of a space") << "a%20b"
                                       << "a b";
    // One letter may span two escapes: C3 and A9 together make "é", so the bytes have to be
    // gathered before they are read as UTF-8.
    QTest::newRow("UTF-8 escapes") << "%C3%A9t%C3%A9" << QStringLiteral("été");
    QTest::newRow("lower-case hexadecimal") << "%c3%a9" << QStringLiteral("é");
    // A percent sign without two hexadecimal digits after it is kept as plain text, and nothing is
    // dropped.
    QTest::newRow("malformed escape stays") << "100%zz"
                                            << "100%zz";
    QTest::newRow("escape cut at the end stays") << "a%4"
                                                 << "a%4";
    // Pluses have to become spaces before the escapes are decoded; in the other order "%2B" would
    // turn into "+" and then into a space.
    QTest::newRow("escaped plus is a plus") << "1%2B1"
                                            << "1+1";
    // The byte FF never occurs in UTF-8, so it is read as the replacement character.
    QTest::newRow("invalid UTF-8") << "%FF" << QStringLiteral("\uFFFD");
}

void TestUrlQuery::form_decode()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(url_query::form_decode(text), decoded);
}

void TestUrlQuery::form_encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("unreserved stay") << "aZ09_.-~"
                                     << "aZ09_.-~";
    QTest::newRow("space is a plus") << "a b"
                                     << "a+b";
    // The plus has to be escaped since a bare one stands for a space: left alone, form_decode()
    // would give a space back.
    QTest::newRow("reserved are escaped") << "/:=&;+"
                                          << "%2F%3A%3D%26%3B%2B";
    // The encoder writes capital digits only, while form_decode() accepts both cases.
    QTest::newRow("UTF-8 in capitals") << QStringLiteral("é") << "%C3%A9";
}

void TestUrlQuery::form_encode()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(url_query::form_encode(text), encoded);
}

void TestUrlQuery::is_link_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("link");

    QTest::newRow("a page's address") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ" << true;
    QTest::newRow("around spaces and a line end") << "  https://youtu.be/dQw4w9WgXcQ\n" << true;
    QTest::newRow("without its scheme") << "youtu.be/dQw4w9WgXcQ" << true;
    QTest::newRow("a host alone") << "www.youtube.com" << true;
    QTest::newRow("a search") << "ytsearch:chanson" << true;
    // An id has neither a dot nor a scheme to show what it is, yet it must be told from a single
    // word such as "bonjour" below.
    QTest::newRow("a YouTube id") << "dQw4w9WgXcQ" << true;
    QTest::newRow("another scheme") << "fake://converts" << true;
    QTest::newRow("words") << QStringLiteral("ma chanson préférée") << false;
    QTest::newRow("one word") << "bonjour" << false;
    QTest::newRow("spaces alone") << "   " << false;
    QTest::newRow("a number") << "12345" << false;
    // Leading dashes must not pass for a link, as a command line would read such text as an
    // option.
    QTest::newRow("an option") << "--exec=rm" << false;
    // With its scheme written out, an address may hold spaces; the next row, a host without one,
    // is refused for the same spaces.
    QTest::newRow("an address with spaces in its path") << "http://127.0.0.1:8000/Ma chanson.mpd" << true;
    QTest::newRow("a host and words") << "youtu.be/x et aussi" << false;
}

void TestUrlQuery::is_link()
{
    QFETCH(QString, text);
    QFETCH(bool, link);
    QCOMPARE(engine::is_link(text), link);
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestUrlQuery)
#include "tst_url_query.moc"
