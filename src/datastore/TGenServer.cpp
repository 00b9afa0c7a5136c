#include "datastore/TGenServer.h"

TGenServer::TGenServer(const TDataStoreGroupSetup &definition)
    : m_definition(definition)
{ }

TGenServer::~TGenServer() = default;

bool TGenServer::IsConnected()
{
    return true;
}

void TGenServer::SetFileExtension(const QString &)
{ }

void TGenServer::SetConnectionParams()
{ }

bool TGenServer::Connect(const QString &, QString &errorText)
{
    errorText.clear();
    return true;
}

int TGenServer::AddStation(const QString &, const QString &, bool)
{
    return 1;
}

bool TGenServer::Reopen(QString &errorText)
{
    errorText.clear();
    return true;
}

bool TGenServer::Close()
{
    return true;
}

bool TGenServer::DeleteStoreFile(const QString &, bool)
{
    return true;
}

bool TGenServer::DataTableExists(const QString &)
{
    return true;
}

bool TGenServer::GetStationList(bool, QStringList &, QString &errorText)
{
    errorText.clear();
    return true;
}

bool TGenServer::PurgeOlderThan(QString &message, QString &errorText)
{
    message.clear();
    errorText.clear();
    return true;
}

void TGenServer::TakeIncludeLists()
{
    m_randomIncludeList = m_definition.RandomInclude;
    m_timedIncludeList = m_definition.TimedInclude;
}
