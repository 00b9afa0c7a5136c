// The setup records as they arrive from the setup server: variant lists of any length whose
// elements are of any type and value. A list that decodes gives a record that the record's own
// list form decodes to again; a list that does not leaves the caller's record untouched.
#include "FuzzInput.h"
#include "suite/TDAPSSetup.h"
#include "suite/TDDSSetup.h"
#include "suite/TDataServerSetup.h"
#include "suite/TDataStoreGroupSetup.h"
#include "suite/TDecoderSetup.h"
#include "suite/TGeneralSetup.h"
#include "suite/TMuxSetup.h"
#include "suite/TRTUServerSetup.h"
#include "suite/TSensorSetup.h"

#include <QDBusVariant>
#include <QStringList>
#include <cstring>

namespace {

double anyDouble(FuzzInput &in)
{
    const quint64 bits = in.word();
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A number-like text now and then, since texts are read as numbers too.
QString anyText(FuzzInput &in)
{
    switch (in.pick(4)) {
    case 0:
        return QString::number(qint64(in.word()) >> in.pick(64));
    case 1:
        return QString::number(anyDouble(in), 'g', 1 + in.pick(20));
    default:
        return in.text(24);
    }
}

QVariant anyElement(FuzzInput &in, int depth = 0)
{
    switch (in.pick(16)) {
    case 0:
        return QVariant();
    case 1:
        return QVariant(QString()); // a null text
    case 2:
    case 3:
        return anyText(in);
    case 4:
        return in.bytes(16);
    case 5:
        return in.flag();
    case 6:
        return int(in.word());
    case 7:
        return uint(in.word());
    case 8:
        return qlonglong(in.word());
    case 9:
        return qulonglong(in.word());
    case 10:
        return anyDouble(in);
    case 11:
        return float(anyDouble(in));
    case 12:
        return QVariant::fromValue(short(in.word()));
    case 13:
        return QVariant::fromValue(uchar(in.byte()));
    case 14:
        return QStringList { in.text(8) }; // a type no field takes
    default:
        // Elements of a bus "av" arrive wrapped.
        return depth < 2 ? QVariant::fromValue(QDBusVariant(anyElement(in, depth + 1)))
                         : QVariant(in.flag());
    }
}

QVariantList wrapped(const QVariantList &list)
{
    QVariantList out;
    for (const QVariant &v : list)
        out.append(QVariant::fromValue(QDBusVariant(v)));
    return out;
}

template<typename R> void check(const QVariantList &fields)
{
    R record {};
    const R before = record;
    if (!R::Decode(fields, record)) {
        FUZZ_CHECK(record == before); // a refused list changes nothing
        return;
    }
    // The record's own list form decodes to the same record, wrapped or not, and is stable.
    const QVariantList list = record.ToVariantList();
    FUZZ_CHECK(list.size() == R::FieldCount);
    FUZZ_CHECK(list.size() == R::FieldNames().size());
    R again {};
    FUZZ_CHECK(R::Decode(list, again));
    FUZZ_CHECK(again == record);
    FUZZ_CHECK(again.ToVariantList() == list);
    R fromBus {};
    FUZZ_CHECK(R::Decode(wrapped(list), fromBus));
    FUZZ_CHECK(fromBus == record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const int kind = in.pick(9);
    // Mostly lists about as long as the record, some shorter or longer.
    static constexpr int counts[] = { 75, 33, 1, 1, 1, 2, 6, 1, 19 };
    const int length = std::max(0, counts[kind] - 2 + in.pick(5));
    QVariantList fields;
    fields.reserve(length);
    // A list of well-typed elements (mostly) or of anything.
    const bool anything = in.flag();
    for (int i = 0; i < length; ++i)
        fields.append(anything || in.pick(8) == 0 ? anyElement(in) : QVariant(in.flag()));

    switch (kind) {
    case 0:
        check<TSensorSetup>(fields);
        break;
    case 1:
        check<TGeneralSetup>(fields);
        break;
    case 2:
        check<TDataServerSetup>(fields);
        break;
    case 3:
        check<TDecoderSetup>(fields);
        break;
    case 4:
        check<TDAPSSetup>(fields);
        break;
    case 5:
        check<TMuxSetup>(fields);
        break;
    case 6:
        check<TRTUServerSetup>(fields);
        break;
    case 7:
        check<TDDSSetup>(fields);
        break;
    default:
        check<TDataStoreGroupSetup>(fields);
        break;
    }
    return 0;
}
