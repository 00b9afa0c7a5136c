// nbuser: keeps the suite's users in the suite configuration file.
//
//   nbuser [--config FILE] add NAME LEVEL   adds or replaces a user; the password is read from
//                                           standard input (first line; not echoed on a terminal)
//   nbuser [--config FILE] list             prints "NAME<tab>LEVEL" for every user
//   nbuser [--config FILE] remove NAME      removes a user
//   nbuser dbpassword                       prints the Password field of a data store definition
//                                           for the password read from standard input (Base64
//                                           of the suite cipher's output)
//
// LEVEL is FULL, READ-ONLY, NONE or an access code of digits ("1", "2", "3..."). The password
// and the access code are stored scrambled, since anybody who can read the file can unscramble
// them: a new file is written with mode 0600; an existing one keeps its owner, group and mode
// (a site may share it with the console's account as 0640).
//
// Exit status: 0 done, 1 the file could not be read or written or has no such user, 64 wrong
// usage.

#include "suite/TEncrypt.h"
#include "suite/TSuiteConfig.h"
#include "suite/TSuiteUsers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

enum Exit
{
    Done = 0,
    Failed = 1,
    Usage = 64
};

void print(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text), stream);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stream);
}

int fail(int code, const QString &text)
{
    print(stderr, QStringLiteral("nbuser: ") + text);
    return code;
}

// The access code of a level name or code; empty when it is neither.
QString accessCode(const QString &level)
{
    const QString upper = level.toUpper();
    if (upper == QLatin1String("FULL"))
        return QStringLiteral("1");
    if (upper == QLatin1String("READ-ONLY"))
        return QStringLiteral("2");
    if (upper == QLatin1String("NONE"))
        return QStringLiteral("0");
    if (level.isEmpty() || level.size() > 11)
        return {};
    for (const QChar ch : level) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return {};
    }
    return level;
}

// The first line of standard input, without echo when it is a terminal.
QString readPassword()
{
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved {};
    if (terminal) {
        std::fputs("Password: ", stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QFile in;
    QString line;
    if (in.open(stdin, QIODevice::ReadOnly))
        line = QString::fromUtf8(in.readLine(1024)); // a password is a few bytes
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputc('\n', stderr);
    }
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nbuser"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NB_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Adds, lists and removes the users of the Nimbrel suite in the suite configuration.\n"
        "  add NAME LEVEL   LEVEL: FULL, READ-ONLY, NONE or an access code; the password is\n"
        "                   read from standard input\n"
        "  list             prints NAME<tab>LEVEL for every user\n"
        "  remove NAME\n"
        "  dbpassword       prints a data store's Password field for the password read from\n"
        "                   standard input"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
        QStringLiteral("The suite configuration file (default: $NIMBREL_CONF, else "
                       "$XDG_CONFIG_HOME/nimbrel/nimbrel.conf, else /etc/nimbrel/nimbrel.conf)."),
        QStringLiteral("file"));
    parser.addOption(configOption);
    parser.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("add NAME LEVEL | list | remove NAME | dbpassword"));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    const qsizetype wanted = command == QLatin1String("add") ? 3
        : command == QLatin1String("list")                   ? 1
        : command == QLatin1String("remove")                 ? 2
        : command == QLatin1String("dbpassword")             ? 1
                                                             : 0;
    if (wanted == 0 || args.size() != wanted) {
        print(stderr, parser.helpText());
        return Usage;
    }
    if (command == QLatin1String("dbpassword")) {
        const QByteArray stored = TEncrypt().Scramble(readPassword().toUtf8());
        print(stdout, QString::fromLatin1(stored.toBase64()));
        return Done;
    }

    const QString path
        = parser.isSet(configOption) ? parser.value(configOption) : TSuiteConfig::FilePath();
    const TSuiteUsers users(path);
    QString error;

    if (command == QLatin1String("list")) {
        const QStringList names = users.Names(&error);
        if (!error.isEmpty())
            return fail(Failed, QStringLiteral("%1 (%2)").arg(error, path));
        QTextStream out(stdout);
        for (const QString &name : names) {
            const int bits = users.AccessBitsOf(name);
            out << name << '\t'
                << (bits < 0 ? QStringLiteral("(unreadable)") : TSuiteUsers::AccessName(bits))
                << '\n';
        }
        return Done;
    }
    if (command == QLatin1String("remove"))
        return users.Remove(args.at(1), &error) ? Done : fail(Failed, error);

    const QString name = args.at(1);
    const QString code = accessCode(args.at(2));
    if (code.isEmpty())
        return fail(Usage, QStringLiteral("LEVEL is FULL, READ-ONLY, NONE or an access code"));
    error = TSuiteUsers::NameProblem(name);
    if (!error.isEmpty())
        return fail(Usage, error);
    const QString password = readPassword();
    error = TSuiteUsers::PasswordProblem(password);
    if (!error.isEmpty())
        return fail(Usage, error);
    return users.Write(name, password, code, &error)
        ? Done
        : fail(Failed, QStringLiteral("%1 (%2)").arg(error, path));
}
