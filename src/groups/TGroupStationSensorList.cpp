#include "groups/TGroupStationSensorList.h"

#include "model/AsciiText.h"
#include "suite/Clock.h"
#include "suite/SettingSource.h"
#include "suite/TextFormat.h"

#include <algorithm>

namespace {

// The sensor names of a station's answer. Two commas in a row give an empty name, which the tree
// shows as a blank node; a trailing comma gives none.
QStringList sensorNames(QString answer)
{
    answer.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    QStringList names = answer.split(QLatin1Char(','));
    if (names.size() > 1 && names.constLast().isEmpty())
        names.removeLast();
    return names;
}

// Compares blank texts as one: they all show as the same blank node.
bool sameNodeText(const QString &a, const QString &b)
{
    const bool blankA = a.trimmed().isEmpty();
    const bool blankB = b.trimmed().isEmpty();
    if (blankA || blankB)
        return blankA == blankB;
    return AsciiSameText(a, b);
}

QString shownText(const QString &text)
{
    return text.trimmed().isEmpty() ? TGroupStationSensorList::BlankText : text;
}

} // namespace

void TGroupStationSensorList::Load(SettingSource &setup)
{
    m_entries.clear();
    QString stations;
    try {
        if (!setup.GetSetting(QStringLiteral("General,Stations"), stations))
            return;
    } catch (...) {
        return;
    }
    for (const QString &station : ScanNames(stations)) {
        QString answer;
        const qint64 asked = Clock::currentMSecsSinceEpoch();
        bool answered = false;
        try {
            answered = setup.GetSetting(
                QStringLiteral("Station:") + station + QStringLiteral(",Sensors"), answer);
        } catch (...) {
            // this station is skipped
        }
        if (!answered) {
            // A missing setting is answered at once; a failure that took this long is the server
            // no longer answering, and every further station would freeze the window as long.
            if (Clock::currentMSecsSinceEpoch() - asked >= SilentServerMs)
                return;
            continue;
        }
        if (answer.isEmpty() || AsciiSameText(answer, u"ERROR"))
            continue;
        for (const QString &sensor : sensorNames(answer))
            Add(station, sensor);
    }
}

void TGroupStationSensorList::Add(const QString &station, const QString &sensor)
{
    m_entries.push_back({ station, sensor });
}

void TGroupStationSensorList::Sort(View view)
{
    const bool byStations = view == View::ByStations;
    std::stable_sort(
        m_entries.begin(), m_entries.end(), [byStations](const Entry &a, const Entry &b) {
            const QString &a1 = byStations ? a.Station : a.Sensor;
            const QString &b1 = byStations ? b.Station : b.Sensor;
            if (const int c = AsciiCompareText(a1, b1); c != 0)
                return c < 0;
            const QString &a2 = byStations ? a.Sensor : a.Station;
            const QString &b2 = byStations ? b.Sensor : b.Station;
            return AsciiCompareText(a2, b2) < 0;
        });
}

std::vector<TGroupStationSensorList::Node> TGroupStationSensorList::BuildTree(View view)
{
    Sort(view);
    const bool byStations = view == View::ByStations;
    std::vector<Node> top;
    std::vector<QString> topKeys; // the texts as listed, before the blank substitution
    for (const Entry &entry : m_entries) {
        const QString &parentText = byStations ? entry.Station : entry.Sensor;
        const QString &childText = byStations ? entry.Sensor : entry.Station;
        if (top.empty() || !sameNodeText(topKeys.back(), parentText)) {
            Node parent;
            parent.Text = shownText(parentText);
            parent.Picture = byStations ? Image::Station : Image::Sensor;
            top.push_back(std::move(parent));
            topKeys.push_back(parentText);
        }
        std::vector<Node> &children = top.back().Children;
        if (!children.empty() && sameNodeText(children.back().Item.Station, entry.Station)
            && sameNodeText(children.back().Item.Sensor, entry.Sensor))
            continue;
        Node child;
        child.Text = shownText(childText);
        child.Picture = byStations ? Image::Sensor : Image::Station;
        child.HasEntry = true;
        child.Item = entry;
        children.push_back(std::move(child));
    }
    return top;
}

QString TGroupStationSensorList::SelectionText(const Entry &entry)
{
    if (entry.Sensor.trimmed().isEmpty())
        return {};
    return entry.Station + QLatin1Char('.') + entry.Sensor;
}
