#pragma once

#include "SimNetwork.h"

#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>

class SimServer;

// Drives a stand-in: heartbeats, the random-walk generator, a script, and commands from stdin or
// from the bus (method Command of interface org.nimbrel.SuiteSim at /SuiteSim). One command a
// line; see commandHelp().
class SimController final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.nimbrel.SuiteSim")
    Q_DISABLE_COPY_MOVE(SimController)

public:
    SimController(SimServer &server, const SimNetwork &network, QObject *parent);

    static QString commandHelp();

    void startHeartbeat(int seconds);
    // Every period seconds one notice per station with walking sensors (of stations, or of all
    // stations of the network when empty).
    void startRandomWalk(double seconds, quint32 seed, const QStringList &stations);
    bool startScript(const QString &fileName, bool loop, QString *error);

public slots:
    // Runs one command; answers "OK", a result, or "ERROR: ..." for a bad command.
    QString Command(const QString &line);

private:
    void sendNotice(const QString &item, const QString &data, const QString &appId = {});
    void walkOnce();
    void nextScriptLine();
    QString defaultItem() const;

    SimServer &m_server;
    const SimNetwork &m_network;
    QTimer m_heartbeat;
    int m_beats = 0;

    QTimer m_walkTimer;
    QRandomGenerator m_random;
    QStringList m_walkStations;
    QHash<QString, double> m_values; // "STATION.SENSOR" -> current value

    QStringList m_script;
    int m_scriptLine = 0;
    bool m_loop = false;
    bool m_waitingForSubscriber = false;
};
