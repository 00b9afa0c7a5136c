#include "notify/TSenderLines.h"

namespace {

QString oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line.simplified();
}

} // namespace

QString TSenderLines::Context(const QString &group, const QString &target, const QString &alarm)
{
    QString alarmText = oneLine(alarm);
    if (alarmText.size() > AlarmTextLength) {
        alarmText.truncate(AlarmTextLength);
        if (alarmText.back().isHighSurrogate())
            alarmText.chop(1); // never half a character
        alarmText += QStringLiteral("...");
    }
    // A group name or an address list may hold anything an operator typed: one line each.
    const QString groupName = oneLine(group);
    const QString who = groupName.isEmpty()
        ? oneLine(target)
        : QStringLiteral("group %1, %2").arg(groupName, oneLine(target));
    return QStringLiteral(" (%1; alarm: %2)").arg(who, alarmText);
}

QString TSenderLines::RetryLine(const QDateTime &next, int tryNumber)
{
    return RetryText.arg(next.toString(QStringLiteral("HH:mm:ss")), QString::number(tryNumber));
}

QString TSenderLines::GiveUpLine(const QString &what, const QString &group, const QString &target,
    int tries, const QString &reason)
{
    const QString groupName = oneLine(group);
    QString line = GiveUpText + what;
    if (!groupName.isEmpty())
        line += QStringLiteral(" of group ") + groupName;
    // One pass: a % in a target or a reason is never taken for a place holder.
    line += QStringLiteral(" to %1 after %2 %3: %4")
                .arg(oneLine(target), QString::number(tries),
                    tries == 1 ? QStringLiteral("try") : QStringLiteral("tries"), reason);
    return line;
}
