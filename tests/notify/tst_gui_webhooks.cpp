/*
 * Checks the web hook settings dialog: how a record loads into its per-target rows, the rules OK
 * applies before keeping the edited record, and the Test button posting the rows' current targets
 * to a local HTTP server through a running channel. Each test builds its own dialog. The dialog's
 * record changes only when every target passes; otherwise the field at fault is marked and named
 * in a problem label. Token files are written into one temporary directory with chosen
 * permissions.
 */
#include "notify/webhook/TWebhookChannel.h"
#include "notify/webhook/TWebhookClient.h"
#include "notify/webhook/ui/TfrmWebhooks.h"
#include "support/ConsoleServicesStub.h"
#include "support/HttpTestServer.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestGuiWebhooks final : public QObject
{
    Q_OBJECT

private:
    // Holds the token files and is shared by every test of this object.
    QTemporaryDir m_dir;

    // Turns a table token kind into a path. "none" gives no path, "missing" a path that is never
    // created, "open" a file readable by group and others, and any other kind an owner-only file.
    // If the file cannot be written the result is empty, the same as for "none".
    QString tokenFile(const QString &kind)
    {
        if (kind == QLatin1String("none"))
            return {};
        const QString path = m_dir.filePath(kind + QStringLiteral(".token"));
        if (kind == QLatin1String("missing"))
            return path;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        // A known token text, so fieldRules can check that the problem message never repeats it.
        file.write("tk_0123456789\n");
        file.close();
        // Permissions are set after the write, so the file already holds its content when its mode
        // is narrowed or widened.
        file.setPermissions(kind == QLatin1String("open")
                ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther
                : QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

private slots:
    void controlsLoad()
    {
        // A null channel means the Test button has nothing to post through.
        TfrmWebhooks dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Web Hook Settings"));
        QCOMPARE(dialog.cboFormat[0]->count(), 7); // blank and the six formats
        QVERIFY(!dialog.btnTest->isEnabled()); // no channel to post to
        TWebhookRec rec;
        // The fields are format, URL, token file and room, in that order. The format is given in
        // mixed case, and the combo shows its lower-case entry.
        rec.Targets[4] = { "Matrix", "https://m.example.org", "/t", "!r:x" };
        dialog.Load(rec);
        QCOMPARE(dialog.cboFormat[4]->currentText(), QStringLiteral("matrix"));
        QCOMPARE(dialog.edtURL[4]->text(), QStringLiteral("https://m.example.org"));
        QCOMPARE(dialog.edtTokenFile[4]->text(), QStringLiteral("/t"));
        QCOMPARE(dialog.edtRoom[4]->text(), QStringLiteral("!r:x"));
        // Rows without a target keep the blank format.
        QCOMPARE(dialog.cboFormat[0]->currentText(), QString());
    }

    // OK keeps the record only when every target passes; the field at fault turns red.
    void fieldRules_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token"); // none, private, open, missing
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("bad"); // the field at fault; empty: accepted
        // Every row fills target index 2 only. The rejected rows cover, in turn: a URL with no
        // format, a format with no URL, a scheme other than http, a missing host, credentials in
        // the URL, a room-needing format without a room, and a token file that others can read or
        // that is absent.
        QTest::newRow("unused row") << ""
                                    << ""
                                    << "none"
                                    << ""
                                    << "";
        QTest::newRow("alertmanager") << "alertmanager"
                                      << "http://127.0.0.1:9093"
                                      << "none"
                                      << ""
                                      << "";
        QTest::newRow("ntfy with token") << "ntfy"
                                         << "https://ntfy.sh/river"
                                         << "private"
                                         << ""
                                         << "";
        QTest::newRow("matrix") << "matrix"
                                << "https://m.example.org"
                                << "private"
                                << "!r:x"
                                << "";
        QTest::newRow("url without format") << ""
                                            << "https://hooks.example.org/x"
                                            << "none"
                                            << ""
                                            << "format";
        QTest::newRow("format without url") << "slack"
                                            << ""
                                            << "none"
                                            << ""
                                            << "url";
        QTest::newRow("not http") << "slack"
                                  << "ftp://h/x"
                                  << "none"
                                  << ""
                                  << "url";
        QTest::newRow("no host") << "json"
                                 << "https://"
                                 << "none"
                                 << ""
                                 << "url";
        QTest::newRow("password in url") << "json"
                                         << "https://u:p@h/x"
                                         << "none"
                                         << ""
                                         << "url";
        QTest::newRow("matrix without room") << "matrix"
                                             << "https://m.example.org"
                                             << "private"
                                             << ""
                                             << "room";
        QTest::newRow("token readable by others") << "ntfy"
                                                  << "https://ntfy.sh/t"
                                                  << "open"
                                                  << ""
                                                  << "token";
        QTest::newRow("token file missing") << "teams"
                                            << "https://t.example.org/w"
                                            << "missing"
                                            << ""
                                            << "token";
    }
    void fieldRules()
    {
        QFETCH(QString, format);
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(QString, room);
        QFETCH(QString, bad);
        TfrmWebhooks dialog(nullptr);
        TWebhookRec before;
        // Target 0 is set first so both outcomes can be checked against it: on success it stays
        // unchanged, and on refusal the whole record does.
        before.Targets[0] = { "slack", "https://before.example.org", "", "" };
        dialog.Load(before);
        const int row = 2;
        // An empty format finds the blank item, whose text is empty as controlsLoad shows.
        dialog.cboFormat[row]->setCurrentIndex(dialog.cboFormat[row]->findText(format));
        dialog.edtURL[row]->setText(url);
        dialog.edtTokenFile[row]->setText(tokenFile(token));
        dialog.edtRoom[row]->setText(room);
        dialog.show();
        // OK either closes the dialog or keeps it open with, among the row's four fields, only the
        // one named in bad marked.
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);

        QCOMPARE(dialog.isVisible(), !bad.isEmpty());
        QCOMPARE(TfrmWebhooks::IsMarkedBad(dialog.cboFormat[row]), bad == QLatin1String("format"));
        QCOMPARE(TfrmWebhooks::IsMarkedBad(dialog.edtURL[row]), bad == QLatin1String("url"));
        QCOMPARE(
            TfrmWebhooks::IsMarkedBad(dialog.edtTokenFile[row]), bad == QLatin1String("token"));
        QCOMPARE(TfrmWebhooks::IsMarkedBad(dialog.edtRoom[row]), bad == QLatin1String("room"));
        if (bad.isEmpty()) {
            QCOMPARE(dialog.Record().Targets[row].URL, url);
            QCOMPARE(dialog.Record().Targets[0], before.Targets[0]);
            return;
        }
        // Targets are numbered from one in the message, so index 2 reads "Target 3: ".
        QVERIFY(dialog.lblProblem->text().startsWith(QStringLiteral("Target 3: ")));
        QVERIFY(dialog.Record() == before); // nothing kept
        QVERIFY(!dialog.lblProblem->text().contains(QStringLiteral("tk_0123456789")));
    }

    // Test posts the controls' targets, as they are, through the channel.
    void testButtonPosts()
    {
        HttpTestServer server;
        QVERIFY(server.Listen());
        ConsoleServicesStub console;
        TWebhookChannel channel;
        // Starting the channel with the console stub and a real HTTP client makes the post
        // actually go over the network to the local server.
        channel.Start(console, std::make_unique<TWebhookClient>());
        TfrmWebhooks dialog(&channel);
        // Row 5 is filled but OK is never pressed, so Test must use the controls' current values.
        dialog.cboFormat[5]->setCurrentIndex(dialog.cboFormat[5]->findText("slack"));
        dialog.edtURL[5]->setText(server.Url() + QStringLiteral("/test-hook"));
        QVERIFY(dialog.btnTest->isEnabled());
        QTest::mouseClick(dialog.btnTest, Qt::LeftButton);
        // The post is asynchronous; the macro spins the event loop for up to 15 seconds until one
        // request arrives.
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 1, 15000);
        QCOMPARE(server.Requests().first().Path, QByteArray("/test-hook"));
        // The body is JSON whose text field carries the channel's test message.
        QCOMPARE(QJsonDocument::fromJson(server.Requests().first().Body)["text"].toString(),
            TWebhookChannel::TestText);
    }
};

QTEST_MAIN(TestGuiWebhooks)
#include "tst_gui_webhooks.moc"
