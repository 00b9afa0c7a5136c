// Loads QtSql's drivers as the console does (ODBC for the data stores, SQLite for the notification
// journal), to show that an installation has them: says what it found and exits 0 only when every
// driver loaded.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QStringList>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    bool all = true;
    for (const QString &driver : { QStringLiteral("QODBC"), QStringLiteral("QSQLITE") }) {
        if (!QSqlDatabase::isDriverAvailable(driver)) {
            std::printf("%s is not available; the drivers found: %s\n", qPrintable(driver),
                qPrintable(QSqlDatabase::drivers().join(QStringLiteral(", "))));
            all = false;
            continue;
        }
        bool loaded = false;
        {
            const QSqlDatabase db = QSqlDatabase::addDatabase(driver, QStringLiteral("probe"));
            loaded = db.isValid();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        std::printf("%s %s\n", qPrintable(driver), loaded ? "loaded" : "listed but failed to load");
        all = all && loaded;
    }
    return all ? 0 : 1;
}
