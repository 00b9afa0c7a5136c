/*
 * Builds and reads delimited text records driven by %-directives. FormatText walks the format
 * once, copying plain characters and taking arguments from the FormatArg list in order; each
 * directive converts its argument to the kind its letter asks for and pads it by width and
 * precision. The Scanner class does the reverse for ScanText: from a 1-based start position it
 * matches the format against the text and writes each value through the next ScanTarget pointer,
 * in order. The end position is handed back, so a caller can resume scanning where the last call
 * stopped. In both directions an upper-case letter marks a comma-separated record field, and
 * ScanNames uses "%P" this way to split a list.
 */
#include "suite/TextFormat.h"

#include "suite/SuiteLocale.h"
#include "suite/SuiteTime.h"

#include <QStringView>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// Widths beyond this are taken as this: a field never grows without bound.
constexpr int MaxWidth = 4096;
// Used when a directive gives no precision, or when a "*" precision has no integer argument.
constexpr int DefaultPrecision = 6;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiUpper(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

QChar asciiLower(QChar c)
{
    // Only A to Z are folded; any other character is returned unchanged, so directive letters are
    // matched in ASCII alone.
    return isAsciiUpper(c) ? QChar(c.unicode() + ('a' - 'A')) : c;
}

int clampWidth(qint64 w)
{
    // A negative width, for example -5 from a "*" argument, becomes 0, which means no padding.
    return int(std::clamp<qint64>(w, 0, MaxWidth));
}

// Digits at i, saturating well above MaxWidth.
int readDigits(const QString &s, int &i)
{
    qint64 v = 0;
    while (i < s.size() && isDigit(s.at(i))) {
        // Saturates at 1000000000, so a digit run like "99999999999" cannot overflow; clampWidth
        // or the precision cap then lowers it further.
        v = qMin<qint64>(v * 10 + (s.at(i).unicode() - '0'), 1000000000);
        ++i;
    }
    return int(v);
}

std::optional<bool> boolWord(const QString &word)
{
    // Words are trimmed and upper-cased first, so " on " counts as true; any other word gives no
    // value, which callers treat as a failed conversion.
    static const QStringList yes = { "YES", "Y", "TRUE", "OK", "ON", "1" };
    static const QStringList no = { "NO", "N", "FALSE", "BAD", "OFF", "0" };
    const QString w = word.trimmed().toUpper();
    if (yes.contains(w))
        return true;
    if (no.contains(w))
        return false;
    return std::nullopt;
}

// ---- formatting --------------------------------------------------------------------------------

std::optional<qint64> asInteger(const FormatArg &a)
{
    // Each alternative is tried in turn; the last case reads the argument as a QString.
    if (auto v = std::get_if<qint64>(&a))
        return *v;
    if (auto v = std::get_if<bool>(&a))
        return *v ? 1 : 0;
    if (auto v = std::get_if<QChar>(&a))
        return v->unicode();
    if (auto v = std::get_if<double>(&a)) {
        // NaN, infinity or a magnitude above 9e18 gives no value, because llround would overflow
        // qint64 near 9.22e18; otherwise 2.5 rounds to 3.
        if (!std::isfinite(*v) || std::fabs(*v) > 9.0e18)
            return std::nullopt;
        return qint64(std::llround(*v));
    }
    bool ok = false;
    const qint64 v = std::get<QString>(a).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// A QChar argument has no real value here.
std::optional<double> asReal(const FormatArg &a)
{
    if (auto v = std::get_if<double>(&a))
        return *v;
    if (auto v = std::get_if<qint64>(&a))
        return double(*v);
    if (auto v = std::get_if<bool>(&a))
        return *v ? 1.0 : 0.0;
    if (auto v = std::get_if<QString>(&a)) {
        bool ok = false;
        const double d = v->trimmed().toDouble(&ok);
        return ok ? std::optional<double>(d) : std::nullopt;
    }
    return std::nullopt;
}

QString yesNo(bool b)
{
    return b ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString asText(const FormatArg &a)
{
    if (auto v = std::get_if<QString>(&a))
        return *v;
    if (auto v = std::get_if<qint64>(&a))
        return QString::number(*v);
    // Uses up to 15 significant digits, so 0.1 prints as "0.1" and not as a long binary expansion.
    if (auto v = std::get_if<double>(&a))
        return QString::number(*v, 'g', 15);
    if (auto v = std::get_if<bool>(&a))
        return yesNo(*v);
    return QString(std::get<QChar>(a));
}

// A QChar argument has no boolean value; strings go through the yes/no word lists.
std::optional<bool> asBool(const FormatArg &a)
{
    if (auto v = std::get_if<bool>(&a))
        return *v;
    if (auto v = std::get_if<qint64>(&a))
        return *v != 0;
    if (auto v = std::get_if<double>(&a))
        return *v != 0.0;
    if (auto v = std::get_if<QString>(&a))
        return boolWord(*v);
    return std::nullopt;
}

std::optional<QChar> asChar(const FormatArg &a)
{
    if (auto v = std::get_if<QChar>(&a))
        return *v;
    if (auto v = std::get_if<QString>(&a))
        return v->isEmpty() ? std::nullopt : std::optional<QChar>(v->at(0));
    // A number from 0 to 0xFFFF becomes that UTF-16 code unit, for example 65 gives 'A'; larger or
    // negative numbers give no character.
    if (auto v = std::get_if<qint64>(&a)) {
        if (*v >= 0 && *v <= 0xFFFF)
            return QChar(char16_t(*v));
    }
    return std::nullopt;
}

// A precision below 10 gives exactly that many decimals. From 10 up, nine decimals are printed and
// trailing zeros are trimmed while keeping at least one, so 2.5 gives "2.5" and 3 gives "3.0".
QString realText(double v, int precision)
{
    if (precision < 10)
        return QString::number(v, 'f', precision);
    QString s = QString::number(v, 'f', 9);
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')) && !s.endsWith(QLatin1String(".0")))
            s.chop(1);
    }
    return s;
}

QString rightAligned(const QString &s, int width, bool zeroFill)
{
    if (s.size() >= width)
        return s;
    const qsizetype pad = width - s.size();
    if (!zeroFill)
        return QString(pad, QLatin1Char(' ')) + s;
    // Zeros go after a leading sign: "-42" at width 6 becomes "-00042".
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+')))
        return s.left(1) + QString(pad, QLatin1Char('0')) + s.mid(1);
    return QString(pad, QLatin1Char('0')) + s;
}

QString leftAligned(const QString &s, int width, bool zeroFill)
{
    if (s.size() >= width)
        return s;
    // Zero fill here pads on the right, so "ab" at width 4 becomes "ab00".
    return s + QString(width - s.size(), zeroFill ? QLatin1Char('0') : QLatin1Char(' '));
}

// Quotes are added only when a reader could misread the field: a comma inside, or a leading quote.
// The other quote character is chosen, so `a,b` becomes `"a,b"` and `say "hi", ok` is wrapped in
// single quotes.
QString quotedText(const QString &s)
{
    const QChar dq = QLatin1Char('"');
    const QChar sq = QLatin1Char('\'');
    if (s.contains(QLatin1Char(',')))
        return s.contains(dq) ? sq + s + sq : dq + s + dq;
    if (s.startsWith(dq))
        return sq + s + sq;
    if (s.startsWith(sq))
        return dq + s + dq;
    return s;
}

bool isFormatLetter(QChar lower)
{
    // These are the lower-case directive letters; the caller folds the letter first and uses its
    // case separately.
    return QStringView(u"psfilwrxmbcdjtn\"").contains(lower);
}

} // namespace

QString FormatText(const QString &format, const QList<FormatArg> &args)
{
    QString out;
    qsizetype argIndex = 0;
    // Arguments are used strictly in order; each value directive takes one, and a directive whose
    // argument has run out writes nothing.
    auto nextArg = [&]() -> const FormatArg * {
        return argIndex < args.size() ? &args.at(argIndex++) : nullptr;
    };
    // A "*" width or precision uses up an argument of its own, before the argument of the value.
    auto starValue = [&]() -> std::optional<qint64> {
        const FormatArg *a = nextArg();
        return a ? asInteger(*a) : std::nullopt;
    };

    const int n = int(format.size());
    int i = 0;
    while (i < n) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            ++i;
            continue;
        }
        // The start is kept so that an unknown or unfinished directive can be copied as written.
        const int start = i++;
        if (i < n && format.at(i) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }

        bool zeroFill = false;
        bool hasWidth = false;
        int width = 0;
        int precision = DefaultPrecision;
        if (i < n && format.at(i) == QLatin1Char('0')) {
            zeroFill = true;
            // A lone "0" also counts as a width of 0, so "%0f" prints nothing.
            hasWidth = true;
            ++i;
        }
        if (i < n && format.at(i) == QLatin1Char('*')) {
            ++i;
            hasWidth = true;
            // A "*" argument that is missing or not an integer gives width 0.
            width = clampWidth(starValue().value_or(0));
        } else if (i < n && isDigit(format.at(i))) {
            hasWidth = true;
            width = clampWidth(readDigits(format, i));
        }
        if (i < n && format.at(i) == QLatin1Char('.')) {
            ++i;
            if (i < n && format.at(i) == QLatin1Char('*')) {
                ++i;
                precision = int(std::clamp<qint64>(starValue().value_or(DefaultPrecision), 0, 99));
            } else {
                // A "." with no digits gives precision 0, so "%.r" prints 3.7 as "4".
                precision = qMin(readDigits(format, i), 99);
            }
        }
        if (i >= n) { // an unfinished directive is copied as it stands
            out += QStringView(format).mid(start);
            break;
        }
        const QChar letter = format.at(i++);
        const QChar lower = asciiLower(letter);
        // An unknown letter copies the whole directive, for example "%5z", and uses up no
        // argument.
        if (!isFormatLetter(lower)) {
            out += QStringView(format).mid(start, i - start);
            continue;
        }
        // The comma goes before the field even if its argument is missing or fails to convert, so
        // "%S%I" with "a" and 1 gives "a,1"; "%N" gives a comma and then CRLF.
        if (isAsciiUpper(letter) && !out.isEmpty())
            out += QLatin1Char(',');
        if (lower == QLatin1Char('n')) {
            out += QLatin1String("\r\n");
            continue;
        }
        const FormatArg *arg = nextArg();
        if (!arg)
            continue;

        switch (lower.unicode()) {
        case 'p':
        case 's':
            out += leftAligned(asText(*arg), width, zeroFill);
            break;
        case '"':
            out += quotedText(asText(*arg));
            break;
        case 'f':
            // "f" cuts the text to the width but never pads it.
            out += hasWidth ? asText(*arg).left(width) : asText(*arg);
            break;
        case 'i':
        case 'l':
        case 'w':
            if (auto v = asInteger(*arg))
                out += rightAligned(QString::number(*v), width, zeroFill);
            break;
        case 'r':
        case 'x':
            if (auto v = asReal(*arg))
                out += rightAligned(realText(*v, precision), width, zeroFill);
            break;
        case 'm':
            if (auto v = asReal(*arg))
                out += rightAligned(realText(*v / 1000.0, precision), width, zeroFill);
            break;
        case 'b':
            if (auto v = asBool(*arg))
                out += yesNo(*v);
            break;
        case 'c':
            if (auto v = asChar(*arg))
                out += *v;
            break;
        case 'd':
            if (auto v = asInteger(*arg))
                out += SuiteDateText(int(std::clamp<qint64>(
                    *v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
            break;
        case 'j':
            if (auto v = asInteger(*arg))
                out += SuiteDateTimeText(*v);
            break;
        case 't':
            if (auto v = asInteger(*arg))
                out += SuiteTimeOfDayText(*v);
            break;
        }
    }
    return out;
}

// ---- scanning ----------------------------------------------------------------------------------

namespace {

bool isStop(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

bool isFieldEnd(QChar c)
{
    return c == QLatin1Char(',') || isStop(c);
}

template<typename T> T *targetAs(const ScanTarget *t)
{
    // A null target, or one of another type, gives nullptr, so a store fails and nothing is
    // written to memory of the wrong type.
    if (!t)
        return nullptr;
    auto p = std::get_if<T *>(t);
    return p ? *p : nullptr;
}

class Scanner
{
public:
    // The public position is 1-based and m_p is 0-based. A start past the end leaves m_p at m_n,
    // so every read finds nothing.
    Scanner(const QString &text, int position, const QList<ScanTarget> &targets)
        : m_text(text)
        , m_n(int(text.size()))
        , m_p(qBound(0, position - 1, m_n))
        , m_targets(targets)
    { }

    bool run(const QString &format);
    int position() const { return m_p + 1; }

private:
    // Inside a "%[" ... "%]" region a failure is ignored, but the scan still moves on.
    void fail()
    {
        if (m_strict)
            m_ok = false;
    }
    const ScanTarget *nextTarget()
    {
        return m_ti < m_targets.size() ? &m_targets.at(m_ti++) : nullptr;
    }
    int fieldEnd(int limit) const
    {
        // Gives the index of the next comma, CR or LF before limit, or limit itself.
        int e = m_p;
        while (e < limit && !isFieldEnd(m_text.at(e)))
            ++e;
        return e;
    }
    void skipBlanks(int limit)
    {
        while (m_p < limit
            && (m_text.at(m_p) == QLatin1Char(' ') || m_text.at(m_p) == QLatin1Char('\t')))
            ++m_p;
    }
    std::optional<qint64> readInteger(int limit, bool allowSign = true);
    std::optional<double> readReal(int limit);
    std::optional<qint64> readTriple(int limit, QChar sep, qint64 parts[3], bool thirdOptional);
    std::optional<qint64> readDate(int limit);
    std::optional<qint64> readTimeOfDay(int limit, bool signed_, bool validate);

    bool storeInteger(const ScanTarget *t, std::optional<qint64> v);
    bool storeText(const ScanTarget *t, const QString &v);
    bool storeReal(const ScanTarget *t, std::optional<double> v, bool nanOnFailure);

    const QString &m_text;
    const int m_n;
    int m_p;
    const QList<ScanTarget> &m_targets;
    qsizetype m_ti = 0;
    bool m_strict = true;
    bool m_ok = true;
};

std::optional<qint64> Scanner::readInteger(int limit, bool allowSign)
{
    // Leading blanks are consumed even when no number follows. A sign with no digits after it is
    // left unconsumed.
    skipBlanks(limit);
    int p = m_p;
    bool negative = false;
    if (allowSign && p < limit
        && (m_text.at(p) == QLatin1Char('+') || m_text.at(p) == QLatin1Char('-'))) {
        negative = m_text.at(p) == QLatin1Char('-');
        ++p;
    }
    // The magnitude goes up to 2^63 for a negative number, so that every qint64 reads back.
    const int digitsFrom = p;
    // For example, "-9223372036854775808" reads as the qint64 minimum, which one more would
    // overflow as a positive number.
    const quint64 bound = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 v = 0;
    bool overflow = false;
    while (p < limit && isDigit(m_text.at(p))) {
        const quint64 digit = m_text.at(p).unicode() - '0';
        // This checks that v * 10 + digit stays within bound without computing it. The remaining
        // digits are still consumed after an overflow, so the field is skipped as a whole.
        if (v > (bound - digit) / 10)
            overflow = true;
        else
            v = v * 10 + digit;
        ++p;
    }
    if (p == digitsFrom)
        return std::nullopt;
    m_p = p;
    if (overflow)
        return std::nullopt;
    // The unsigned subtraction wraps, so 2^63 converts to the qint64 minimum.
    return negative ? qint64(0 - v) : qint64(v);
}

std::optional<double> Scanner::readReal(int limit)
{
    skipBlanks(limit);
    int p = m_p;
    if (p < limit && (m_text.at(p) == QLatin1Char('+') || m_text.at(p) == QLatin1Char('-')))
        ++p;
    int digits = 0;
    while (p < limit && isDigit(m_text.at(p)))
        ++p, ++digits;
    if (p < limit && m_text.at(p) == QLatin1Char('.')) {
        ++p;
        while (p < limit && isDigit(m_text.at(p)))
            ++p, ++digits;
    }
    // At least one digit is needed before or after the point: ".5" reads as 0.5, but "." or "-"
    // alone moves nothing.
    if (digits == 0)
        return std::nullopt;
    if (p < limit && (m_text.at(p) == QLatin1Char('e') || m_text.at(p) == QLatin1Char('E'))) {
        int q = p + 1;
        if (q < limit && (m_text.at(q) == QLatin1Char('+') || m_text.at(q) == QLatin1Char('-')))
            ++q;
        // The exponent counts only when digits follow it, so "3e" reads 3 and leaves "e" in the
        // text.
        if (q < limit && isDigit(m_text.at(q))) {
            while (q < limit && isDigit(m_text.at(q)))
                ++q;
            p = q;
        }
    }
    bool ok = false;
    const double v = QStringView(m_text).mid(m_p, p - m_p).toDouble(&ok);
    m_p = p;
    // An exponent too large gives infinity: not a number the suite can store.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Up to three plain numbers separated by sep; false (nullopt) when one is missing.
std::optional<qint64> Scanner::readTriple(int limit, QChar sep, qint64 parts[3], bool thirdOptional)
{
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (m_p >= limit || m_text.at(m_p) != sep) {
                if (k == 2 && thirdOptional) {
                    parts[2] = 0;
                    return 0;
                }
                return std::nullopt;
            }
            ++m_p;
        }
        const auto v = readInteger(limit, false);
        if (!v)
            return std::nullopt;
        parts[k] = *v;
    }
    return 0;
}

std::optional<qint64> Scanner::readDate(int limit)
{
    qint64 mdy[3];
    skipBlanks(limit);
    // Month, day and year come in that order, separated by the locale's date separator; no sign is
    // allowed.
    if (!readTriple(limit, SuiteLocale::current().dateSeparator, mdy, false))
        return std::nullopt;
    // The bounds are checked before the int casts. QDate then rejects days that do not exist, such
    // as 02/30.
    if (mdy[0] > 12 || mdy[1] > 31 || mdy[2] > 9999
        || !QDate(int(mdy[2]), int(mdy[0]), int(mdy[1])).isValid())
        return std::nullopt;
    return DayNumber(int(mdy[2]), int(mdy[0]), int(mdy[1]));
}

std::optional<qint64> Scanner::readTimeOfDay(int limit, bool signed_, bool validate)
{
    skipBlanks(limit);
    bool negative = false;
    if (signed_ && m_p < limit
        && (m_text.at(m_p) == QLatin1Char('+') || m_text.at(m_p) == QLatin1Char('-'))) {
        negative = m_text.at(m_p) == QLatin1Char('-');
        ++m_p;
    }
    qint64 hms[3];
    if (!readTriple(limit, SuiteLocale::current().timeSeparator, hms, true))
        return std::nullopt;
    // Minutes and seconds must be at most 59. Hours are capped at 1000000000, or must be 0 to 23
    // when validate is set.
    if (hms[1] > 59 || hms[2] > 59 || hms[0] > 1000000000 || (validate && hms[0] > 23))
        return std::nullopt;
    // For example, "1:02:03" gives 3723 and a signed "-1:30" gives -5400.
    const qint64 s = hms[0] * 3600 + hms[1] * 60 + hms[2];
    return negative ? -s : s;
}

bool Scanner::storeInteger(const ScanTarget *t, std::optional<qint64> v)
{
    if (!v)
        return false;
    if (auto p = targetAs<qint64>(t)) {
        *p = *v;
        return true;
    }
    if (auto p = targetAs<int>(t)) {
        // A value outside int range fails and leaves the int target as it was.
        if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
            return false;
        *p = int(*v);
        return true;
    }
    return false;
}

bool Scanner::storeText(const ScanTarget *t, const QString &v)
{
    if (auto p = targetAs<QString>(t)) {
        *p = v;
        return true;
    }
    return false;
}

bool Scanner::storeReal(const ScanTarget *t, std::optional<double> v, bool nanOnFailure)
{
    // A value outside float range fails. nanOnFailure is set only by "%e", and then a failed read
    // still overwrites the target.
    if (auto p = targetAs<float>(t)) {
        if (v && std::fabs(*v) <= std::numeric_limits<float>::max()) {
            *p = float(*v);
            return true;
        }
        if (nanOnFailure) { // the bit pattern of the integer -1
            const qint32 minusOne = -1;
            std::memcpy(p, &minusOne, sizeof(float));
        }
        return false;
    }
    if (auto p = targetAs<double>(t)) {
        if (v) {
            *p = *v;
            return true;
        }
        if (nanOnFailure)
            *p = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    return false;
}

bool Scanner::run(const QString &format)
{
    const int fn = int(format.size());
    int i = 0;
    while (i < fn) {
        QChar c = format.at(i++);
        // A "%%" directive falls through to the literal comparison below with c being '%', so it
        // matches one '%' in the text.
        if (c == QLatin1Char('%') && i < fn && format.at(i) == QLatin1Char('%'))
            ++i; // "%%" is a literal "%"
        else if (c == QLatin1Char('%')) {
            // Width and precision; "*" takes the width from the next target's current value.
            bool hasWidth = false;
            int width = 0;
            // A "*" width uses up the next target and reads its current value; that target is not
            // filled.
            if (i < fn && format.at(i) == QLatin1Char('*')) {
                ++i;
                const ScanTarget *t = nextTarget();
                if (auto p = targetAs<qint64>(t)) {
                    hasWidth = true;
                    width = clampWidth(*p);
                } else if (auto p = targetAs<int>(t)) {
                    hasWidth = true;
                    width = clampWidth(*p);
                }
            } else if (i < fn && isDigit(format.at(i))) {
                hasWidth = true;
                width = readDigits(format, i);
            }
            // The precision is read and ignored; scanning has no use for it.
            if (i < fn && format.at(i) == QLatin1Char('.')) {
                ++i;
                if (i < fn && format.at(i) == QLatin1Char('*'))
                    ++i;
                else
                    readDigits(format, i);
            }
            // A directive cut off at the end of the format fails and ends the scan.
            if (i >= fn) {
                fail();
                break;
            }
            const QChar letter = format.at(i++);
            const QChar lower = asciiLower(letter);
            // The width caps how far a field may read: width 3 at index 10 gives limit 13, or less
            // near the end of the text.
            const int limit = hasWidth ? int(qMin<qint64>(m_n, qint64(m_p) + width)) : m_n;
            // The character that follows S, V, " and ?.
            auto argChar = [&]() -> std::optional<QChar> {
                if (i >= fn)
                    return std::nullopt;
                return format.at(i++);
            };

            bool ok = true;
            switch (lower.unicode()) {
            case 'p': {
                // Reads up to the next comma or line break, without consuming it; "%P" then steps
                // over the comma below.
                const int e = fieldEnd(limit);
                ok = storeText(nextTarget(), m_text.mid(m_p, e - m_p));
                m_p = e;
                break;
            }
            case 's': {
                const auto stop = argChar();
                // The target is taken before the stop character is checked, so later directives
                // still get their own targets.
                const ScanTarget *t = nextTarget();
                if (!stop) {
                    ok = false;
                    break;
                }
                int e = m_p;
                while (e < limit && m_text.at(e) != *stop)
                    ++e;
                ok = storeText(t, m_text.mid(m_p, e - m_p));
                m_p = e;
                // The stop character is consumed even just past the width limit.
                if (m_p < m_n && m_text.at(m_p) == *stop)
                    ++m_p;
                break;
            }
            case 'v': {
                const auto quote = argChar();
                const ScanTarget *t = nextTarget();
                if (!quote) {
                    ok = false;
                    break;
                }
                bool quoted = false;
                int e = m_p;
                for (; e < limit; ++e) {
                    const QChar ch = m_text.at(e);
                    // A quote character toggles quoting, so commas between quotes stay in the
                    // value; the quotes are kept. With '"', `"a,b",c` stores `"a,b"`.
                    if (ch == *quote)
                        quoted = !quoted;
                    else if (isStop(ch) || (ch == QLatin1Char(',') && !quoted))
                        break;
                }
                ok = storeText(t, m_text.mid(m_p, e - m_p));
                m_p = e;
                break;
            }
            case '"': {
                const auto stop = argChar();
                const ScanTarget *t = nextTarget();
                if (!stop) {
                    ok = false;
                    break;
                }
                QString value;
                // A value wrapped in ' or " is stored without its quotes. An unterminated quote
                // takes the rest up to the limit.
                if (m_p < limit
                    && (m_text.at(m_p) == QLatin1Char('"')
                        || m_text.at(m_p) == QLatin1Char('\''))) {
                    const QChar quote = m_text.at(m_p);
                    int e = m_p + 1;
                    while (e < limit && m_text.at(e) != quote)
                        ++e;
                    value = m_text.mid(m_p + 1, e - m_p - 1);
                    m_p = e < limit ? e + 1 : e;
                } else {
                    int e = m_p;
                    while (e < limit && m_text.at(e) != *stop && !isStop(m_text.at(e)))
                        ++e;
                    value = m_text.mid(m_p, e - m_p);
                    m_p = e;
                }
                // Whatever follows, up to the stop character, is skipped, so `'x,y' ,z` with stop
                // ',' stores `x,y` and leaves the position before 'z'.
                while (m_p < m_n && m_text.at(m_p) != *stop && !isStop(m_text.at(m_p)))
                    ++m_p;
                if (m_p < m_n && m_text.at(m_p) == *stop)
                    ++m_p;
                ok = storeText(t, value);
                break;
            }
            case '?': {
                const auto target = argChar();
                // Searches the whole rest of the text, ignoring the width, and moves just past the
                // first match; no target is used.
                const qsizetype at = target ? m_text.indexOf(*target, m_p) : -1;
                if (at < 0)
                    ok = false;
                else
                    m_p = int(at) + 1;
                break;
            }
            case 'i':
            case 'l':
                ok = storeInteger(nextTarget(), readInteger(limit));
                break;
            case 'w': {
                auto v = readInteger(limit);
                // Only 0 to 65535 is accepted; anything else fails without storing.
                if (v && (*v < 0 || *v > 65535))
                    v.reset();
                ok = storeInteger(nextTarget(), v);
                break;
            }
            case 'e': {
                const int e = fieldEnd(limit);
                bool parsed = false;
                // The whole field is trimmed and parsed at once. The position moves to the field's
                // end even when the parse fails.
                const double v = QStringView(m_text).mid(m_p, e - m_p).trimmed().toDouble(&parsed);
                m_p = e;
                ok = storeReal(
                    nextTarget(), parsed ? std::optional<double>(v) : std::nullopt, true);
                break;
            }
            case 'r':
            case 'x':
                ok = storeReal(nextTarget(), readReal(limit), false);
                break;
            case 'm': {
                const auto v = readReal(limit);
                std::optional<qint64> thousandths;
                // This reverses the format's "m": "2.5" stores 2500. The 9e15 bound keeps the
                // product within qint64.
                if (v && std::fabs(*v) < 9.0e15)
                    thousandths = qint64(std::llround(*v * 1000.0));
                ok = storeInteger(nextTarget(), thousandths);
                break;
            }
            case 'b': {
                const int e = fieldEnd(limit);
                const auto v = boolWord(m_text.mid(m_p, e - m_p));
                m_p = e;
                const ScanTarget *t = nextTarget();
                if (auto p = targetAs<bool>(t))
                    *p = v.value_or(false);
                ok = v.has_value() && targetAs<bool>(t);
                break;
            }
            case 'c': {
                const ScanTarget *t = nextTarget();
                if (m_p >= limit) {
                    ok = false;
                    break;
                }
                // Takes exactly one character, blanks and commas included.
                const QChar ch = m_text.at(m_p++);
                if (auto p = targetAs<QChar>(t))
                    *p = ch;
                else
                    ok = false;
                break;
            }
            case 'd':
                ok = storeInteger(nextTarget(), readDate(limit));
                break;
            case 'j': {
                std::optional<qint64> when;
                if (const auto day = readDate(limit)) {
                    const int before = m_p;
                    // A date must be followed by at least one blank and an hour from 0 to 23.
                    // "07/04/2021 12:00" gives the day times SecondsPerDay plus 43200; a date
                    // alone fails.
                    skipBlanks(limit);
                    const auto secs
                        = m_p > before ? readTimeOfDay(limit, false, true) : std::nullopt;
                    if (secs)
                        when = *day * SecondsPerDay + *secs;
                }
                ok = storeInteger(nextTarget(), when);
                break;
            }
            case 't':
                ok = storeInteger(nextTarget(), readTimeOfDay(limit, true, false));
                break;
            case 'q': {
                const int e = fieldEnd(limit);
                const QString expression = m_text.mid(m_p, e - m_p);
                m_p = e;
                const ScanTarget *t = nextTarget();
                // The target's current value is the base for the expression, and 0 means
                // SuiteNow(). The result is then stored into the same target, and a blank
                // expression fails.
                qint64 base = 0;
                if (auto p = targetAs<qint64>(t))
                    base = *p;
                else if (auto p = targetAs<int>(t))
                    base = *p;
                if (base == 0)
                    base = SuiteNow();
                ok = !expression.trimmed().isEmpty()
                    && storeInteger(t, RelativeTime(expression, base));
                break;
            }
            case 'n':
                // Only the exact pair CR LF matches; a lone LF fails.
                if (m_p + 1 < m_n && m_text.at(m_p) == QLatin1Char('\r')
                    && m_text.at(m_p + 1) == QLatin1Char('\n'))
                    m_p += 2;
                else
                    ok = false;
                break;
            case '_':
                // Skips every character outside printable ASCII '!' to '~', including spaces, line
                // breaks and non-ASCII text.
                while (m_p < m_n
                    && (m_text.at(m_p) < QLatin1Char('!') || m_text.at(m_p) > QLatin1Char('~')))
                    ++m_p;
                break;
            case '[':
                // Everything up to "%]" may fail without making the scan fail.
                m_strict = false;
                break;
            case ']':
                m_strict = true;
                break;
            default:
                ok = false;
                break;
            }
            if (!ok)
                fail();
            if (isAsciiUpper(letter)) {
                // Move past the next comma so that the fields of a record are read in turn.
                while (m_p < m_n && !isFieldEnd(m_text.at(m_p)))
                    ++m_p;
                if (m_p < m_n && m_text.at(m_p) == QLatin1Char(','))
                    ++m_p;
            }
            continue;
        }

        // A literal character, compared ASCII case-insensitively.
        if (m_p < m_n && asciiLower(m_text.at(m_p)) == asciiLower(c)) {
            ++m_p;
        } else {
            // A mismatch still moves one character on, so a non-strict region keeps pace with the
            // format.
            fail();
            if (m_p < m_n)
                ++m_p;
        }
    }
    return m_ok;
}

} // namespace

// position is in and out, and 1-based; values below 1 count as 1. On return it is the 1-based
// index of the first character not consumed.
bool ScanText(
    const QString &text, int &position, const QString &format, const QList<ScanTarget> &targets)
{
    Scanner scanner(text, qMax(position, 1), targets);
    const bool ok = scanner.run(format);
    position = scanner.position();
    return ok;
}

bool ScanText(const QString &text, const QString &format, const QList<ScanTarget> &targets)
{
    int position = 1;
    return ScanText(text, position, format, targets);
}

// Splits on commas and line breaks and drops empty names, so "a,,b\r\nc" gives a, b and c.
QStringList ScanNames(const QString &list)
{
    QStringList names;
    int position = 1;
    while (position <= list.size()) {
        QString name;
        const int before = position;
        ScanText(list, position, QStringLiteral("%P"), { &name });
        if (position == before)
            ++position; // stopped at a line break: step over it to the next name
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}
