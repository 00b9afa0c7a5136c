#include "suite/SuiteLocale.h"

#include <QLocale>
#include <QMutex>
#include <optional>

namespace {
QMutex mutex;
std::optional<SuiteLocale> pinned;

QChar firstSeparator(const QString &format, QChar fallback)
{
    for (QChar c : format)
        if (!c.isLetter() && c != QLatin1Char('\'') && !c.isSpace())
            return c;
    return fallback;
}

QString twoDigits(int v)
{
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}
} // namespace

SuiteLocale SuiteLocale::current()
{
    QMutexLocker lock(&mutex);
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
    l.decimalSeparator = dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
    return l;
}

QString SuiteLocale::shortDateLongTime(const QDateTime &when) const
{
    return when.toString(shortDateFormat) + QLatin1Char(' ') + when.toString(longTimeFormat);
}

QString SuiteLocale::formatPattern(const QString &pattern, const QDateTime &when) const
{
    const QDate d = when.date();
    const QTime t = when.time();
    QString out;
    const qsizetype n = pattern.size();
    auto run = [&](qsizetype i) {
        qsizetype j = i;
        while (j < n && pattern.at(j).toLower() == pattern.at(i).toLower())
            ++j;
        return j - i;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = pattern.at(i);
        const QChar lc = c.toLower();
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
            out += len >= 3 ? QString::number(d.year()).rightJustified(4, QLatin1Char('0'))
                            : twoDigits(d.year() % 100);
        } else if (lc == QLatin1Char('m')) {
            out += len >= 2 ? twoDigits(d.month()) : QString::number(d.month());
        } else if (lc == QLatin1Char('d')) {
            out += len >= 2 ? twoDigits(d.day()) : QString::number(d.day());
        } else if (lc == QLatin1Char('h')) {
            out += len >= 2 ? twoDigits(t.hour()) : QString::number(t.hour());
        } else if (lc == QLatin1Char('n')) {
            out += len >= 2 ? twoDigits(t.minute()) : QString::number(t.minute());
        } else if (lc == QLatin1Char('s')) {
            out += len >= 2 ? twoDigits(t.second()) : QString::number(t.second());
        } else if (lc == QLatin1Char('z')) {
            out += QString::number(t.msec()).rightJustified(3, QLatin1Char('0'));
        } else {
            out += pattern.mid(i, len);
        }
        i += len;
    }
    return out;
}
