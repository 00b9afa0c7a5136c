#include "suite/TConfigNodeSource.h"

#include "suite/TSuiteConfig.h"

#include <QTimer>

void TConfigNodeSource::Start()
{
    // The file is read at the time of each enumeration, so that an edited list shows at once;
    // the answers come from the event loop, as every source's do.
    QTimer::singleShot(0, this, [this] {
        const TSuiteConfig config = TSuiteConfig::Load();
        for (const QString &computer : config.Nodes)
            emit computerFound(config.NodesDomain, computer);
        emit finished({});
    });
}
