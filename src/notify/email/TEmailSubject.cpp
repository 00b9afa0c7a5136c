/*
 * Expands the subject template in one pass over the pattern. A $ followed by K, S, N, T or $, in
 * either case, is replaced by the kind's name, the station, the sensor, the text or a single
 * dollar sign. A $ followed by anything else, or standing last, is copied as it is. The result has
 * control characters turned into spaces and its whitespace collapsed.
 */
#include "notify/email/TEmailSubject.h"

#include "model/TAlarmItem.h"
#include "notify/email/TMailMessage.h"

QString TEmailSubject::Expand(const QString &pattern, quint8 kind, const QString &station,
    const QString &sensor, const QString &text)
{
    QString subject;
    subject.reserve(pattern.size() + text.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != QLatin1Char('$') || i + 1 == pattern.size()) {
            subject += c;
            continue;
        }
        switch (pattern[i + 1].toUpper().unicode()) {
        case u'K':
            subject += AlarmKind::Name(kind);
            break;
        case u'S':
            subject += station;
            break;
        case u'N':
            subject += sensor;
            break;
        case u'T':
            subject += text;
            break;
        case u'$':
            subject += c;
            break;
        default:
            subject += c; // not a placeholder: the $ and what follows stay
            // continue skips the ++i below, so "$x" copies the $ now and x on the next pass.
            continue;
        }
        ++i;
    }
    subject = TMailMessage::OneLine(subject).simplified();
    return subject.isEmpty() ? TMailMessage::Subject : subject;
}
