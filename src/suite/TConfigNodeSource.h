#pragma once

#include "suite/TNetworkSource.h"

// The suite's own nodes, listed in the suite configuration:
//   [Nodes]
//   Domain=Hydro network      the domain they are shown under (default "Suite")
//   Computers=hydro1,hydro2   computer names, comma-separated
class TConfigNodeSource final : public TNetworkSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TConfigNodeSource)

public:
    using TNetworkSource::TNetworkSource;

    QString Name() const override { return QStringLiteral("Nimbrel suite nodes"); }
    void Start() override;
};
