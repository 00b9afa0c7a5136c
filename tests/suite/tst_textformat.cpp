/*
 * Drives FormatText, ScanText and ScanNames through Qt Test's data-driven slots. Each *_data slot
 * fills a table, and the slot of the same name without the suffix fetches one row at a time and
 * compares. Formatting rows check each letter directive, widths, precision, quoting and locale
 * separators. Scanning rows check three things: the returned success flag, the 1-based position
 * that ScanText moves forward, and the values written through typed ScanTarget pointers.
 * initTestCase pins the locale before anything runs so that expected dates and times have fixed
 * separators, and a slot that changes the locale pins it again when it finishes.
 */
#include "suite/SuiteTime.h"
#include "suite/TextFormat.h"
#include "support/MockClock.h"
#include "support/PinnedLocale.h"

#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

using Args = QList<FormatArg>;

// Integer arguments of every usual width land in the integer alternative; text literals in text.
static_assert(FormatArg(42).index() == 0);
// FormatArg must also be constructible from qsizetype, uint, float and C strings; if one of these
// stops compiling, the whole test fails to build.
static_assert(std::is_constructible_v<FormatArg, qsizetype>);
static_assert(std::is_constructible_v<FormatArg, uint>);
static_assert(std::is_constructible_v<FormatArg, float>);
static_assert(std::is_constructible_v<FormatArg, const char *>);

// Scan results land here; a table row names the format and the text and checks one of them.
struct Scanned
{
    // The scan slot hands s1 to the first text-kind letter of a row and s2 to every later one.
    QString s1, s2, s3, s4;
    // Receives %j and %q results in the scan slot.
    qint64 i64 = 0;
    // Receives %i, %l, %w, %m, %d and %t results, so a row with two such letters keeps only the
    // last value.
    int i = 0;
    // Compared as the number 0 or 1.
    bool b = false;
    QChar c;
    // Receives %r and %e results; the comparison goes through QString::number, so 1.5e3 is checked
    // as the text 1500.
    float f = 0;
    // Receives %x results.
    double d = 0;
};

