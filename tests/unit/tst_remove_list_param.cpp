/*
 * Checks that remove_list_param takes the list key out of a URL's query and rewrites the remaining
 * pairs in one normal form, and that decode_utf8_replacing turns malformed bytes into replacement
 * characters. Each _data method fills a table, and QtTest runs the method of the same name without
 * the suffix once per row. The two tables meet in the rows on invalid UTF-8, where bad bytes
 * escaped in a URL come out as an escaped U+FFFD.
 */
#include "test_environment.h"
#include "utils/download_video.h"
#include "utils/url_query.h"

#include <QtTest>

class TestRemoveListParam : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void cleaning_data();
    void cleaning();
    void utf8_replacement_data();
    void utf8_replacement();
};

void TestRemoveListParam::cleaning_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const QString w = QStringLiteral("https://www.youtube.com/watch");
    QTest::newRow("list removed, others kept") << w + "?v=abc&list=PL1&index=2" << w + "?v=abc&index=2";
    QTest::newRow("only list: the ? goes too") << w + "?list=PL1" << w;
    // Pairs are grouped by key, in the order each key first appears: a=3 moves up beside a=1,
    // ahead of b=2.
    QTest::newRow("repeated key gathered") << w + "?a=1&b=2&a=3" << w + "?a=1&a=3&b=2";
    QTest::newRow("blank value and bare name dropped") << w + "?v=abc&t=&x" << w + "?v=abc";
    QTest::newRow("empty pairs dropped") << w + "?&&v=abc&&" << w + "?v=abc";
    QTest::newRow("plus and %20 are spaces") << w + "?v=a+b%20c" << w + "?v=a+b+c";
    QTest::newRow("slash and colon escaped") << w + "?next=http://a/b" << w + "?next=http%3A%2F%2Fa%2Fb";
    // Only & separates pairs, so this is one pair, v with the value abc;list=PL, and the list
    // inside it is no key.
    QTest::newRow("semicolon is no separator") << w + "?v=abc;list=PL" << w + "?v=abc%3Blist%3DPL";
    QTest::newRow("path parameters and fragment survive") << "https://x.test/a/p;type=a?v=1&list=2#frag?list=2"
                                                          << "https://x.test/a/p;type=a?v=1#frag?list=2";
    // The ? comes after the #, so it opens no query and the text is left alone.
    QTest::newRow("fragment holding ?list= and no query") << "https://x.test/p#t?list=2"
                                                          << "https://x.test/p#t?list=2";
    QTest::newRow("LIST is another key") << w + "?LIST=1&list=2" << w + "?LIST=1";
    QTest::newRow("equals sign inside a value") << w + "?v=a=b" << w + "?v=a%3Db";
    QTest::newRow("invalid UTF-8 byte") << w + "?v=%FF" << w + "?v=%EF%BF%BD";
    QTest::newRow("truncated sequence: one replacement") << w + "?v=%E2%82&w=1" << w + "?v=%EF%BF%BD&w=1";
    QTest::newRow("malformed escapes stay as typed") << w + "?v=%G1%4" << w + "?v=%25G1%254";
    // Plus signs have to become spaces before the escapes are decoded; the other order would end
    // in a+b.
    QTest::newRow("escaped plus stays a plus") << w + "?v=a%2Bb" << w + "?v=a%2Bb";
    QTest::newRow("unreserved kept, others escaped") << w + "?v=a-b_c.d~e*f'" << w + "?v=a-b_c.d~e%2Af%27";
    QTest::newRow("empty name with a value kept") << w + "?=x&list=1" << w + "?=x";
    QTest::newRow("no query at all") << "https://youtu.be/abc"
                                     << "https://youtu.be/abc";
    QTest::newRow("bare ? dropped") << "https://youtu.be/abc?"
                                    << "https://youtu.be/abc";
    QTest::newRow("non-ASCII typed as is") << w + QStringLiteral("?q=café&list=L") << w + "?q=caf%C3%A9";
    QTest::newRow("non-ASCII host and path untouched")
        << QStringLiteral("https://bücher.test/é?list=1&v=2") << QStringLiteral("https://bücher.test/é?v=2");
    QTest::newRow("no scheme, no authority") << "watch?v=1&list=2"
                                             << "watch?v=1";
    QTest::newRow("not a URL at all") << "  just words "
                                      << "  just words ";
    QTest::newRow("empty") << ""
                           << "";
}

void TestRemoveListParam::cleaning()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(remove_list_param(url), expected);
}

// One replacement stands for a sequence that was valid as far as it went; a byte that cannot
// continue it is judged again by itself.
void TestRemoveListParam::utf8_replacement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QString r(QChar::ReplacementCharacter);
    QTest::newRow("valid") << QByteArray("caf\xC3\xA9 \xF0\x9F\x98\x80") << QStringLiteral("café 😀");
    QTest::newRow("truncated 3-byte") << QByteArray("\xE2\x82") << r;
    // The literal is split because \x98a would be read as a single hexadecimal escape.
    QTest::newRow("truncated 4-byte then ASCII") << QByteArray("\xF0\x9F\x98"
                                                               "a")
                                                 << r + "a";
    QTest::newRow("overlong lead") << QByteArray("\xC0\xAF") << r + r;
    // ED takes only 80 to 9F as its second byte, so A0 does not continue it and the three bytes
    // are replaced one by one, unlike the cut-short E2 82.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << r + r + r;
    QTest::newRow("F0 with a low second byte") << QByteArray("\xF0\x80\x80") << r + r + r;
    // F4 takes nothing above 8F as its second byte, so 90 breaks the sequence at once: four bytes,
    // four replacements.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << r + r + r + r;
    QTest::newRow("lone continuation") << QByteArray("a\x80z") << "a" + r + "z";
}

void TestRemoveListParam::utf8_replacement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(decode_utf8_replacing(bytes), expected);
}

QTEST_GUILESS_MAIN(TestRemoveListParam)
#include "tst_remove_list_param.moc"
