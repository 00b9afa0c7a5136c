#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class TNBAlarmCOMServer;

// One automation object on the suite bus: the members of org.nimbrel.INBAlarmDataCOM over the
// console's item store, and the sinks that receive its events. The object keeps no state of its
// own beyond its sinks: every property is an item of the store.
//
// Members run on the window thread (the bus delivers them there); RaiseItemChange may also be
// called on the intake worker's thread, through the store's item links.
class TNBAlarmCOM final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNBAlarmCOM)
    Q_PROPERTY(QString LASTUPDATE READ LASTUPDATE WRITE setLASTUPDATE)
    Q_PROPERTY(QString LASTALARM READ LASTALARM WRITE setLASTALARM)
    Q_PROPERTY(QString DBSTATUS READ DBSTATUS WRITE setDBSTATUS)

public:
    static inline const QString EventsInterface
        = QStringLiteral("org.nimbrel.INBAlarmDataCOMEvents");
    // get SINGLEITEM of an item the store does not hold.
    static inline const QString UnknownItemText = QStringLiteral("ERROR");

    // A connected event sink: the bus name its events go to.
    struct Sink
    {
        uint Cookie = 0;
        QString Name;
    };

    // owner: the bus name of the client that created the object (empty for the shared object).
    TNBAlarmCOM(TNBAlarmCOMServer &server, const QString &path, const QString &owner,
        QObject *parent = nullptr);

    QString Path() const { return m_path; }
    QString Owner() const { return m_owner; }
    QList<Sink> Sinks() const; // a copy, in the order they were advised
    // Tests and in-process callers: connects name as a sink, as Advise does for a caller; 0 when
    // that client already holds the most sinks it may.
    uint AddSink(const QString &name);
    // Drops every sink of a client that left the bus.
    void DropSinks(const QString &name);
    // Empties the sink list, for a release.
    QList<Sink> TakeSinks();

    // Sends OnItemChange / OnAppShutdown to one sink; false when the bus cannot take it.
    bool SendItemChange(
        const Sink &sink, const QString &appId, const QString &item, const QString &data) const;
    bool SendAppShutdown(const Sink &sink, const QString &appId) const;
    // OnItemChange to every sink; false when the bus cannot take the events. Any thread.
    bool RaiseItemChange(const QString &appId, const QString &item, const QString &data) const;

    QString LASTUPDATE() const { return itemValue(QStringLiteral("$LASTUPDATE")); }
    void setLASTUPDATE(const QString &value) { putItem(QStringLiteral("$LASTUPDATE"), value); }
    QString LASTALARM() const { return itemValue(QStringLiteral("$LASTALARM")); }
    void setLASTALARM(const QString &value) { putItem(QStringLiteral("$LASTALARM"), value); }
    QString DBSTATUS() const { return itemValue(QStringLiteral("$DBSTATUS")); }
    void setDBSTATUS(const QString &value) { putItem(QStringLiteral("$DBSTATUS"), value); }

public slots:
    // --- org.nimbrel.INBAlarmDataCOM ---
    void SetItemChange(const QString &AppID, const QString &Item, const QString &Data);
    QString IsAlive();
    QString GetSINGLEITEM(const QString &Item);
    void PutSINGLEITEM(const QString &Item, const QString &Data);
    void AppShutdown(const QString &AppID);
    void AckAll();
    void SetItemLink(const QString &AppID, const QString &Item);

    // --- org.nimbrel.NBAlarmCOMObject (the objects clients create) ---
    uint Advise();
    void Unadvise(uint Cookie);
    void Release();

    // --- org.nimbrel.NBAlarmCOM (the shared object on the class's path only) ---
    QDBusObjectPath CreateObject();
    QDBusObjectPath GetActiveObject();

private:
    QString itemValue(const QString &item) const;
    void putItem(const QString &item, const QString &value);
    QString caller() const;

    TNBAlarmCOMServer &m_server;
    const QString m_path;
    const QString m_owner;
    mutable QMutex m_sinkLock;
    QList<Sink> m_sinks;
    uint m_lastCookie = 0;
};
