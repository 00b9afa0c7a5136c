#pragma once

#include <QColor>

// The colours an alarm line is shown in, by its kind: the most urgent limits (HighHigh, LowLow)
// white bold text on dark red, the other limits (High, Low) black text on amber, the system
// alarms (NoData, NoApp, data store connection) white text on violet; every other kind, and a
// line without one, in the list's own colours. Each pair keeps a luminance contrast of at least
// 4.5:1, so that the text stays readable on a greyscale screen or print.
class TAlarmKindPalette final
{
public:
    enum class Tint
    {
        None,
        Red,
        Amber,
        Violet
    };

    static Tint ForKind(quint8 kind);
    // Invalid colours for Tint::None.
    static QColor Background(Tint tint);
    static QColor Text(Tint tint);
    static bool Bold(Tint tint) { return tint == Tint::Red; }
};
