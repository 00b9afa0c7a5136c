// A server's data-update notice text, as the console reads it: the data time, then records
// "station.sensor,value". Any text gives records whose fields hold no separator, and the records
// read, written back as a server writes them, read back the same.
#include "FuzzInput.h"
#include "links/NoticeText.h"
#include "suite/SuiteLocale.h"
#include "suite/SuiteTime.h"
#include "suite/TextFormat.h"

#include <cstdlib>
#include <cstring>

namespace {

bool holdsFieldEnd(QStringView field)
{
    return field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('\r'))
        || field.contains(QLatin1Char('\n'));
}

void checkRecords(const NoticeText &notice)
{
    for (const NoticeText::Record &r : notice.Records) {
        FUZZ_CHECK(!r.Station.isEmpty() && !r.Sensor.isEmpty());
        FUZZ_CHECK(!r.Station.contains(QLatin1Char('.')));
        FUZZ_CHECK(!holdsFieldEnd(r.Station) && !holdsFieldEnd(r.Sensor));
        FUZZ_CHECK(!holdsFieldEnd(r.Value));
    }
}

// The text a server sends for these records.
QString noticeText(const NoticeText &notice)
{
    QString text = FormatText(QStringLiteral("%j"), { notice.Time });
    for (const NoticeText::Record &r : notice.Records)
        text.append(QLatin1Char(','))
            .append(r.Station)
            .append(QLatin1Char('.'))
            .append(r.Sensor)
            .append(QLatin1Char(','))
            .append(r.Value);
    return text;
}

void checkRoundTrip(const NoticeText &notice)
{
    const std::optional<NoticeText> again = NoticeText::Parse(noticeText(notice));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->Time == notice.Time);
    FUZZ_CHECK(again->Records == notice.Records);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "UTC", 1); // every local time exists once
    SuiteLocale::setCurrent(SuiteLocale {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const bool asUtf16 = in.flag();
    const QByteArray bytes = in.rest();
    // The text arrives on the bus as UTF-8; its UTF-16 reading covers every code unit as well.
    QString text;
    if (asUtf16) {
        text.resize(bytes.size() / 2);
        std::memcpy(text.data(), bytes.constData(), size_t(text.size()) * 2);
    } else {
        text = QString::fromUtf8(bytes);
    }
    const std::optional<NoticeText> notice = NoticeText::Parse(text);
    if (!notice)
        return 0;
    checkRecords(*notice);
    // Times from 1985 to the year 9999 are written as they were read.
    static const qint64 lastTime = qint64(DayNumber(9999, 12, 31)) * 86400 + 86399;
    if (notice->Time >= 0 && notice->Time <= lastTime)
        checkRoundTrip(*notice);
    return 0;
}
