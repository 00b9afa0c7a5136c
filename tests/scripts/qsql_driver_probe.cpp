// Loads QtSql's ODBC driver as the data stores do, to show that an installation has it: says what
// it found and exits 0 only when the driver loaded.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QStringList>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString driver = QStringLiteral("QODBC");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        std::printf("%s is not available; the drivers found: %s\n", qPrintable(driver),
            qPrintable(QSqlDatabase::drivers().join(QStringLiteral(", "))));
        return 1;
    }
    bool loaded = false;
    {
        const QSqlDatabase db = QSqlDatabase::addDatabase(driver, QStringLiteral("probe"));
        loaded = db.isValid();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    std::printf("%s %s\n", qPrintable(driver), loaded ? "loaded" : "listed but failed to load");
    return loaded ? 0 : 1;
}
