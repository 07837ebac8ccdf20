#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "test_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

// The options handed to a waiting yt-dlp on its standard input are read back
// by yt-dlp with Python's shlex.split(text, comments=True): that reading must
// give back exactly the arguments, whatever they hold.
class TestOptionsQuoting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void python_reads_back_every_argument();
};

namespace {

QStringList random_arguments(QRandomGenerator &random)
{
    // Quotes, comment marks, line breaks, backslashes, spaces, control
    // characters, non-ASCII text and emoji, mixed with plain letters.
    static const QStringList pieces{
        QStringLiteral("'"),    QStringLiteral("\""),    QStringLiteral("#"),         QStringLiteral("\n"),
        QStringLiteral("\\"),   QStringLiteral(" "),     QStringLiteral("\t"),        QStringLiteral("\r"),
        QStringLiteral("\x01"), QStringLiteral("\x7f"),  QStringLiteral("é"),         QStringLiteral("日本"),
        QStringLiteral("🎵"),    QStringLiteral("$HOME"), QStringLiteral("`x`"),       QStringLiteral("--"),
        QStringLiteral("-f"),   QStringLiteral("a"),     QStringLiteral("%(title)s"), QStringLiteral("''"),
    };
    QStringList arguments;
    const int count = 1 + int(random.bounded(6));
    for (int i = 0; i < count; ++i) {
        QString argument;
        const int length = int(random.bounded(8));
        for (int j = 0; j < length; ++j)
            argument += pieces.at(int(random.bounded(pieces.size())));
        arguments.append(argument);
    }
    return arguments;
}

} // namespace

void TestOptionsQuoting::python_reads_back_every_argument()
{
    QList<QStringList> cases{{QString()},
                             {QStringLiteral("it's")},
                             {QStringLiteral("# not a comment")},
                             {QStringLiteral("a\nb"), QStringLiteral("c")},
                             {QStringLiteral("back\\slash"), QStringLiteral("\"double\"")},
                             {QStringLiteral("https://www.youtube.com/watch?v=x&list=y#t=1")}};
    QRandomGenerator random(20261216);
    for (int i = 0; i < 500; ++i)
        cases.append(random_arguments(random));
    // Only what may go in an options file; the rest goes on a command line.
    cases.erase(
        std::remove_if(cases.begin(), cases.end(),
                       [](const QStringList &arguments) { return !engine::detail::fit_options_file(arguments, {}); }),
        cases.end());
    QVERIFY(cases.size() > 100);

    // Every case in one run of the interpreter: one options text per line, in base 64.
    QByteArray input;
    for (const QStringList &arguments : cases)
        input += engine::detail::options_text(arguments).toBase64() + '\n';
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  // As yt-dlp reads them: its standard input as UTF-8 text, in a shlex.
                  QStringLiteral("import base64, io, json, shlex, sys\n"
                                 "for line in sys.stdin:\n"
                                 "    text = io.TextIOWrapper(io.BytesIO(base64.b64decode(line)), encoding='utf-8')\n"
                                 "    print(json.dumps(shlex.split(text, comments=True)))\n")});
    QVERIFY(python.waitForStarted());
    python.write(input);
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    for (int i = 0; i < cases.size(); ++i) {
        const QJsonDocument read = QJsonDocument::fromJson(lines.value(i));
        QStringList back;
        for (const QJsonValue &value : read.array())
            back.append(value.toString());
        QCOMPARE(back, cases.at(i));
    }
}

QTEST_GUILESS_MAIN(TestOptionsQuoting)
#include "tst_options_quoting.moc"
