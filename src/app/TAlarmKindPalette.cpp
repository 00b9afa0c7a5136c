/*
 * Maps an alarm kind to one of four tints, and each tint to its colours; callers take the tint
 * from ForKind and pass it to Background, Text and Bold.
 */
#include "app/TAlarmKindPalette.h"

#include "model/TAlarmItem.h"

TAlarmKindPalette::Tint TAlarmKindPalette::ForKind(quint8 kind)
{
    switch (kind) {
    case AlarmKind::HighHigh:
    case AlarmKind::LowLow:
        return Tint::Red;
    case AlarmKind::High:
    case AlarmKind::Low:
        return Tint::Amber;
    case AlarmKind::NoData:
    case AlarmKind::NoApp:
    case AlarmKind::DataStore:
        return Tint::Violet;
    // Every kind not listed gets no tint.
    default:
        return Tint::None;
    }
}

QColor TAlarmKindPalette::Background(Tint tint)
{
    switch (tint) {
    case Tint::Red:
        return QColor(0xB7, 0x1C, 0x1C);
    case Tint::Amber:
        return QColor(0xFF, 0xC1, 0x07);
    case Tint::Violet:
        return QColor(0x6A, 0x1B, 0x9A);
    case Tint::None:
        break;
    }
    // Tint::None reaches here: an invalid QColor tells the view to keep the list's own colours.
    return {};
}

QColor TAlarmKindPalette::Text(Tint tint)
{
    switch (tint) {
    case Tint::Red:
    case Tint::Violet:
        return QColor(Qt::white);
    case Tint::Amber:
        return QColor(Qt::black);
    case Tint::None:
        break;
    }
    return {};
}
