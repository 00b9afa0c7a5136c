// The format and scan language: FormatText and ScanText with any format, text, arguments and
// targets, ScanNames with any list; and the round trips the suite relies on (a number, a suite
// time, a text and a quoted text written by FormatText read back by ScanText).
#include "FuzzInput.h"
#include "suite/SuiteLocale.h"
#include "suite/SuiteTime.h"
#include "suite/TextFormat.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

FormatArg chooseArg(FuzzInput &in)
{
    switch (in.pick(5)) {
    case 0:
        return qint64(in.word());
    case 1:
        return in.flag();
    case 2:
        return QChar(char16_t(in.byte() | in.byte() << 8));
    case 3: {
        const quint64 bits = in.word();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default:
        return in.text(32);
    }
}

// Storage for scan targets of every kind.
struct Targets
{
    qint64 i64[4] = {};
    int i[4] = {};
    bool b[4] = {};
    QChar c[4];
    float f[4] = {};
    double d[4] = {};
    QString s[4];
};

ScanTarget chooseTarget(FuzzInput &in, Targets &t)
{
    const int slot = in.pick(4);
    switch (in.pick(8)) {
    case 0:
        t.i64[slot] = qint64(in.word());
        return &t.i64[slot];
    case 1:
        t.i[slot] = int(in.word());
        return &t.i[slot];
    case 2:
        return &t.b[slot];
    case 3:
        return &t.c[slot];
    case 4:
        return &t.f[slot];
    case 5:
        return &t.d[slot];
    case 6:
        return &t.s[slot];
    default:
        return static_cast<QString *>(nullptr);
    }
}

void checkRoundTrips(FuzzInput &in)
{
    // A whole number.
    const qint64 n = qint64(in.word());
    qint64 number = ~n;
    FUZZ_CHECK(
        ScanText(FormatText(QStringLiteral("%l"), { n }), QStringLiteral("%L"), { &number }));
    FUZZ_CHECK(number == n);

    // A suite time from 1985 to the year 9999.
    const qint64 lastTime = qint64(DayNumber(9999, 12, 31)) * 86400 + 86399;
    const qint64 time = qint64(in.word() % quint64(lastTime + 1));
    qint64 scannedTime = -1;
    const QString timeText = FormatText(QStringLiteral("%j"), { time });
    FUZZ_CHECK(ScanText(timeText + QLatin1Char(','), QStringLiteral("%J"), { &scannedTime }));
    FUZZ_CHECK(scannedTime == time);

    // A text without a field end, and a quoted text, in a record of two fields.
    QString text = in.text(40);
    text.remove(QRegularExpression(QStringLiteral("[,\r\n]")));
    QString quoted = in.text(40);
    quoted.remove(QRegularExpression(QStringLiteral("[\r\n']")));
    const QString record = FormatText(QStringLiteral("%p,%\",%l"), { text, quoted, n });
    QString first, second;
    qint64 third = ~n;
    FUZZ_CHECK(ScanText(record, QStringLiteral("%P%\",%L"), { &first, &second, &third }));
    FUZZ_CHECK(first == text);
    FUZZ_CHECK(second == quoted);
    FUZZ_CHECK(third == n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Suite times are local: one zone without daylight saving makes every time exist once.
    setenv("TZ", "UTC", 1);
    SuiteLocale::setCurrent(SuiteLocale {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);

    // Formatting never fails and never reads past its arguments.
    const QString format = in.text(64);
    QList<FormatArg> args;
    for (int i = in.pick(6); i > 0; --i)
        args.append(chooseArg(in));
    FormatText(format, args);

    // Scanning never reads outside the text and leaves the position within it.
    const QString scanFormat = in.text(64);
    const QString text = in.text(128);
    auto targets = std::make_unique<Targets>();
    QList<ScanTarget> targetList;
    for (int i = in.pick(6); i > 0; --i)
        targetList.append(chooseTarget(in, *targets));
    int position = int(qint8(in.byte()));
    ScanText(text, position, scanFormat, targetList);
    FUZZ_CHECK(position >= 1 && position <= text.size() + 1);

    // A name list: the parts between commas and line breaks, empty ones left out.
    const QString list = in.text(128);
    FUZZ_CHECK(ScanNames(list)
        == list.split(QRegularExpression(QStringLiteral("[,\r\n]")), Qt::SkipEmptyParts));

    checkRoundTrips(in);
    return 0;
}
