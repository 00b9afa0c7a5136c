#include "links/TSetupEventSink.h"

#include "links/TSuiteLinks.h"

TSetupEventSink::TSetupEventSink(TSuiteLinks &links, QObject *parent)
    : TEventSink(SuiteApp::NBSetup, links, parent)
{ }

QList<TEventSink::Event> TSetupEventSink::Events() const
{
    return {
        { "OnRefresh", SLOT(onRefresh(QString)) },
        { "OnResetAll", SLOT(onRefresh(QString)) }, // a refresh caused by a ResetAll
        { "OnShutdown", SLOT(onShutdown(QString)) },
        { "OnIdentity", SLOT(onIdentity(QString)) },
        { "OnItemChange", SLOT(onItemChange(QString, QString, QString)) },
    };
}

// Each handler returns at once after calling the links: the call may have dropped this sink.

void TSetupEventSink::onRefresh(const QString &appId)
{
    if (IsAdvised())
        m_links.OnRefresh(appId);
}

void TSetupEventSink::onShutdown(const QString &)
{
    if (IsAdvised())
        m_links.OnShutdown();
}

void TSetupEventSink::onIdentity(const QString &appId)
{
    if (IsAdvised())
        m_identity = appId;
}

void TSetupEventSink::onItemChange(const QString &appId, const QString &item, const QString &data)
{
    if (IsAdvised()) {
        m_links.Noticed(App());
        m_links.OnItemChange(appId, item, data);
    }
}
