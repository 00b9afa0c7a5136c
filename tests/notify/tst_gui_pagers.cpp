/*
 * Tests the SNPP pager settings dialog, TfrmPagers, which is built over a TPagerChannel and edits
 * whichever TPagerRec Rebind gives it. The tests cover its labels and loading, the port rule
 * applied on OK, Cancel leaving the record alone, and the Test button. Only the Test button test
 * starts the channel's sender; it checks the pages that arrive at a local SnppSimServer.
 */
#include "SnppSimServer.h"
#include "notify/pager/TPagerChannel.h"
#include "notify/pager/ui/TfrmPagers.h"
#include "support/ConsoleServicesStub.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

class TestGuiPagers final : public QObject
{
    Q_OBJECT

private slots:
    // The controls, and what they load from the bound record (at creation and on Rebind).
    void controlsLoadFromTheBoundRecord()
    {
        TPagerChannel channel;
        // With no Rebind, the dialog shows the channel's default record, which
        // cancelKeepsTheRecord later reads through DefaultSettings.
        TfrmPagers dialog(channel);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("SNPP Pager Settings"));
        QCOMPARE(dialog.cboPagerType->count(), 1);
        QCOMPARE(dialog.cboPagerType->itemText(0), QStringLiteral("SNPP"));
        QCOMPARE(dialog.chkEnabled->text(), QStringLiteral("Enable"));
        QCOMPARE(dialog.btnTest->text(), QStringLiteral("&Test"));
        QCOMPARE(dialog.btnTest->toolTip(), QStringLiteral("Send test pages"));
        QCOMPARE(dialog.btnOK->text(), QStringLiteral("OK"));
        QCOMPARE(dialog.btnCancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog.lblIdNote->text(), TfrmPagers::IdNote);
        QStringList boxes, labels;
        // Collecting every title and label text makes the checks independent of layout order;
        // exactly one group box is expected.
        for (const QGroupBox *box : dialog.findChildren<QGroupBox *>())
            boxes << box->title();
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            labels << label->text();
        QCOMPARE(boxes, QStringList { "SNPP Settings" });
        for (const char *label : { "Pager Type:", "SNPP Host:", "Port:", "Pager ID:" })
            QVERIFY2(labels.contains(QLatin1String(label)), label);
        // The default record: enabled, everything else empty.
        QVERIFY(dialog.chkEnabled->isChecked());
        QVERIFY(dialog.HostEdit->text().isEmpty());

        TPagerRec group;
        group.PagerEnabled = false;
        group.HostName = QStringLiteral("snpp.example");
        group.Port = QStringLiteral("444");
        group.PagerID = { "4106", "EWS" };
        dialog.Rebind(group);
        QVERIFY(!dialog.chkEnabled->isChecked());
        QCOMPARE(dialog.HostEdit->text(), group.HostName);
        QCOMPARE(dialog.PortEdit->text(), group.Port);
        // The PagerID list loads into the memo with one id per line.
        QCOMPARE(dialog.memPagerID->toPlainText(), QStringLiteral("4106\nEWS"));
    }

    // OK: a port that is not a whole number turns red and keeps the dialog open, with the host
    // already stored and the port and ids not; a good one stores all and closes.
    void portRule_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("letter after digits") << "25x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters") << "snpp" << false;
        QTest::newRow("digits") << "444" << true;
    }
    void portRule()
    {
        QFETCH(QString, port);
        QFETCH(bool, accepted);
        TPagerChannel channel;
        TPagerRec group;
        group.Port = QStringLiteral("7777");
        // Port "7777" and id "1" are the values a failed OK must leave untouched.
        group.PagerID = { "1" };
        TfrmPagers dialog(channel);
        dialog.Rebind(group);
        dialog.show();
        dialog.HostEdit->setText(QStringLiteral("snpp.example"));
        dialog.PortEdit->setText(port);
        // The blank line and the trailing newline are dropped on a successful OK, which stores
        // just "4106" and "EWS".
        dialog.memPagerID->setPlainText(QStringLiteral("4106\n\nEWS\n"));
        dialog.btnOK->click();
        // The host is stored even when the port fails, because OK stores the host before it checks
        // the port.
        QCOMPARE(group.HostName, QStringLiteral("snpp.example"));
        QCOMPARE(TfrmPagers::IsMarkedBad(dialog.PortEdit), !accepted);
        QCOMPARE(dialog.isVisible(), !accepted);
        QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
        // An empty port counts as not a whole number, so an empty port keeps the dialog open just
        // like "25x".
        QCOMPARE(group.Port, accepted ? port : QStringLiteral("7777"));
        QCOMPARE(group.PagerID, accepted ? QStringList({ "4106", "EWS" }) : QStringList { "1" });
        if (!accepted) {
            // Mended, OK passes and the red goes.
            dialog.PortEdit->setText(QStringLiteral("444"));
            dialog.btnOK->click();
            QVERIFY(!TfrmPagers::IsMarkedBad(dialog.PortEdit));
            QVERIFY(!dialog.isVisible());
        }
    }

    // Cancel stores nothing; the edits stay in the controls for the next showing.
    void cancelKeepsTheRecord()
    {
        TPagerChannel channel;
        TfrmPagers dialog(channel);
        dialog.show();
        dialog.HostEdit->setText(QStringLiteral("edited"));
        dialog.btnCancel->click();
        // Cancel leaves the default record's host empty even though the control shows "edited".
        QVERIFY(channel.DefaultSettings().HostName.isEmpty());
        QCOMPARE(dialog.HostEdit->text(), QStringLiteral("edited"));
    }

    // Test sends three pages with the bound record: test3, test2, test1.
    void testButtonPages()
    {
        SnppSimServer server;
        QVERIFY(server.Listen());
        ConsoleServicesStub console;
        TPagerChannel channel;
        channel.StartSender(console);
        TPagerRec group;
        group.HostName = QStringLiteral("127.0.0.1");
        group.Port = QString::number(server.Port());
        group.PagerID = { "4106" };
        TfrmPagers dialog(channel);
        dialog.Rebind(group);
        dialog.btnTest->click();
        // QTRY_COMPARE_WITH_TIMEOUT keeps the event loop running for up to 20 seconds while the
        // sender delivers the pages to the server.
        QTRY_COMPARE_WITH_TIMEOUT(server.PagesSent(), 3, 20000);
        QStringList order;
        for (const SnppSimServer::Dialogue &d : server.Dialogues())
            order << d.Message;
        // The server receives the pages in descending order, test3 first.
        QCOMPARE(order, QStringList({ "test3", "test2", "test1" }));
        // The outbox still holds all three items until a clean-up clears them.
        QCOMPARE(channel.Outbox().Count(), 3); // until the clean-up
    }
};

QTEST_MAIN(TestGuiPagers)
#include "tst_gui_pagers.moc"
