/*
 * Passes a suite server's item changes and shutdown to TSuiteLinks, but only while this sink is
 * advised.
 */
#include "links/TServerEventSink.h"

#include "links/TSuiteLinks.h"

TServerEventSink::TServerEventSink(SuiteApp app, TSuiteLinks &links, QObject *parent)
    : TEventSink(app, links, parent)
{ }

QList<TEventSink::Event> TServerEventSink::Events() const
{
    return {
        { "OnItemChange", SLOT(onItemChange(QString, QString, QString)) },
        { "OnShutdown", SLOT(onShutdown()) },
    };
}

void TServerEventSink::onItemChange(const QString &appId, const QString &item, const QString &data)
{
    if (IsAdvised()) {
        // The server's notice time is recorded before the change is handled.
        m_links.Noticed(App());
        m_links.OnItemChange(appId, item, data);
    }
}

void TServerEventSink::onShutdown()
{
    if (IsAdvised())
        m_links.OnServerShutdown(App()); // drops this sink: nothing may follow
}
