/*
 * Keeps one process-wide SuiteLocale, read from the system locale on the first current() call
 * unless setCurrent pinned one first. It also formats dates in the suite's own pattern language.
 * formatPattern walks the pattern in runs of one letter, ignoring case. Each recognised run
 * becomes a zero-padded number written by appendNumber, and each "/" or ":" becomes the locale's
 * separator.
 */
#include "suite/SuiteLocale.h"

#include <QLocale>
#include <QMutex>
#include <optional>

namespace {
QMutex mutex;
// Empty until the first current() or setCurrent call. It is always read and written under mutex.
std::optional<SuiteLocale> pinned;

// For "dd.MM.yyyy" this returns '.'. Letters, quotes and blanks are skipped, so a format with no
// other character gives fallback.
QChar firstSeparator(const QString &format, QChar fallback)
{
    for (QChar c : format)
        if (!c.isLetter() && c != QLatin1Char('\'') && !c.isSpace())
            return c;
    return fallback;
}

// Appends v in decimal, with leading zeros to width digits at least; no text of its own is
// made (a pattern is written for every alarm line).
void appendNumber(QString &out, int v, int width)
{
    char digits[12];
    int n = 0;
    // Unsigned negation yields the magnitude even for the most negative int, where -v would
    // overflow.
    unsigned magnitude = v < 0 ? 0u - unsigned(v) : unsigned(v);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // Padded as QString::rightJustified pads the whole number, sign included.
    for (int i = n + (v < 0 ? 1 : 0); i < width; ++i)
        out += QLatin1Char('0');
    // For example, v = -5 with width 3 writes one zero before the sign, giving "0-5".
    if (v < 0)
        out += QLatin1Char('-');
    while (n > 0)
        out += QLatin1Char(digits[--n]);
}
} // namespace

SuiteLocale SuiteLocale::current()
{
    QMutexLocker lock(&mutex);
    // The system locale is read only once. Later changes to it are not seen until setCurrent
    // replaces the pinned value.
    if (!pinned)
        pinned = fromSystem();
    return *pinned;
}

void SuiteLocale::setCurrent(const SuiteLocale &locale)
{
    QMutexLocker lock(&mutex);
    pinned = locale;
}

SuiteLocale SuiteLocale::fromSystem()
{
    const QLocale sys = QLocale::system();
    SuiteLocale l;
    l.shortDateFormat = sys.dateFormat(QLocale::ShortFormat);
    l.longTimeFormat = sys.timeFormat(QLocale::LongFormat);
    // The long time format may name a time zone ("t"); status lines do without it.
    l.longTimeFormat.remove(QLatin1Char('t'));
    l.longTimeFormat = l.longTimeFormat.trimmed();
    l.dateSeparator = firstSeparator(l.shortDateFormat, QLatin1Char('/'));
    l.timeSeparator = firstSeparator(l.longTimeFormat, QLatin1Char(':'));
    const QString dp = sys.decimalPoint();
    // An empty decimal point falls back to '.'.
    l.decimalSeparator = dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
    return l;
}

QString SuiteLocale::shortDateLongTime(const QDateTime &when) const
{
    return when.toString(shortDateFormat) + QLatin1Char(' ') + when.toString(longTimeFormat);
}

QString SuiteLocale::formatPattern(const QString &pattern, const QDateTime &when) const
{
    return formatPattern(pattern, when.date(), when.time());
}

QString SuiteLocale::formatPattern(const QString &pattern, QDate d, QTime t) const
{
    QString out;
    out.reserve(pattern.size() + 8);
    const qsizetype n = pattern.size();
    // Length of the run of the letter at i, ignoring case; for example "yyYY" is a run of 4.
    auto run = [&](qsizetype i) {
        qsizetype j = i;
        while (j < n && pattern.at(j).toLower() == pattern.at(i).toLower())
            ++j;
        return j - i;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = pattern.at(i);
        const QChar lc = c.toLower();
        // Copies text up to the matching quote of the same kind. An unclosed quote copies the rest
        // of the pattern, and an empty pair copies nothing.
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype close = pattern.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? n : close;
            out += pattern.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (c == QLatin1Char('/')) {
            out += dateSeparator;
            ++i;
            continue;
        }
        if (c == QLatin1Char(':')) {
            out += timeSeparator;
            ++i;
            continue;
        }
        const qsizetype len = run(i);
        if (lc == QLatin1Char('y')) {
            // Three or more y's print the year with at least four digits. One or two print the
            // year modulo 100, so 2024 prints "24".
            if (len >= 3)
                appendNumber(out, d.year(), 4);
            else
                appendNumber(out, d.year() % 100, 2);
        } else if (lc == QLatin1Char('m')) {
            // Here "m" is the month and "n" the minute, unlike QDateTime's letters.
            appendNumber(out, d.month(), len >= 2 ? 2 : 1);
        } else if (lc == QLatin1Char('d')) {
            appendNumber(out, d.day(), len >= 2 ? 2 : 1);
        } else if (lc == QLatin1Char('h')) {
            appendNumber(out, t.hour(), len >= 2 ? 2 : 1);
        } else if (lc == QLatin1Char('n')) {
            appendNumber(out, t.minute(), len >= 2 ? 2 : 1);
        } else if (lc == QLatin1Char('s')) {
            appendNumber(out, t.second(), len >= 2 ? 2 : 1);
        } else if (lc == QLatin1Char('z')) {
            // A run of z's of any length prints the milliseconds as three digits.
            appendNumber(out, t.msec(), 3);
        } else {
            // Any other character is copied as its whole run. "/" and ":" never reach this point
            // because they are handled above, one character at a time.
            out += QStringView(pattern).mid(i, len);
        }
        i += len;
    }
    return out;
}