// Each private slot is a test function that QTest runs in declaration order; a slot ending in
// _data only supplies rows to its partner.
class TestTextFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Later slots build their expected date and time strings with '/' and ':', so the locale must
    // be fixed before any row runs.
    void initTestCase() { pinTestLocale(); }

    void format_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Args>("args");
        QTest::addColumn<QString>("expected");
        // The rows turn this day number into seconds by multiplying by 86400; the date time row
        // then adds 7*3600 + 8*60 + 9 = 25689 seconds to reach 07:08:09.
        const qint64 day = DayNumber(2024, 3, 5);
        // Plain text and literal percent.
        QTest::newRow("plain") << "Checking" << Args {} << "Checking";
        // A doubled percent writes a single percent sign and consumes no argument.
        QTest::newRow("percent") << "100%%" << Args {} << "100%";
        QTest::newRow("message") << "Checking database connectivity to %p" << Args { "SQL1" }
                                 << "Checking database connectivity to SQL1";
        // Texts and the upper-case comma rule.
        QTest::newRow("two P") << "%P%P" << Args { "a", "b" } << "a,b";
        QTest::newRow("two p") << "%p%p" << Args { "a", "b" } << "ab";
        QTest::newRow("upper after text") << "x%I" << Args { 5 } << "x,5";
        QTest::newRow("upper N after text") << "a%N" << Args {} << "a,\r\n";
        // Width pads text on the right with spaces: "ab" at width 5 gets three trailing spaces.
        QTest::newRow("p width") << "%5p|" << Args { "ab" } << "ab   |";
        // Width for %s only pads; it never cuts a longer text.
        QTest::newRow("s width") << "%4s|" << Args { "abcdef" } << "abcdef|";
        // The star takes the width from the next argument, so 3 is consumed before the text "a".
        QTest::newRow("star width") << "%*p|" << Args { 3, "a" } << "a  |";
        // %f cuts to the width but never pads, and width 0 cuts the text to nothing.
        QTest::newRow("F cuts") << "%3f" << Args { "abcdef" } << "abc";
        QTest::newRow("F shorter text") << "%10f" << Args { "ab" } << "ab";
        QTest::newRow("F without width") << "%f" << Args { "abc" } << "abc";
        QTest::newRow("F width 0") << "[%0f]" << Args { "abc" } << "[]";
        // Quoting for comma lists.
        QTest::newRow("quote plain") << "%\"" << Args { "abc" } << "abc";
        QTest::newRow("quote comma") << "%\"" << Args { "a,b" } << "\"a,b\"";
        QTest::newRow("quote comma and dq") << "%\"" << Args { "a,\"b" } << "'a,\"b'";
        QTest::newRow("quote leading dq") << "%\"" << Args { "\"q" } << "'\"q'";
        QTest::newRow("quote leading sq") << "%\"" << Args { "'q" } << "\"'q\"";
        // Integers.
        QTest::newRow("int") << "%i" << Args { 42 } << "42";
        // 1 << 40 = 1099511627776 needs 64 bits; %l prints it without truncation.
        QTest::newRow("int64") << "%l" << Args { qint64(1) << 40 } << "1099511627776";
        QTest::newRow("int width") << "%5i" << Args { 42 } << "   42";
        // A leading 0 pads with zeros instead of spaces; with a sign, the zeros go after the
        // minus, so -42 at width 5 is -0042.
        QTest::newRow("int zero fill") << "%05i" << Args { 42 } << "00042";
        QTest::newRow("int zero fill sign") << "%05w" << Args { -42 } << "-0042";
        // Zero fill combines with a star width: width 4 taken from the arguments, then the value 7
        // gives 0007.
        QTest::newRow("int zero fill star") << "%0*i" << Args { 4, 7 } << "0007";
        QTest::newRow("int star") << "%*i" << Args { 6, 42 } << "    42";
        // Reals.
        QTest::newRow("real default") << "%r" << Args { 1.5 } << "1.500000";
        QTest::newRow("real precision") << "%.2r" << Args { 3.14159 } << "3.14";
        QTest::newRow("real width") << "%8.3x" << Args { -1.5 } << "  -1.500";
        // Zero fill on a negative real keeps the sign first: -1.5 at width 8 with 3 decimals is
        // -001.500.
        QTest::newRow("real zero fill") << "%08.3x" << Args { -1.5 } << "-001.500";
        QTest::newRow("real star precision") << "%.*r" << Args { 1, 2.71828 } << "2.7";
        // Both stars read arguments in order, width then precision: 6 and 2 applied to 2.71828
        // round it to "  2.72".
        QTest::newRow("real star both") << "%*.*r" << Args { 6, 2, 2.71828 } << "  2.72";
        // From precision 10 upward, trailing zeros are trimmed but one decimal always stays: 12.5
        // stays 12.5 and 3.0 keeps its .0.
        QTest::newRow("precision 10: trim") << "%.10r" << Args { 12.5 } << "12.5";
        QTest::newRow("precision 12: keep one") << "%.12r" << Args { 3.0 } << "3.0";
        QTest::newRow("precision 10: nine digits")
            << "%.10x" << Args { 0.123456789123 } << "0.123456789";
        // An integer argument is accepted by a real letter and printed with the requested
        // decimals.
        QTest::newRow("integer as real") << "%.1r" << Args { 7 } << "7.0";
        // %m prints an integer as thousandths: 12345 becomes 12.345000, and with precision 1,
        // -12345 becomes -12.3.
        QTest::newRow("M thousandths") << "%m" << Args { 12345 } << "12.345000";
        QTest::newRow("M precision") << "%.1m" << Args { -12345 } << "-12.3";
        // Other letters.
        QTest::newRow("bool yes") << "%b" << Args { true } << "Yes";
        QTest::newRow("bool no") << "%B" << Args { false } << "No";
        QTest::newRow("char") << "%c" << Args { QChar('Z') } << "Z";
        // The day number prints month first, with the pinned '/' separator.
        QTest::newRow("date") << "%d" << Args { day } << "03/05/2024";
        // %j takes seconds counted from day zero, so it prints the date followed by the time of
        // day.
        QTest::newRow("date time")
            << "%j" << Args { day * 86400 + 7 * 3600 + 8 * 60 + 9 } << "03/05/2024 07:08:09";
        // 3723 seconds is 1 h, 2 min and 3 s, which prints as 01:02:03; a negative span gets a
        // leading minus.
        QTest::newRow("time") << "%t" << Args { 3723 } << "01:02:03";
        QTest::newRow("negative time") << "%t" << Args { -3723 } << "-01:02:03";
        // %n writes CR followed by LF.
        QTest::newRow("crlf") << "a%nb" << Args {} << "a\r\nb";
        // %J opens the record without a comma, and %P and %R each add one, giving a
        // comma-separated record; the time is midnight because only whole days were given.
        QTest::newRow("record") << "%J%P%R" << Args { day * 86400, "ST1", 2.5 }
                                << "03/05/2024 00:00:00,ST1,2.500000";
    }
    void format()
    {
        QFETCH(QString, format);
        QFETCH(Args, args);
        QFETCH(QString, expected);
        // The whole output must match exactly, including padding and separators.
        QCOMPARE(FormatText(format, args), expected);
    }

    // Bad formats and unsuitable arguments write what exists and never read past either list.
    void formatRobust_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Args>("args");
        QTest::addColumn<QString>("expected");
        // A percent at the end, or a directive cut off before its letter, is copied as written.
        QTest::newRow("lone percent") << "%" << Args {} << "%";
        QTest::newRow("ends in percent") << "abc%" << Args { "x" } << "abc%";
        // The width digits of a cut-off directive are copied too, and the argument is left unused.
        QTest::newRow("ends after width") << "a%05" << Args { 1 } << "a%05";
        QTest::newRow("ends after precision") << "a%5.2" << Args { 1 } << "a%5.2";
        // With no letter after it, %* is copied literally even though there is no argument for the
        // star.
        QTest::newRow("star, no args") << "%*" << Args {} << "%*";
        // When the star width and the text are both missing, the directive writes nothing and the
        // brackets close up.
        QTest::newRow("star p, no args") << "[%*p]" << Args {} << "[]";
        // A directive with no argument left writes nothing, while the literal text around it still
        // comes out.
        QTest::newRow("no argument left") << "a%pb%ic" << Args { "x" } << "axbc";
        // An upper-case letter still writes its comma even when its argument is missing.
        QTest::newRow("upper, no argument left") << "x%P" << Args {} << "x,";
        // An unknown letter is copied together with its percent sign.
        QTest::newRow("unknown letter copied") << "a%qb" << Args { 1 } << "a%qb";
        // A negative star width or a text star width is ignored, leaving the text unpadded.
        QTest::newRow("negative star width") << "%*p|" << Args { -5, "x" } << "x|";
        QTest::newRow("text star width") << "%*p|" << Args { "abc", "x" } << "x|";
        // An enormous precision still gives a short result, because the trimming rule for
        // precisions of 10 or more applies.
        QTest::newRow("huge precision") << "%.999999999r" << Args { 1.0 } << "1.0";
        // Text that does not read as a number writes nothing, while digits with surrounding blanks
        // read as the number 12.
        QTest::newRow("text as integer") << "[%i]" << Args { "abc" } << "[]";
        QTest::newRow("numeric text as integer") << "%i" << Args { " 12 " } << "12";
        // A real given to an integer letter rounds to the nearest integer, so 2.6 becomes 3; NaN
        // writes nothing.
        QTest::newRow("real as integer rounds") << "%i" << Args { 2.6 } << "3";
        QTest::newRow("NaN as integer") << "[%i]" << Args { std::nan("") } << "[]";
        QTest::newRow("char as real") << "[%r]" << Args { QChar('x') } << "[]";
        // Integers and booleans given to a text letter are converted, with a boolean printed as
        // Yes or No.
        QTest::newRow("integer as text") << "%p" << Args { 7 } << "7";
        QTest::newRow("bool as text") << "%p" << Args { true } << "Yes";
        // A recognised word such as "on" converts to Yes; an unknown word writes nothing.
        QTest::newRow("text as bool") << "%b" << Args { "on" } << "Yes";
        QTest::newRow("odd text as bool") << "[%b]" << Args { "maybe" } << "[]";
        // A negative character code writes nothing; a text gives its first character, and an empty
        // text gives nothing.
        QTest::newRow("negative char code") << "[%c]" << Args { -1 } << "[]";
        QTest::newRow("text as char") << "%c" << Args { "xyz" } << "x";
        QTest::newRow("empty text as char") << "[%c]" << Args { "" } << "[]";
        // NaN given to a real letter prints as nan rather than being dropped.
        QTest::newRow("NaN real") << "%r" << Args { std::nan("") } << "nan";
    }
    void formatRobust()
    {
        QFETCH(QString, format);
        QFETCH(Args, args);
        QFETCH(QString, expected);
        QCOMPARE(FormatText(format, args), expected);
    }

    void formatExtremes()
    {
        // Widths are bounded, whatever the format or the argument asks.
        QCOMPARE(FormatText("%999999999p", { "x" }).size(), 4096);
        QCOMPARE(FormatText("%*i", { std::numeric_limits<qint64>::max(), 1 }).size(), 4096);
        // Extreme values still give a text.
        QVERIFY(!FormatText("%d", { std::numeric_limits<qint64>::max() }).isEmpty());
        QVERIFY(!FormatText("%j", { std::numeric_limits<qint64>::min() }).isEmpty());
        // Even the most negative span keeps its minus sign in front.
        QCOMPARE(
            FormatText("%t", { std::numeric_limits<qint64>::min() }).left(1), QStringLiteral("-"));
        // Reals print in fixed notation, so 1e300 produces more than 300 characters.
        QVERIFY(FormatText("%r", { 1e300 }).size() > 300);
        const QString big(1000000, QLatin1Char('a'));
        // Only widths are capped; a million-character text argument comes out at full length.
        QCOMPARE(FormatText("%p", { big }).size(), big.size());
        // 100000 percent signs pair up into 50000 %% escapes, each of which writes one percent
        // sign.
        QCOMPARE(FormatText(QString(100000, QLatin1Char('%')), {}).size(), 50000);
    }

    void formatUsesTheLocaleSeparators()
    {
        // Starts from the pinned locale so that only the three separators below differ.
        SuiteLocale l = pinnedTestLocale();
        l.dateSeparator = QLatin1Char('.');
        l.timeSeparator = QLatin1Char('-');
        l.decimalSeparator = QLatin1Char(',');
        // Becomes the locale for every later FormatText call, which is why the end of this slot
        // pins the test locale again before other slots run.
        SuiteLocale::setCurrent(l);
        // 3723 seconds after midnight is 01:02:03, which the changed separators print as 01-02-03.
        const qint64 t = qint64(DayNumber(2024, 3, 5)) * 86400 + 3723;
        // Dates and times follow the locale; numbers keep "." so comma lists stay readable.
        QCOMPARE(FormatText("%j %r", { t, 1.5 }), QStringLiteral("03.05.2024 01-02-03 1.500000"));
        // Restores the pinned locale; without this, every later slot would see the changed
        // separators.
        pinTestLocale();
    }

    // The suite's comma lists and records.
    void scanRecords()
    {
        QString a, b, c, d;
        // Positions are 1-based. After all 12 characters are read, pos is 13, one past the end.
        int pos = 1;
        // Each %P reads up to the next comma and steps past it; the double comma yields an empty
        // third field.
        QVERIFY(ScanText("ST1,ST2,,ST3", pos, "%P%P%P%P", { &a, &b, &c, &d }));
        QCOMPARE(QStringList({ a, b, c, d }), QStringList({ "ST1", "ST2", "", "ST3" }));
        QCOMPARE(pos, 13);

        // One name at a time, as callers walk a list.
        QStringList names;
        pos = 1;
        const QString list = "ST1,ST2,,ST3";
        // Each call reads one field and moves pos past its comma; the loop stops once pos passes
        // the last character, after the fourth name.
        while (pos <= list.size()) {
            QString name;
            ScanText(list, pos, "%P", { &name });
            names << name;
        }
        QCOMPARE(names, QStringList({ "ST1", "ST2", "", "ST3" }));

        pos = 1;
        // %s. reads up to the dot and steps past it; the two %P fields then consume the trailing
        // comma, so pos reaches 19, one past the 18 characters.
        QVERIFY(ScanText("RIVER1.STAGE,12.5,", pos, "%s.%P%P", { &a, &b, &c }));
        QCOMPARE(QStringList({ a, b, c }), QStringList({ "RIVER1", "STAGE", "12.5" }));
        QCOMPARE(pos, 19);

        // A data notice: date-time, then records up to a line break.
        const QString notice = "03/05/2024 07:08:09,R1.STAGE,1.5,R2.FLOW,-2e3\r\nnext";
        qint64 when = 0;
        pos = 1;
        // The date-time must encode to the same value EncodeSuiteTime builds from its parts.
        QVERIFY(ScanText(notice, pos, "%J", { &when }));
        QCOMPARE(when, EncodeSuiteTime(2024, 3, 5, 7, 8, 9));
        double v1 = 0, v2 = 0;
        // A single call reads two name.kind,value records, with %X reading -2e3 as -2000; scanning
        // stops before the CR LF, which the check below confirms.
        QVERIFY(ScanText(notice, pos, "%s.%P%X%s.%P%X", { &a, &b, &v1, &c, &d, &v2 }));
        QCOMPARE(QStringList({ a, b, c, d }), QStringList({ "R1", "STAGE", "R2", "FLOW" }));
        QCOMPARE(v1, 1.5);
        QCOMPARE(v2, -2000.0);
        QCOMPARE(notice.mid(pos - 1, 2), QStringLiteral("\r\n"));
        // %n consumes the CR LF so that %p can read the next line.
        QVERIFY(ScanText(notice, pos, "%n%p", { &a }));
        QCOMPARE(a, QStringLiteral("next"));
    }

    void scan_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("result"); // the targets that the row's letters filled, as text

        // Literals compare ASCII case-insensitively; a mismatch still moves on by one.
        QTest::newRow("literal") << "ABC"
                                 << "abc" << true << 4 << "";
        // The mismatch at X makes the call fail, yet pos moves on; it stops at 4, one past the
        // text, even though the format has a fourth literal.
        QTest::newRow("literal mismatch") << "ABX"
                                          << "abcd" << false << 4 << "";
        // %% matches a literal percent in the text, and %i then reads 5.
        QTest::newRow("percent literal") << "%5"
                                         << "%%%i" << true << 3 << "i=5";
        // Texts.
        QTest::newRow("p stops at CR") << "ab\r\ncd"
                                       << "%P" << true << 3 << "s1=ab";
        // A width limits %p to three characters, so pos lands at 4 and the rest stays unread.
        QTest::newRow("p width") << "abcdef,x"
                                 << "%3p" << true << 4 << "s1=abc";
        // %3P takes three characters and then skips to just past the next comma, so %p reads x and
        // pos ends at 9.
        QTest::newRow("P width skips to comma") << "abcdef,x"
                                                << "%3P%p" << true << 9 << "s1=abc s2=x";
        // %s; reads up to the semicolon and consumes it.
        QTest::newRow("s to char") << "ab;c"
                                   << "%s;" << true << 4 << "s1=ab";
        // If the stop character never appears, %s reads to the end and still succeeds.
        QTest::newRow("s to end") << "a,b"
                                  << "%s;" << true << 4 << "s1=a,b";
        // %S. reads up to the dot and then skips the whole following field B, so %p reads C.
        QTest::newRow("S skips next field") << "A.B,C"
                                            << "%S.%p" << true << 6 << "s1=A s2=C";
        // With no stop character after the letter, %s fails without moving pos or writing its
        // target.
        QTest::newRow("s without char") << "abc"
                                        << "%s" << false << 1 << "";
        // With a double quote as its character, %V keeps the quoted part, quotes included, so the
        // comma inside does not end the field.
        QTest::newRow("v keeps quoted commas") << "\"a,b\",c"
                                               << "%V\"%P" << true << 8 << "s1=\"a,b\" s2=c";
        // %"; strips the quotes, then drops everything up to and including the semicolon, so "
        // junk" is lost and pos ends at 16.
        QTest::newRow("quoted field") << "\"a,b\" junk;rest"
                                      << "%\";%p" << true << 16 << "s1=a,b s2=rest";
        // Single quotes can enclose a double quote.
        QTest::newRow("single quoted field") << "'q\"x';y"
                                             << "%\";%p" << true << 8 << "s1=q\"x s2=y";
        // An unquoted field is read up to the stop character.
        QTest::newRow("unquoted field") << "abc;def"
                                        << "%\";%p" << true << 8 << "s1=abc s2=def";
        // An unterminated quote reads to the end of the text and still succeeds.
        QTest::newRow("unterminated quote") << "\"abc"
                                            << "%\";" << true << 5 << "s1=abc";
        // %?: writes no target; it skips past the colon, and %p reads what follows.
        QTest::newRow("skip to char") << "abc:def"
                                      << "%?:%p" << true << 8 << "s1=def";
        // When the skip character is missing, pos stays where it was, so %p reads all of abc, yet
        // the call still reports failure.
        QTest::newRow("skip, char missing") << "abc"
                                            << "%?:%p" << false << 4 << "s1=abc";
        // Whole numbers.
        QTest::newRow("int") << "  -42abc"
                             << "%i" << true << 6 << "i=-42";
        // A leading plus sign is accepted.
        QTest::newRow("int plus") << "+7"
                                  << "%l" << true << 3 << "i=7";
        QTest::newRow("int record") << "12x,34"
                                    << "%I%I" << true << 7 << "i=34";
        // A width caps the number of characters read: 123 out of 12345.
        QTest::newRow("int width") << "12345"
                                   << "%3i" << true << 4 << "i=123";
        // With no digits, %i fails, leaves pos alone and leaves the target at 0.
        QTest::newRow("int none") << "abc"
                                  << "%i" << false << 1 << "i=0";
        // An overflowing number fails and leaves the target at 0, but pos still moves past all 20
        // digits.
        QTest::newRow("int overflow") << "99999999999999999999"
                                      << "%i" << false << 21 << "i=0";
        // %w accepts only 0 to 65535; 65536 and -1 fail after being read.
        QTest::newRow("word max") << "65535"
                                  << "%w" << true << 6 << "i=65535";
        QTest::newRow("word over") << "65536"
                                   << "%w" << false << 6 << "i=0";
        QTest::newRow("word negative") << "-1"
                                       << "%w" << false << 3 << "i=0";
        // Reals.
        QTest::newRow("real exponent") << "1.5e3,"
                                       << "%r" << true << 6 << "f=1500";
        // A number may start with the decimal point.
        QTest::newRow("real point first") << "-.5"
                                          << "%x" << true << 4 << "d=-0.5";
        // An e with no digits after it is left unread: the value is 1 and pos is 2.
        QTest::newRow("real bare exponent") << "1e"
                                            << "%x" << true << 2 << "d=1";
        // A dot and comma with no digits fail without moving pos.
        QTest::newRow("real none") << ".,"
                                   << "%x" << false << 1 << "d=0";
        // A value too large for a double fails but is still consumed.
        QTest::newRow("real too large") << "1e999"
                                        << "%x" << false << 6 << "d=0";
        QTest::newRow("real as float") << "2.25"
                                       << "%x" << true << 5 << "d=2.25";
        // %m stores thousandths rounded to nearest: 12.3456 times 1000 is 12345.6, which becomes
        // 12346.
        QTest::newRow("M thousandths") << "12.3456"
                                       << "%m" << true << 8 << "i=12346";
        // %E allows blanks around the number and moves past the comma, so %p reads x.
        QTest::newRow("E field") << " 2.5 ,x"
                                 << "%E%p" << true << 8 << "f=2.5 s1=x";
        // Booleans.
        QTest::newRow("bool yes") << "yes"
                                  << "%b" << true << 4 << "b=1";
        QTest::newRow("bool on") << "On"
                                 << "%b" << true << 3 << "b=1";
        QTest::newRow("bool ok") << "ok"
                                 << "%b" << true << 3 << "b=1";
        // BAD is a recognised false word, so the scan succeeds with false.
        QTest::newRow("bool bad") << "BAD"
                                  << "%b" << true << 4 << "b=0";
        QTest::newRow("bool one") << "1"
                                  << "%b" << true << 2 << "b=1";
        // %B fails on "maybe" but still moves past it and its comma; %b then reads 1, and the call
        // as a whole reports failure.
        QTest::newRow("bool odd") << "maybe,1"
                                  << "%B%b" << false << 8 << "b=1";
        // Characters, dates and times.
        QTest::newRow("chars") << "a,b"
                               << "%c%c%c" << true << 4 << "c=b";
        // %c on empty text has no character to take and fails.
        QTest::newRow("char at end") << ""
                                     << "%c" << false << 1 << "";
        // In the result column, DAY stands for the day number computed in scan().
        QTest::newRow("date") << "03/05/2024"
                              << "%d" << true << 11 << "i=DAY";
        // An invalid month, or day 30 in the second month, fails after the whole date has been
        // read.
        QTest::newRow("date bad month") << "13/05/2024"
                                        << "%d" << false << 11 << "i=0";
        QTest::newRow("date bad day") << "02/30/2024"
                                      << "%d" << false << 11 << "i=0";
        // A date without its year fails, with pos just past what was read.
        QTest::newRow("date short") << "03/05"
                                    << "%d" << false << 6 << "i=0";
        // Seconds are optional: without them the value is 9 seconds less than TIME.
        QTest::newRow("date time") << "03/05/2024 07:08:09"
                                   << "%j" << true << 20 << "i64=TIME";
        QTest::newRow("date time no seconds") << "03/05/2024 07:08"
                                              << "%j" << true << 17 << "i64=TIME-9";
        // %j needs a time after the date.
        QTest::newRow("date time no time") << "03/05/2024"
                                           << "%j" << false << 11 << "i64=0";
        // Hour 25 is rejected inside a date-time, while %t below accepts 26 hours as a span:
        // 26*3600 = 93600.
        QTest::newRow("date time hour 25") << "03/05/2024 25:00:00"
                                           << "%j" << false << 20 << "i64=0";
        QTest::newRow("time") << "01:02:03"
                              << "%t" << true << 9 << "i=3723";
        QTest::newRow("time negative") << "-01:02:03"
                                       << "%t" << true << 10 << "i=-3723";
        QTest::newRow("time span") << "26:00:00"
                                   << "%t" << true << 9 << "i=93600";
        // Minutes above 59 make %t fail.
        QTest::newRow("time bad minutes") << "01:72:00"
                                          << "%t" << false << 9 << "i=0";
        // Line breaks, blanks and modes.
        QTest::newRow("crlf") << "\r\nX"
                              << "%nX" << true << 4 << "";
        QTest::newRow("lf only") << "\nX"
                                 << "%nX" << false << 2 << "";
        // %_ skips blanks, control characters and the non-ASCII é before matching X, so pos lands
        // at 7.
        QTest::newRow("skip unprintable") << " \t\r\n\u00e9X"
                                          << "%_X" << true << 7 << "";
        // %[ switches to lenient mode, where the literal x may mismatch a without failing; %]
        // restores strict mode before b.
        QTest::newRow("lenient") << "ab"
                                 << "%[x%]b" << true << 3 << "";
        // After %] the mismatch of x counts again, so the call fails.
        QTest::newRow("strict again") << "ab"
                                      << "%[a%]x" << false << 3 << "";
        // In lenient mode up to the end of the format, the failing %i and the unknown %z both
        // leave pos at 1 and the call succeeds.
        QTest::newRow("lenient to the end") << "abc"
                                            << "%[%i%z" << true << 1 << "i=0";
        // Every directive is tried even after a failure.
        QTest::newRow("no early stop") << "abc"
                                       << "%z%p" << false << 4 << "s1=abc";
        // scan() starts this row at pos -5, and the scanner treats that as 1.
        QTest::newRow("position beyond") << "abc"
                                         << "%p" << true << 4 << "s1=abc";
    }
    void scan()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(bool, ok);
        QFETCH(int, position);
        QFETCH(QString, result);

        Scanned r;
        QList<ScanTarget> targets;
        // Each letter of the format takes the target of its kind, in order.
        int texts = 0;
        // This loop follows the format grammar only far enough to choose targets: a percent sign,
        // optional digits and dots, then a letter looked up in lower case.
        for (int i = 0; i < format.size(); ++i) {
            if (format.at(i) != '%' || i + 1 >= format.size())
                continue;
            int k = i + 1;
            while (k < format.size() && (format.at(k).isDigit() || format.at(k) == '.'))
                ++k;
            // A directive cut off by the end of the format takes no target.
            if (k >= format.size())
                break;
            const char letter = format.at(k).toLower().toLatin1();
            i = k;
            switch (letter) {
            case 'p':
            case 's':
            case 'v':
            case '"':
                // A list of ScanTarget pointers whose kinds follow the format's letters.
                targets << (texts == 0 ? &r.s1 : &r.s2);
                ++texts;
                // %s, %v and %" are followed by their stop character, and %? by its skip
                // character; stepping over it keeps that character from being read as part of a
                // directive.
                if (letter != 'p')
                    ++i; // the letter's own character
                break;
            case '?':
                ++i;
                break;
            case 'i':
            case 'l':
            case 'w':
            case 'm':
            case 'd':
            case 't':
                targets << &r.i;
                break;
            case 'j':
            case 'q':
                targets << &r.i64;
                break;
            case 'r':
            case 'e':
                targets << &r.f;
                break;
            case 'x':
                targets << &r.d;
                break;
            case 'b':
                targets << &r.b;
                break;
            case 'c':
                targets << &r.c;
                break;
            }
        }
        // These replace the DAY, TIME and TIME-9 placeholders in the result column.
        const int day = DayNumber(2024, 3, 5);
        const qint64 time = EncodeSuiteTime(2024, 3, 5, 7, 8, 9);
        // Only the "position beyond" row starts outside the text, at -5.
        const bool positionBeyond = QByteArray(QTest::currentDataTag()) == "position beyond";
        int pos = positionBeyond ? -5 : 1;
        // Both the flag and the final position are compared on every row, whether it succeeds or
        // fails.
        QCOMPARE(ScanText(text, pos, format, targets), ok);
        QCOMPARE(pos, position);

        // Each name=value item names one Scanned field; values are compared as text, so numbers,
        // booleans and characters all go through QString conversions.
        for (const QString &item : result.split(' ', Qt::SkipEmptyParts)) {
            const QString name = item.section('=', 0, 0);
            QString want = item.section('=', 1);
            want.replace("DAY", QString::number(day));
            if (want == "TIME")
                want = QString::number(time);
            if (want == "TIME-9")
                want = QString::number(time - 9);
            QString got;
            if (name == "s1")
                got = r.s1;
            else if (name == "s2")
                got = r.s2;
            else if (name == "i")
                got = QString::number(r.i);
            else if (name == "i64")
                got = QString::number(r.i64);
            else if (name == "b")
                got = QString::number(r.b);
            else if (name == "c")
                got = QString(r.c);
            else if (name == "f")
                got = QString::number(r.f);
            else if (name == "d")
                got = QString::number(r.d);
            // A name matching none of the fields compares an empty string with the expected value.
            QCOMPARE(got, want);
        }
    }

    void scanBooleans_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("value");
        // Accepted words ignore case and surrounding blanks and include single letters and the
        // digits 1 and 0.
        for (const char *w : { "YES", "y", "True", "OK", "on", "1", " yes " })
            QTest::newRow(w) << w << true << true;
        for (const char *w : { "NO", "n", "false", "Bad", "OFF", "0" })
            QTest::newRow(w) << w << true << false;
        for (const char *w : { "", "2", "yess", "nope" })
            QTest::newRow(w[0] ? w : "empty") << w << false << false;
    }
    void scanBooleans()
    {
        QFETCH(QString, word);
        QFETCH(bool, ok);
        QFETCH(bool, value);
        // b starts opposite to the expected value, so every row proves that ScanText wrote it;
        // failing words must also leave false rather than the starting true.
        bool b = !value;
        // This overload takes no position and reads from the start of the text.
        QCOMPARE(ScanText(word, "%b", { &b }), ok);
        QCOMPARE(b, value);
    }

    void scanSingleFailureLeavesNotANumber()
    {
        // Starts at 1.0 so that a failed scan is seen to overwrite it.
        float f = 1.0f;
        QVERIFY(!ScanText("abc", "%e", { &f }));
        qint32 bits = 0;
        // memcpy reads the float's raw bits without breaking aliasing rules.
        std::memcpy(&bits, &f, sizeof bits);
        // A failed %e leaves all 32 bits set, which is a NaN pattern, as the next check confirms.
        QCOMPARE(bits, -1);
        QVERIFY(std::isnan(f));
    }

    void scanRelativeTime()
    {
        // The mock clock fixes "now" at 14:35:20 so that relative words give predictable results.
        MockClock clock(QDateTime(QDate(2024, 3, 6), QTime(14, 35, 20)));
        // The target's own value is the base ...
        qint64 t = EncodeSuiteTime(2023, 7, 1, 12, 30, 0);
        QVERIFY(ScanText("TODAY,x", "%Q", { &t }));
        QCOMPARE(t, EncodeSuiteTime(2023, 7, 1, 0, 0, 0));
        // ... or now when it is 0.
        int i = 0;
        QVERIFY(ScanText("LAST HOUR", "%q", { &i }));
        QCOMPARE(qint64(i), EncodeSuiteTime(2024, 3, 6, 13, 0, 0));
        t = 0;
        // NOW - 0:00:20 subtracts 20 seconds from 14:35:20, giving 14:35:00.
        QVERIFY(ScanText("NOW - 0:00:20", "%q", { &t }));
        QCOMPARE(t, EncodeSuiteTime(2024, 3, 6, 14, 35, 0));
        // An empty text gives no relative time and fails.
        QVERIFY(!ScanText("", "%q", { &t }));
    }

    void scanStarWidthComesFromATarget()
    {
        int width = 2;
        QString s;
        // For ScanText, the star width is read from the first target rather than from the text, so
        // width 2 cuts abcdef to ab.
        QVERIFY(ScanText("abcdef", "%*p", { &width, &s }));
        QCOMPARE(s, QStringLiteral("ab"));
    }

    void scanPositions()
    {
        QString s;
        int pos = 0; // 0 counts as 1
        QVERIFY(ScanText("abc", pos, "%p", { &s }));
        QCOMPARE(s, QStringLiteral("abc"));
        QCOMPARE(pos, 4);
        // Starting at 3 reads from the third character, giving c.
        pos = 3;
        QVERIFY(ScanText("abc", pos, "%p", { &s }));
        QCOMPARE(s, QStringLiteral("c"));
        // A start past the end moves to size+1, and %p succeeds with an empty text.
        pos = 1000;
        QVERIFY(ScanText("abc", pos, "%p", { &s }));
        QCOMPARE(s, QString());
        QCOMPARE(pos, 4);
        // The most negative int is treated as position 1; %c fails because the target is a
        // QString, but pos still moves past the character.
        pos = std::numeric_limits<int>::min();
        QVERIFY(ScanText("abc", pos, "%c", { &s }) == false);
        QCOMPARE(pos, 2);
    }

    // Targets of the wrong kind, missing or null fail their directive without writing anything.
    // Every 64-bit whole number written by %l reads back by %l; found by fuzzing, since the
    // scanner refused the largest one and the smallest.
    void wholeNumberLimits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        // Both qint64 extremes must scan, with or without a plus sign, while the values one beyond
        // them fail.
        QTest::newRow("largest") << "9223372036854775807" << true << max;
        QTest::newRow("smallest") << "-9223372036854775808" << true << min;
        QTest::newRow("one above") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("one below") << "-9223372036854775809" << false << qint64(0);
        QTest::newRow("plus sign") << "+9223372036854775807" << true << max;
    }
    void wholeNumberLimits()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        qint64 scanned = 0;
        // A failed scan must leave the target at 0.
        QCOMPARE(ScanText(text, QStringLiteral("%l"), { &scanned }), ok);
        QCOMPARE(scanned, value);
        if (!ok)
            return;
        scanned = 0;
        // Round trip: the text FormatText writes for the value must scan back to that same value.
        QVERIFY(ScanText(
            FormatText(QStringLiteral("%l"), { value }), QStringLiteral("%l"), { &scanned }));
        QCOMPARE(scanned, value);
    }

    void scanTargetKinds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        // Kind codes: 0 qint64, 1 int, 2 bool, 3 QChar, 4 float, 5 double, 6 QString, -1 a null
        // QString pointer, and -2 (no case) an empty target list.
        QTest::addColumn<int>("kind"); // the target offered: see scanTargetKinds()
        QTest::addColumn<bool>("ok");
        QTest::newRow("p into int") << "abc"
                                    << "%p" << 1 << false;
        QTest::newRow("i into text") << "12"
                                     << "%i" << 6 << false;
        // %i also fills qint64 targets; 3000000000 does not fit an int but fits a qint64.
        QTest::newRow("i into int64") << "12"
                                      << "%i" << 0 << true;
        QTest::newRow("i into int, too big") << "3000000000"
                                             << "%i" << 1 << false;
        QTest::newRow("i into int64, big") << "3000000000"
                                           << "%i" << 0 << true;
        QTest::newRow("b into int") << "yes"
                                    << "%b" << 1 << false;
        QTest::newRow("c into text") << "x"
                                     << "%c" << 6 << false;
        // %r and %x accept either floating-point type, provided the value fits; 1e300 overflows a
        // float.
        QTest::newRow("r into double") << "1.5"
                                       << "%r" << 5 << true;
        QTest::newRow("x into float") << "1.5"
                                      << "%x" << 4 << true;
        QTest::newRow("x into float, too big") << "1e300"
                                               << "%x" << 4 << false;
        QTest::newRow("x into int") << "1.5"
                                    << "%x" << 1 << false;
        // %m needs an integer target, so a float is refused.
        QTest::newRow("m into float") << "1.5"
                                      << "%m" << 4 << false;
        QTest::newRow("d into bool") << "03/05/2024"
                                     << "%d" << 2 << false;
        // %j can fill an int target when the value fits.
        QTest::newRow("j into int") << "03/05/2024 00:00:00"
                                    << "%j" << 1 << true;
        QTest::newRow("q into text") << "TODAY"
                                     << "%q" << 6 << false;
        QTest::newRow("null text") << "abc"
                                   << "%p" << -1 << false;
        QTest::newRow("no target") << "abc"
                                   << "%p" << -2 << false;
        // %?b needs no target, but the %p after it still has none, so the call fails.
        QTest::newRow("no target, skip") << "abc"
                                         << "%?b%p" << -2 << false;
        // %n and %_ need no target at all.
        QTest::newRow("no target needed") << "\r\n"
                                          << "%n%_" << -2 << true;
    }
    void scanTargetKinds()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(int, kind);
        QFETCH(bool, ok);
        // Every target starts at a sentinel so that any write on failure shows up as a mismatch.
        qint64 i64 = -7;
        int i = -7;
        bool b = false;
        QChar c('?');
        float f = -7;
        double d = -7;
        QString s = "untouched";
        QList<ScanTarget> targets;
        switch (kind) {
        case 0:
            targets << &i64;
            break;
        case 1:
            targets << &i;
            break;
        case 2:
            targets << &b;
            break;
        case 3:
            targets << &c;
            break;
        case 4:
            targets << &f;
            break;
        case 5:
            targets << &d;
            break;
        case 6:
            targets << &s;
            break;
        case -1:
            // The cast gives the target the QString kind while the pointer itself is null.
            targets << static_cast<QString *>(nullptr);
            break;
        }
        QCOMPARE(ScanText(text, format, targets), ok);
        // Only failures are checked for untouched targets; on success the offered target may
        // change.
        if (!ok) {
            QCOMPARE(i64, -7);
            QCOMPARE(i, -7);
            QCOMPARE(b, false);
            QCOMPARE(f, -7.0f);
            QCOMPARE(d, -7.0);
            QCOMPARE(s, QStringLiteral("untouched"));
        }
    }

    // Formats and texts that end early, or ask for absurd widths, never read out of bounds.
    void scanRobust_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("ok");
        QTest::newRow("lone percent") << "abc"
                                      << "%" << false;
        QTest::newRow("ends after width") << "abc"
                                          << "%12" << false;
        QTest::newRow("ends after precision") << "abc"
                                              << "%1." << false;
        QTest::newRow("star, no target") << "abc"
                                         << "%*p" << false;
        QTest::newRow("v without char") << "abc"
                                        << "%v" << false;
        QTest::newRow("quote without char") << "abc"
                                            << "%\"" << false;
        QTest::newRow("skip without char") << "abc"
                                           << "%?" << false;
        // Huge widths are accepted and read only as much as the text holds.
        QTest::newRow("huge width") << "abc"
                                    << "%999999999p" << true;
        QTest::newRow("huge width number") << "123"
                                           << "%999999999999999p" << true;
        // On empty text, every letter's directive fails, so the call fails.
        QTest::newRow("empty text, everything")
            << ""
            << "%p%s,%v'%\",%i%w%e%r%x%m%b%c%d%j%t%n%_%?x" << false;
        // The same letters in upper case after %[ are lenient, so the call succeeds.
        QTest::newRow("empty text, lenient")
            << ""
            << "%[%P%S,%V'%\",%I%W%E%R%X%M%B%C%D%J%T%N%_%?x" << true;
        QTest::newRow("unknown letter") << "abc"
                                        << "%z" << false;
        // An empty format reads nothing and succeeds.
        QTest::newRow("empty format") << "abc"
                                      << "" << true;
    }
    void scanRobust()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(bool, ok);
        // Enough targets of every kind for the longest row; the "no target" cases live above.
        qint64 i64 = 0;
        int i = 0;
        bool b = false;
        QChar c;
        float f = 0;
        double d = 0;
        QString s;
        // Fifteen targets, ordered to match the letters of the longest row.
        const QList<ScanTarget> any
            = { &s, &s, &s, &s, &i, &i, &f, &f, &d, &i, &b, &c, &i, &i64, &i };
        int pos = 1;
        // Star rows get no targets, so there is nowhere to read the width from.
        QList<ScanTarget> targets = format.startsWith("%*") ? QList<ScanTarget>() : any;
        QCOMPARE(ScanText(text, pos, format, targets), ok);
        // Whatever the outcome, pos must stay between 1 and one past the end.
        QVERIFY(pos >= 1 && pos <= text.size() + 1);
    }

    void scanHugeText()
    {
        // Two million characters with one comma at index 1000000, giving fields of 1000000 and
        // 999999 characters.
        QString big(2000000, QLatin1Char('a'));
        big[1000000] = QLatin1Char(',');
        QString a, b;
        int pos = 1;
        QVERIFY(ScanText(big, pos, "%P%P", { &a, &b }));
        QCOMPARE(a.size(), 1000000);
        QCOMPARE(b.size(), 999999);
        // Both fields were read, so pos is one past the end.
        QCOMPARE(pos, big.size() + 1);
        // Many commas, one field at a time.
        const QString commas(200000, QLatin1Char(','));
        pos = 1;
        int fields = 0;
        // The position check comes first, so the loop stops after the last comma; each call
        // consumes one comma, giving 200000 empty fields.
        while (pos <= commas.size() && ScanText(commas, pos, "%P", { &a }))
            ++fields;
        QCOMPARE(fields, 200000);
    }

    // Random formats, texts, arguments and targets from a fixed seed: nothing may crash, and the
    // position stays within the text (run under the sanitizers to see every stray access).
    void randomInputsStayInBounds()
    {
        // A fixed seed makes every run draw the same inputs.
        QRandomGenerator rng(20240305);
        // Several percent signs in the alphabet make directives common in the random formats.
        const QString formatChars
            = "%%%%*0123456789.pPsSvV\"?iIlLwWeErRxXmMbBcCdDjJtTnNqQ_[]fFz,;'\r\n a";
        const QString textChars = "0123456789/:.,;-+eE \"'\r\nYESyesabc\t";
        auto randomText = [&](const QString &alphabet, int maxLen) {
            QString t;
            // Lengths run from 0 to maxLen inclusive.
            const int len = int(rng.bounded(maxLen + 1));
            for (int k = 0; k < len; ++k)
                t += alphabet.at(rng.bounded(int(alphabet.size())));
            return t;
        };
        qint64 i64 = 0;
        int i = 0;
        bool b = false;
        QChar c;
        float f = 0;
        double d = 0;
        QString s;
        for (int round = 0; round < 5000; ++round) {
            const QString format = randomText(formatChars, 12);
            const QString text = randomText(textChars, 24);
            QList<FormatArg> args;
            QList<ScanTarget> targets;
            // Zero to four argument and target pairs per round.
            const int count = int(rng.bounded(5));
            for (int k = 0; k < count; ++k) {
                // Each case pairs an argument with a target of its kind, but the format is drawn
                // separately, so the letters seldom match them.
                switch (rng.bounded(7)) {
                case 0:
                    args << qint64(rng.generate64());
                    targets << &i64;
                    break;
                case 1:
                    args << int(rng.bounded(100000)) - 50000;
                    targets << &i;
                    break;
                case 2:
                    args << bool(rng.bounded(2));
                    targets << &b;
                    break;
                case 3:
                    args << QChar(char16_t(rng.bounded(0x10000)));
                    targets << &c;
                    break;
                case 4:
                    args << rng.generateDouble() * 1e6 - 5e5;
                    targets << &f;
                    break;
                case 5:
                    args << std::nan("");
                    targets << &d;
                    break;
                case 6:
                    args << text;
                    // Text targets are a null pointer about half the time.
                    targets << static_cast<QString *>(rng.bounded(2) ? &s : nullptr);
                    break;
                }
            }
            // The output is ignored; only a crash or stray access would fail here.
            FormatText(format, args);
            // Starting positions run from -2 to 27, which covers values below 1 and values past
            // the end of a text of at most 24 characters.
            int pos = int(rng.bounded(30)) - 2;
            ScanText(text, pos, format, targets);
            // On failure, the message shows the format and the text that broke the bound.
            QVERIFY2(pos >= 1 && pos <= text.size() + 1, qPrintable(format + " | " + text));
        }
    }

    void formatThenScan()
    {
        // What the format writes, the scanner reads back.
        const qint64 t = EncodeSuiteTime(2030, 12, 31, 23, 59, 58);
        // The line holds the date-time, the name after a comma, a literal comma, "a,b" in double
        // quotes, then -12, 0.25, Yes and -61 seconds, each preceded by a comma.
        const QString line
            = FormatText("%J%P,%\"%I%X%B%T", { t, "ST 1", "a,b", -12, 0.25, true, -61 });
        qint64 t2 = 0;
        QString name, quoted;
        int i = 0, secs = 0;
        double x = 0;
        bool b = false;
        QVERIFY(ScanText(line, "%J%P%\",%I%X%B%T", { &t2, &name, &quoted, &i, &x, &b, &secs }));
        QCOMPARE(t2, t);
        QCOMPARE(name, QStringLiteral("ST 1"));
        QCOMPARE(quoted, QStringLiteral("a,b"));
        QCOMPARE(i, -12);
        QCOMPARE(x, 0.25);
        QCOMPARE(b, true);
        QCOMPARE(secs, -61);
    }

    // Station lists as the general setup gives them.
    void scanNames_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("commas") << "RIVER1,RIVER2,LAKE1"
                                << QStringList { "RIVER1", "RIVER2", "LAKE1" };
        // Blanks inside and around a name are kept, while empty entries between commas are
        // dropped.
        QTest::newRow("blanks kept") << " ST 1 ,ST2" << QStringList { " ST 1 ", "ST2" };
        QTest::newRow("empty entries skipped") << ",ST1,,ST2," << QStringList { "ST1", "ST2" };
        // Both CR LF and a lone LF end a name.
        QTest::newRow("line breaks end names")
            << "ST1\r\nST2\nST3" << QStringList { "ST1", "ST2", "ST3" };
        QTest::newRow("empty") << "" << QStringList {};
    }
    void scanNames()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, names);
        // ScanNames returns the names in list order.
        QCOMPARE(ScanNames(list), names);
    }
};

// Generates a main that needs no GUI and runs every slot; including the moc output is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTextFormat)
#include "tst_textformat.moc"
