// The DDE line protocol: line splitting of a received buffer, parsing of every line, and the
// escaping round trip (what is written is what is read back).
#include "FuzzInput.h"
#include "links/dde/DdeProtocol.h"

using namespace DdeProtocol;

namespace {

bool isVerb(const QString &verb)
{
    if (verb.isEmpty())
        return false;
    for (QChar c : verb)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return false;
    return true;
}

// An escaped field holds no blank and no control character, and reads back as it was.
void checkEscapeRoundTrip(const QString &field)
{
    const QByteArray escaped = escape(field);
    FUZZ_CHECK(!escaped.isEmpty());
    for (const char c : escaped) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(u >= 0x20 && u != 0x7F && c != ' ');
    }
    const std::optional<QString> back = unescape(escaped);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == field);
}

// A line that parses is rewritten by makeLine into a line that parses to the same fields.
void checkParsedLine(QByteArrayView line)
{
    const std::optional<QStringList> fields = parseLine(line);
    if (!fields)
        return;
    FUZZ_CHECK(!fields->isEmpty());
    FUZZ_CHECK(isVerb(fields->front()));
    for (qsizetype i = 1; i < fields->size(); ++i)
        checkEscapeRoundTrip(fields->at(i));
    const QByteArray rewritten = makeLine(fields->front().toLatin1(), fields->mid(1));
    FUZZ_CHECK(rewritten.endsWith('\n'));
    const std::optional<QStringList> again = parseLine(QByteArrayView(rewritten).chopped(1));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *fields);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const qsizetype maxLength = 1 + in.byte() * 4;
    const QString field = in.text();
    checkEscapeRoundTrip(field);
    checkEscapeRoundTrip(foldName(field));
    FUZZ_CHECK(sameName(field, foldName(field)));

    // The rest is a received buffer, split as a conversation splits it.
    const QByteArray buffer = in.rest();
    qsizetype pos = 0;
    for (;;) {
        const qsizetype before = pos;
        QByteArrayView line;
        const TakeResult result = takeLine(buffer, pos, maxLength, line);
        if (result != TakeResult::Line) {
            FUZZ_CHECK(pos == before);
            break;
        }
        // The line is the buffer's bytes up to its LF, less one CR before it.
        FUZZ_CHECK(pos > before && pos <= buffer.size());
        FUZZ_CHECK(buffer[pos - 1] == '\n');
        FUZZ_CHECK(line.size() <= maxLength);
        FUZZ_CHECK(line.data() == buffer.constData() + before);
        FUZZ_CHECK(!line.contains('\n'));
        const qsizetype ending = pos - before - line.size();
        FUZZ_CHECK(ending == 1 || (ending == 2 && buffer[pos - 2] == '\r'));
        checkParsedLine(line);
        if (const std::optional<QString> single = unescape(line))
            checkEscapeRoundTrip(*single);
    }
    return 0;
}
