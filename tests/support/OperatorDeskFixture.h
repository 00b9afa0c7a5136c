#pragma once

#include "ConsoleServicesStub.h"
#include "app/TAuditTrail.h"
#include "app/TConsoleJournal.h"
#include "app/TConsoleLineList.h"
#include "app/TOperatorDesk.h"
#include "core/TAppSettings.h"
#include "core/TConsoleObserver.h"
#include "journal/TNotifyJournal.h"

#include <QDate>
#include <QFile>
#include <QStringList>

// The operator desk over real Alarms and Acked Alarms lists, a real journal beside a settings
// file of folder and the audit trail in folder/Alarms, as the console wires them; the status
// lines, acknowledgements announced and sound stops are recorded. Alarms are raised as the
// console shows them: recorded in the journal (which gives their ids), newest on top.
struct OperatorDeskFixture
{
    struct Services final : ConsoleServicesStub
    {
        void AddStatusLine(const QString &line) override { Lines << line; }
        QStringList Lines;
    };
    struct Observer final : TConsoleObserver
    {
        void AlarmsAcknowledged(const QList<Alarm> &alarms) override { Acked << alarms; }
        QList<Alarm> Acked;
    };

    explicit OperatorDeskFixture(const QString &folder)
        : Folder(folder)
        , Journal(ServicesStub, Settings)
        , Audit(folder + QStringLiteral("/Alarms"),
              [this](const QString &line) { ServicesStub.Lines << line; })
        , Desk({ Alarms, Acked, Journal, Audit, Announced, [this] { ++SoundStops; }, {} })
    {
        Journal.Open(SettingsFile());
        Audit.SetJournal(Journal.Journal());
    }

    QString SettingsFile() const { return Folder + QStringLiteral("/NBAlarm.XFG"); }

    // Raises alarms (oldest first) as the console shows them; their ids.
    QList<qint64> Raise(const QStringList &texts)
    {
        QList<TConsoleLineList::Entry> entries;
        for (const QString &text : texts)
            entries.append({ text, 1, text.section(QLatin1Char('.'), 0, 0),
                text.section(QLatin1Char('.'), 1, 1).section(QLatin1Char(' '), 0, 0) });
        Journal.RecordAlarms(entries);
        QList<qint64> ids;
        for (const TConsoleLineList::Entry &entry : std::as_const(entries)) {
            Alarms.InsertTop(entry);
            ids << entry.Id;
        }
        return ids;
    }

    // The lines of the audit file of a day.
    QStringList AuditLines(const QDate &date) const
    {
        QFile file(Audit.FileNameFor(date));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.constLast().isEmpty())
            lines.removeLast();
        return lines;
    }

    QString Folder;
    Services ServicesStub;
    TAppSettings Settings;
    TConsoleLineList Alarms;
    TConsoleLineList Acked;
    TConsoleJournal Journal;
    TAuditTrail Audit;
    Observer Announced;
    int SoundStops = 0;
    TOperatorDesk Desk;
};
