#include "suite/TSuiteBusWatch.h"

#include "suite/TSuiteBus.h"

TSuiteBusWatch::TSuiteBusWatch(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(CheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TSuiteBusWatch::check);
}

TSuiteBusWatch::~TSuiteBusWatch() = default;

void TSuiteBusWatch::Start()
{
    m_bus = TSuiteBus::Connect({});
    m_lost = !m_bus.isConnected();
    m_timer.start();
}

void TSuiteBusWatch::Stop()
{
    m_timer.stop();
}

void TSuiteBusWatch::check()
{
    // The connection this watch holds is the one that broke, even when someone else has
    // already made a new one under the same name.
    if (!m_lost && !m_bus.isConnected()) {
        m_lost = true;
        emit lost();
    }
    if (!m_lost)
        return;
    const QDBusConnection bus = TSuiteBus::Connect({});
    if (!bus.isConnected())
        return;
    m_bus = bus;
    m_lost = false;
    emit back(m_bus);
}
