/*
 * Asks for the setups one request at a time through FetchSensorSetup, each into a fresh
 * TSensorSetup, counts any exception as NoAnswer, and reports each result with its index before
 * the next request.
 */
#include "suite/SensorSetupSource.h"

#include "suite/TSensorSetup.h"

void SensorSetupSource::FetchSensorSetups(
    const std::vector<Request> &requests, const SetupAnswer &answered)
{
    for (size_t index = 0; index < requests.size(); ++index) {
        const Request &request = requests[index];
        TSensorSetup setup;
        Fetch fetch = Fetch::NoAnswer;
        try {
            fetch = FetchSensorSetup(request.Station, request.Sensor, setup);
        } catch (...) {
            fetch = Fetch::NoAnswer;
        }
        answered(index, fetch, setup);
    }
}
