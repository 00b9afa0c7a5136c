#pragma once

#include <QString>
#include <vector>

class SettingSource;

// The stations and sensors the group editor offers for a group's sensor selection: one entry per
// (station, sensor) pair the setup server lists, in one of two orders, and the two-level tree
// built from them. It shares nothing with the intake worker's sensor cache.
class TGroupStationSensorList final
{
public:
    struct Entry
    {
        QString Station;
        QString Sensor;
    };

    enum class View
    {
        ByStations, // stations at the top, their sensors below
        BySensors // sensor names at the top, the stations that have them below
    };

    enum class Image
    {
        Station,
        Sensor
    };

    // One node of the tree. Leaves carry the entry they stand for; top-level nodes carry none.
    struct Node
    {
        QString Text;
        Image Picture = Image::Station;
        std::vector<Node> Children;
        bool HasEntry = false;
        Entry Item;
    };

    // How a blank node text shows in the tree.
    static inline const QString BlankText = QStringLiteral("<NULL>");

    // Rebuilds the list from the setup server: for every name in "General,Stations" (a name runs
    // to the next comma, carriage return or line feed; empty names skipped), one entry for every
    // comma-separated name in "Station:<name>,Sensors". A station whose answer is missing, empty,
    // "ERROR" (any case) or whose query throws contributes nothing. A station query that fails
    // after SilentServerMs or more ends the load with the entries read so far.
    void Load(SettingSource &setup);
    static constexpr qint64 SilentServerMs = 2000;

    void Clear() { m_entries.clear(); }
    void Add(const QString &station, const QString &sensor);
    int count() const { return int(m_entries.size()); }
    const Entry &at(int index) const { return m_entries[size_t(index)]; }

    // Sorts stably by station then sensor, or by sensor then station; ASCII case-insensitive.
    void Sort(View view);
    // Sorts for the view, then walks the list: a top-level node is reused while its text equals
    // (ASCII case-insensitive) the last one's, a child while it equals its parent's last child.
    std::vector<Node> BuildTree(View view);

    // The selection line of an entry, "Station.Sensor"; empty for an entry with a blank sensor
    // name, which would otherwise occur in every alarm text of its station.
    static QString SelectionText(const Entry &entry);

private:
    std::vector<Entry> m_entries;
};
