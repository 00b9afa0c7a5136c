#include "model/AlarmEvaluation.h"

#include "model/AlarmTexts.h"
#include "model/AsciiText.h"
#include "model/DaySpan.h"
#include "model/TStationSensorCache.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Index of the reference entry for span: walking from the oldest, the last entry at least span
// before the newest, the walk stopping at the first entry that is less. -1 when already the
// oldest is less than span before the newest.
qsizetype referenceIndex(const std::deque<THistoryEntry> &history, double span)
{
    const double newest = history.back().Time;
    qsizetype reference = -1;
    for (qsizetype i = 0; i < qsizetype(history.size()); ++i) {
        if (!DaySpan::atLeast(history[size_t(i)].Time, newest, span))
            break;
        reference = i;
    }
    return reference;
}

// First entry of the window of span: the entries after those at least span before the newest
// (counted from the oldest, stopping at the first that is less). -1 when none is that old.
qsizetype windowStart(const std::deque<THistoryEntry> &history, double span)
{
    const qsizetype reference = referenceIndex(history, span);
    return reference < 0 ? -1 : reference + 1;
}

} // namespace

bool ParseValueText(QStringView text, QChar decimalSeparator, double &value)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin].unicode()))
        ++begin;
    while (end > begin && isBlank(text[end - 1].unicode()))
        --end;
    if (begin == end)
        return false;

    // Bring the text into the C form from_chars reads: ASCII, "." as the decimal point, no "+".
    char small[64];
    std::string large;
    const qsizetype length = end - begin;
    char *out = small;
    if (length >= qsizetype(sizeof small)) {
        large.resize(size_t(length));
        out = large.data();
    }
    const char16_t separator = decimalSeparator.unicode();
    qsizetype n = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        char ascii;
        if (c >= u'0' && c <= u'9')
            ascii = char(c);
        else if (c == separator)
            ascii = '.';
        else if (c == u'-' || c == u'+' || c == u'e' || c == u'E')
            ascii = char(c);
        else
            return false;
        out[n++] = ascii;
    }
    const char *first = out;
    const char *last = out + n;
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-' || *first == '+')
            return false;
    }
    double parsed = 0;
    const auto [ptr, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
    if (ec != std::errc() || ptr != last || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool RepeatGate(TStationSensorItem &item, int r, double value, double now, bool sendAlarmOnce)
{
    if (!(item.RepeatInterval > 0))
        return false;
    bool hold = false;
    if (item.LastAlarmValue != TStationSensorItem::NoValueMark) {
        if (r == 1)
            hold = value <= item.LastAlarmValue || sendAlarmOnce;
        else if (r == 2)
            hold = value >= item.LastAlarmValue || sendAlarmOnce;
    }
    if (hold) {
        if (DaySpan::moreThan(item.LastAlarmTime, now, item.RepeatInterval)) {
            hold = false;
            item.LastAlarmValue = TStationSensorItem::NoValueMark;
            item.LastAlarmTime = now;
        }
    } else {
        item.LastAlarmTime = now;
    }
    return hold;
}

bool RocCheck(const TStationSensorItem &item)
{
    const auto &history = item.History;
    if (history.size() < 2 || !DaySpan::positive(item.RocInterval))
        return false;
    const qsizetype reference = referenceIndex(history, item.RocInterval);
    if (reference < 0)
        return false;
    return std::fabs(history.back().Value - history[size_t(reference)].Value)
        > std::fabs(item.RocLimit);
}

bool NoChangeCheck(const TStationSensorItem &item)
{
    const auto &history = item.History;
    if (history.size() < 2 || !DaySpan::positive(item.NoChangeInterval))
        return false;
    const qsizetype reference = referenceIndex(history, item.NoChangeInterval);
    if (reference < 0)
        return false;
    const double base = history[size_t(reference)].Value;
    const double tolerance = std::fabs(item.Deadband);
    for (size_t i = size_t(reference) + 1; i < history.size(); ++i)
        if (std::fabs(history[i].Value - base) > tolerance)
            return false;
    return true;
}

bool StdDevCheck(const TStationSensorItem &item)
{
    const auto &history = item.History;
    if (history.size() < 2 || !DaySpan::positive(item.StdDevInterval))
        return false;
    const qsizetype start = windowStart(history, item.StdDevInterval);
    if (start < 0)
        return false;
    const size_t count = history.size() - size_t(start);
    if (count < 2)
        return false;
    double sum = 0;
    for (size_t i = size_t(start); i < history.size(); ++i)
        sum += history[i].Value;
    const double mean = sum / double(count);
    double squares = 0;
    for (size_t i = size_t(start); i < history.size(); ++i)
        squares += (history[i].Value - mean) * (history[i].Value - mean);
    return std::sqrt(squares / double(count - 1)) > item.StdDevLimit;
}

bool AvgCheck(const TStationSensorItem &item)
{
    const auto &history = item.History;
    if (history.size() < 2 || !DaySpan::positive(item.AvgInterval))
        return false;
    const qsizetype start = windowStart(history, item.AvgInterval);
    if (start < 0)
        return false;
    const size_t count = history.size() - size_t(start);
    if (count == 0)
        return false; // an empty window has no mean
    double sum = 0;
    for (size_t i = size_t(start); i < history.size(); ++i)
        sum += history[i].Value;
    return sum / double(count) > item.AvgLimit;
}

void PruneHistory(TStationSensorItem &item)
{
    auto &history = item.History;
    if (history.size() <= 2)
        return;
    const double keep = std::max(
        { item.NoChangeInterval, item.RocInterval, item.StdDevInterval, item.AvgInterval });
    const double newest = history.back().Time;
    const auto firstRecent = std::find_if(history.begin(), history.end(),
        [&](const THistoryEntry &e) { return !DaySpan::atLeast(e.Time, newest, keep); });
    if (firstRecent != history.end()) {
        history.erase(history.begin(), firstRecent);
        return;
    }
    // Every entry is at least the keep span old, which only happens when no span is positive.
    // Then every reference is the newest entry and every window is empty, so nothing but the
    // last two entries can change a result; keep those instead of letting the history grow
    // without end.
    history.erase(history.begin(), history.end() - 2);
}

bool Evaluate(TStationSensorCache &cache, QStringView station, QStringView sensor,
    TAlarmItems &result, QStringView valueText, double dataTime, QStringView source)
{
    Q_UNUSED(source);
    result.clear();
    const double now = cache.Now();
    TStationSensorItem &item = cache.GetSensor(station, sensor, now);

    double value = 0;
    const bool isNumber = ParseValueText(valueText, cache.DecimalSeparator, value);

    int highHigh = 0, high = 0, low = 0, lowLow = 0;
    bool roc = false, noChange = false, stdDev = false, average = false;
    if (isNumber) {
        if (item.HighHighAlarm > 0)
            highHigh = LimitCheck(item.HighHighAlarm, item.HighHighLimit, value, item.Deadband);
        if (item.HighAlarm > 0)
            high = LimitCheck(item.HighAlarm, item.HighLimit, value, item.Deadband);
        if (item.LowAlarm > 0)
            low = LimitCheck(item.LowAlarm, item.LowLimit, value, item.Deadband);
        if (item.LowLowAlarm > 0)
            lowLow = LimitCheck(item.LowLowAlarm, item.LowLowLimit, value, item.Deadband);

        // A value without a usable time cannot be placed in the history; it would only stay
        // there for good, since no span can be measured against it.
        if (item.AnyHistoryCheck() && std::isfinite(dataTime)) {
            item.History.push_back({ value, dataTime });
            roc = item.RocAlarm != 0 && RocCheck(item);
            noChange = item.NoChangeAlarm != 0 && NoChangeCheck(item);
            stdDev = item.StdDevAlarm != 0 && StdDevCheck(item);
            average = item.AvgAlarm != 0 && AvgCheck(item);
        }
        PruneHistory(item);
    }
    const bool text = item.TextAlarm == 1 && AsciiSameText(valueText, item.TextLimit);

    struct Limit
    {
        int result;
        quint8 kind;
        double limit;
    };
    const Limit limits[] = {
        { highHigh, AlarmKind::HighHigh, item.HighHighLimit },
        { high, AlarmKind::High, item.HighLimit },
        { lowLow, AlarmKind::LowLow, item.LowLowLimit },
        { low, AlarmKind::Low, item.LowLimit },
    };
    // The names as texts of their own, made only for a value that raises something.
    QString stationText, sensorText;
    auto names = [&] {
        if (stationText.isNull()) {
            stationText = station.toString();
            sensorText = sensor.toString();
        }
    };
    bool anyLimit = false;
    for (const Limit &l : limits) {
        if (l.result == 0)
            continue;
        anyLimit = true;
        const bool suppressed
            = cache.UseSpecialLogic && RepeatGate(item, l.result, value, now, cache.SendAlarmOnce);
        names();
        result.append(TAlarmItem { LimitAlarmText(now, l.kind, stationText, sensorText, dataTime,
                                       value, l.result, l.limit),
            l.kind, suppressed, stationText, sensorText });
        item.LastAlarmValue = value;
    }
    if (!anyLimit && cache.UseSpecialLogic
        && item.LastAlarmValue != TStationSensorItem::NoValueMark)
        item.LastAlarmValue = TStationSensorItem::NoValueMark;

    const std::pair<bool, quint8> others[] = {
        { text, AlarmKind::Text },
        { roc, AlarmKind::ROC },
        { noChange, AlarmKind::NoChange },
        { stdDev, AlarmKind::StandardDeviation },
        { average, AlarmKind::Average },
    };
    for (const auto &[fired, kind] : others) {
        if (!fired)
            continue;
        names();
        result.append(TAlarmItem {
            SensorAlarmText(now, kind, stationText, sensorText, dataTime, valueText.toString()),
            kind, false, stationText, sensorText });
    }
    return true;
}
