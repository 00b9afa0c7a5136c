#pragma once

#include <QByteArray>
#include <QString>

class TWebRecorder;
class TWebStatusSource;

// /metrics in the Prometheus text exposition format 0.0.4: every family with its HELP and TYPE
// lines, label values escaped (backslash, double quote, line feed). docs/web.md lists them.
class TMetricsRenderer final
{
public:
    static inline const QByteArray ContentType = "text/plain; version=0.0.4; charset=utf-8";

    static QByteArray Render(
        const TWebStatusSource &source, const TWebRecorder &recorder, const QString &version);
    // A label value as the format writes it between double quotes.
    static QByteArray EscapeLabel(const QString &value);
};
