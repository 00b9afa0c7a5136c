#pragma once

#include <QString>
#include <optional>

// What a DDE server asks of the program that offers the service. Every call runs on the thread
// that owns the server, one at a time. Service names come in their registered spelling, topics
// and items as the client wrote them. The defaults refuse everything but the connection.
class TDdeServerHandler
{
public:
    virtual ~TDdeServerHandler() = default;

    // A client opens a conversation on (service, topic): allow or refuse.
    virtual bool connectRequest(const QString &service, const QString &topic) { return true; }
    // The value of an item, or nothing when the request is not handled.
    virtual std::optional<QString> request(
        const QString &service, const QString &topic, const QString &item)
    {
        return std::nullopt;
    }
    // A client wants every change of the item: allow or refuse.
    virtual bool adviseStart(const QString &service, const QString &topic, const QString &item)
    {
        return false;
    }
    // An advise loop ended: stopped by its client, or its conversation ended.
    virtual void adviseStop(const QString &service, const QString &topic, const QString &item) { }
    virtual bool poke(
        const QString &service, const QString &topic, const QString &item, const QString &data)
    {
        return false;
    }
    virtual bool execute(const QString &service, const QString &topic, const QString &command)
    {
        return false;
    }
    // A conversation that was allowed has ended (closed by either side).
    virtual void disconnected(const QString &service, const QString &topic) { }
    // Something went wrong in the layer (a misbehaving client, a listener that failed); the
    // server goes on.
    virtual void error(const QString &message) { }
};
