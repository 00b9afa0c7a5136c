#pragma once

#include "core/TConsoleServices.h"

// The console's services doing nothing, for tests and benchmarks that stand in for the console:
// derive and override only what the test records.
class ConsoleServicesStub : public TConsoleServices
{
public:
    void AddStatusLine(const QString &) override { }
    void SetPublishedItem(const QString &, const QString &) override { }
    int LogDetail() const override { return Detail; }
    void PushStationMessage(
        const QString &, const QString &, const QString &, double, const QString &) override
    { }
    void SetLastDataText(const QString &) override { }
    void ReInitialize() override { }
    void ForcedClose() override { }

    int Detail = 0;
};
