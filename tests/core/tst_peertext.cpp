#include "core/EchoedText.h"
#include "core/PeerText.h"

#include <QTest>

class tst_PeerText final : public QObject
{
    Q_OBJECT

private slots:
    void clean_data();
    void clean();
    void longReplyIsCut();
    void invalidUtf8();
};

void tst_PeerText::clean_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "250 2.0.0 Ok: queued"
                           << "250 2.0.0 Ok: queued";
    QTest::newRow("accents and emoji kept")
        << QString::fromUtf8("550 Empfänger 😀") << QString::fromUtf8("550 Empfänger 😀");
    QTest::newRow("terminal colour") << "421 \x1b[31mred\x1b[0m"
                                     << "421 \\x1B[31mred\\x1B[0m";
    QTest::newRow("forged log line") << "451 busy\r\nnbalarm: Ready.."
                                     << "451 busy\\x0D\\x0Anbalarm: Ready..";
    QTest::newRow("tab and NUL") << QString::fromLatin1("a\tb\0c", 5) << "a\\x09b\\x00c";
    QTest::newRow("C1 control (CSI)") << QString(QChar(0x9B)) + "2J"
                                      << "\\x9B2J";
    QTest::newRow("bidi override")
        << QString::fromUtf8("Busy \u202Etxt.exe") << "Busy \\u202Etxt.exe";
    QTest::newRow("zero width and line separator")
        << QString::fromUtf8("a\u200Bb\u2028c") << "a\\u200Bb\\u2028c";
}

void tst_PeerText::clean()
{
    QFETCH(QString, peer);
    QFETCH(QString, shown);
    QCOMPARE(PeerText::clean(peer), shown);
    // The same text given as UTF-8 bytes must give an identical result, so both overloads escape
    // alike.
    QCOMPARE(PeerText::clean(peer.toUtf8()), shown);
}

void tst_PeerText::longReplyIsCut()
{
    const QString shown = PeerText::clean(QString(100000, QLatin1Char('x')));
    QCOMPARE(shown, QString(EchoedText::MaxCharacters, QLatin1Char('x')) + EchoedText::CutMark);
}

void tst_PeerText::invalidUtf8()
{
    // Each invalid byte decodes to one U+FFFD replacement character and is shown as such, not
    // escaped.
    QCOMPARE(
        PeerText::clean(QByteArray("ok \xff\xfe end")), QString::fromUtf8("ok \uFFFD\uFFFD end"));
}

QTEST_GUILESS_MAIN(tst_PeerText)
#include "tst_peertext.moc"
