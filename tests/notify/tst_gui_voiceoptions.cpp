/*
 * Tests the voice settings dialog, TfrmVoiceOptions, which edits the TVoiceRec bound by Rebind
 * over a TVoiceChannel and fills lbxModem from a source function. Fixture gives each test its own
 * channel, dialog and sample record, with the modem list set to Lines before binding. The
 * table-driven tests pass two lambdas: one edits the dialog, and the other makes the same change
 * to a copy of the record. OK must then leave the bound record equal to that copy. Other tests
 * cover whole-number counts, Cancel, a modem missing from the list, and the Test button queuing
 * one call.
 */
#include "notify/ui/TModemListBox.h"
#include "notify/voice/TVoiceChannel.h"
#include "notify/voice/ui/TfrmVoiceOptions.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>

namespace {

// The modem names SetSource returns; "PBX line" matches the sample record, so Rebind can select
// it.
const QStringList Lines { "PBX line", "usb-Voice_Modem-if00" };

// A record unlike the defaults in every stored field.
TVoiceRec sampleRecord()
{
    TVoiceRec r;
    r.VoiceEnabled = false;
    r.Modem = QStringLiteral("PBX line");
    r.DialPrefix = QStringLiteral("9");
    r.Phone = { "5551234", "sip:duty@pbx.example.org" };
    r.DialAttemps = 4;
    r.RetryWait = 30;
    r.ModemStr = QStringLiteral("AT+VCID=1");
    r.WaveFile = QStringLiteral("/srv/sounds/alarm.wav");
    return r;
}

// A dialog over its own channel whose modem list is Lines.
struct Fixture
{
    TVoiceChannel channel;
    // channel is declared before dialog, so it is built first and the dialog gets a channel that
    // is fully constructed; group comes after but is only used by Rebind in the constructor body.
    TfrmVoiceOptions dialog { channel };
    TVoiceRec group = sampleRecord();

    Fixture()
    {
        // SetSource must run before Rebind, so the list already holds Lines when Rebind looks for
        // the record's modem.
        dialog.lbxModem->SetSource([] { return Lines; });
        dialog.Rebind(group);
    }
};

} // namespace

using VoiceEdit = std::function<void(TfrmVoiceOptions &)>;
using VoiceExpect = std::function<void(TVoiceRec &)>;
// These declarations let the std::function types serve as QTest data columns and be read back with
// QFETCH.
Q_DECLARE_METATYPE(VoiceEdit)
Q_DECLARE_METATYPE(VoiceExpect)

class TestGuiVoiceOptions final : public QObject
{
    Q_OBJECT

private slots:
    void controlsLoadFromTheBoundRecord()
    {
        Fixture f;
        QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Voice Settings"));
        QStringList boxes, labels;
        for (const QGroupBox *box : f.dialog.findChildren<QGroupBox *>())
            boxes << box->title();
        for (const QLabel *label : f.dialog.findChildren<QLabel *>())
            labels << label->text();
        QCOMPARE(boxes, QStringList { "Voice Settings" });
        for (const char *label : { "Modem:", "Dial prefix:", "Phone Number:", "Dial attempts:",
                 "Retry wait:", "Modem Init", "Wave File:" })
            QVERIFY2(labels.contains(QLatin1String(label)), label);
        QVERIFY(f.dialog.lblPhoneNote->text().contains(QLatin1String("one phone number per line")));
        QCOMPARE(f.dialog.chkEnable->text(), QStringLiteral("Enable"));
        QCOMPARE(f.dialog.btnOK->text(), QStringLiteral("OK"));
        QCOMPARE(f.dialog.btnCancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(f.dialog.btnTest->text(), QStringLiteral("&Test"));
        f.dialog.show();
        // chkEnable is hidden once the dialog is shown, yet it still loads VoiceEnabled, which is
        // false here.
        QVERIFY(!f.dialog.chkEnable->isVisible());

        QVERIFY(!f.dialog.chkEnable->isChecked());
        QCOMPARE(f.dialog.lbxModem->Chosen(), QStringLiteral("PBX line"));
        QCOMPARE(f.dialog.edtDialPrefix->text(), QStringLiteral("9"));
        QCOMPARE(f.dialog.edtPhoneNum->toPlainText(),
            QStringLiteral("5551234\nsip:duty@pbx.example.org"));
        QCOMPARE(f.dialog.edtDialAttempts->text(), QStringLiteral("4"));
        QCOMPARE(f.dialog.edtRetryWait->text(), QStringLiteral("30"));
        QCOMPARE(f.dialog.edtModemInit->text(), f.group.ModemStr);
        QCOMPARE(f.dialog.edtWaveFile->text(), f.group.WaveFile);

        // The default record: voice off, 3 attempts 60 s apart, nothing else.
        f.dialog.RebindDefault();
        QVERIFY(!f.dialog.chkEnable->isChecked());
        QVERIFY(f.dialog.lbxModem->selectedItems().isEmpty());
        QVERIFY(f.dialog.edtPhoneNum->toPlainText().isEmpty());
        QCOMPARE(f.dialog.edtDialAttempts->text(), QStringLiteral("3"));
        QCOMPARE(f.dialog.edtRetryWait->text(), QStringLiteral("60"));
    }

    // OK stores every control into the bound record, and only the edited field changes.
    void okStoresEveryField_data()
    {
        QTest::addColumn<VoiceEdit>("edit");
        QTest::addColumn<VoiceExpect>("expect");
        // Each row pairs a change to the dialog with the matching change to the expected record.
        auto row = [](const char *name, VoiceEdit edit, VoiceExpect expect) {
            QTest::newRow(name) << edit << expect;
        };
        row(
            "nothing edited: the record as it was", [](TfrmVoiceOptions &) {}, [](TVoiceRec &) {});
        row(
            "enable", [](TfrmVoiceOptions &d) { d.chkEnable->setChecked(true); },
            [](TVoiceRec &r) { r.VoiceEnabled = true; });
        row(
            "modem", [](TfrmVoiceOptions &d) { d.lbxModem->setCurrentRow(1); },
            [](TVoiceRec &r) { r.Modem = QStringLiteral("usb-Voice_Modem-if00"); });
        row(
            "no modem selected", [](TfrmVoiceOptions &d) { d.lbxModem->clearSelection(); },
            [](TVoiceRec &r) { r.Modem.clear(); });
        row(
            "dial prefix", [](TfrmVoiceOptions &d) { d.edtDialPrefix->clear(); },
            [](TVoiceRec &r) { r.DialPrefix.clear(); });
        row(
            "phone numbers, blank lines left out",
            [](TfrmVoiceOptions &d) {
                // Lines are trimmed and blank ones dropped, so " 111 " becomes "111" and only two
                // numbers remain.
                d.edtPhoneNum->setPlainText(QStringLiteral("\n 111 \n\n222\n"));
            },
            [](TVoiceRec &r) {
                r.Phone = QStringList { "111", "222" };
            });
        row(
            "dial attempts", [](TfrmVoiceOptions &d) { d.edtDialAttempts->setText("1"); },
            [](TVoiceRec &r) { r.DialAttemps = 1; });
        row(
            "retry wait", [](TfrmVoiceOptions &d) { d.edtRetryWait->setText("65535"); },
            [](TVoiceRec &r) { r.RetryWait = 65535; });
        row(
            "modem init", [](TfrmVoiceOptions &d) { d.edtModemInit->setText("ATZ"); },
            [](TVoiceRec &r) { r.ModemStr = QStringLiteral("ATZ"); });
        // The path is stored trimmed, without its surrounding spaces.
        row(
            "wave file", [](TfrmVoiceOptions &d) { d.edtWaveFile->setText(" /tmp/call.mp3 "); },
            [](TVoiceRec &r) { r.WaveFile = QStringLiteral("/tmp/call.mp3"); });
    }
    void okStoresEveryField()
    {
        QFETCH(VoiceEdit, edit);
        QFETCH(VoiceExpect, expect);
        Fixture f;
        f.dialog.show();
        // The copy is taken before the edit, so expect applies only the one intended change to it.
        TVoiceRec expected = f.group;
        edit(f.dialog);
        expect(expected);
        f.dialog.btnOK->click();
        QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(f.group, expected);
        // The channel's default settings still equal TVoiceRec::fileDefaults(), showing that OK
        // writes only into the bound record.
        QCOMPARE(f.channel.DefaultSettings(), TVoiceRec::fileDefaults());
    }

    // A count that is not a whole number: red, nothing stored, dialog open.
    void countsMustBeWholeNumbers_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("attempts empty") << "edtDialAttempts"
                                        << "";
        QTest::newRow("attempts letters") << "edtDialAttempts"
                                          << "three";
        QTest::newRow("wait negative") << "edtRetryWait"
                                       << "-5";
        QTest::newRow("wait fraction") << "edtRetryWait"
                                       << "1.5";
    }
    void countsMustBeWholeNumbers()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        Fixture f;
        f.dialog.show();
        const TVoiceRec before = f.group;
        auto *edit = f.dialog.findChild<QLineEdit *>(field);
        QVERIFY(edit);
        edit->setText(text);
        // The wave file is edited as well, to show that a failed OK stores no field at all and
        // that a successful OK after the mend stores this one.
        f.dialog.edtWaveFile->setText(QStringLiteral("/tmp/other.wav"));
        f.dialog.btnOK->click();
        QVERIFY(TfrmVoiceOptions::IsMarkedBad(edit));
        QVERIFY(f.dialog.isVisible());
        QCOMPARE(f.group, before);
        // "2" is a valid whole number for both the attempts field and the wait field.
        edit->setText(QStringLiteral("2"));
        f.dialog.btnOK->click();
        QVERIFY(!TfrmVoiceOptions::IsMarkedBad(edit));
        QCOMPARE(f.group.WaveFile, QStringLiteral("/tmp/other.wav"));
    }

    void cancelStoresNothing()
    {
        Fixture f;
        f.dialog.show();
        const TVoiceRec before = f.group;
        f.dialog.chkEnable->setChecked(true);
        f.dialog.lbxModem->setCurrentRow(1);
        f.dialog.edtPhoneNum->setPlainText(QStringLiteral("999"));
        f.dialog.edtWaveFile->setText(QStringLiteral("edited.wav"));
        f.dialog.btnCancel->click();
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(f.group, before);
        // Cancel leaves the edited text in the control for the next showing.
        QCOMPARE(f.dialog.edtWaveFile->text(), QStringLiteral("edited.wav"));
    }

    // A stored line that is not configured any more stays, marked, and OK keeps it.
    void modemNotInstalledIsKept()
    {
        Fixture f;
        f.group.Modem = QStringLiteral("Old line");
        f.dialog.Rebind(f.group);
        // A modem missing from Lines is added with a "(not installed)" suffix and selected, yet OK
        // stores the plain name without the suffix.
        QCOMPARE(f.dialog.lbxModem->selectedItems().value(0)->text(),
            QStringLiteral("Old line (not installed)"));
        f.dialog.show();
        f.dialog.btnOK->click();
        QCOMPARE(f.group.Modem, QStringLiteral("Old line"));
    }

    // Test calls the bound record's first number once: "test1", sequence 1, priority 10, with
    // the record as OK stored it (unsaved edits do not count).
    void testCallsTheFirstNumber()
    {
        Fixture f;
        f.dialog.show();
        // This unsaved text is ignored, because Test uses the record as OK last stored it.
        f.dialog.edtPhoneNum->setPlainText(QStringLiteral("000 unsaved"));
        f.dialog.btnTest->click();
        QCOMPARE(f.channel.Count(), 1);
        const TVoiceJobItem job = f.channel.Jobs().front();
        QCOMPARE(job.Seq, 1);
        QCOMPARE(job.Priority, 10);
        QCOMPARE(job.Message, QStringLiteral("test1"));
        TVoiceRec expected = f.group;
        // The queued job carries the bound record with CallNumber set to the first phone number.
        expected.CallNumber = QStringLiteral("5551234");
        QCOMPARE(job.Settings, expected);
        QCOMPARE(f.channel.Outbox().Count(), 1);
        // No message box appears when a number is available.
        QVERIFY(!f.dialog.findChild<QMessageBox *>());
    }

    // Test without a number: the operator is told so, and nothing is queued.
    void testWithoutNumbersQueuesNothing()
    {
        Fixture f;
        f.group.Phone.clear();
        f.dialog.Rebind(f.group);
        f.dialog.show();
        f.dialog.edtPhoneNum->setPlainText(QStringLiteral("5551234")); // not stored yet
        f.dialog.btnTest->click();
        QCOMPARE(f.channel.Count(), 0);
        QCOMPARE(f.channel.Outbox().Count(), 0);
        // The message box is found by its object name among the dialog's children.
        auto *message = f.dialog.findChild<QMessageBox *>(QStringLiteral("NoNumberMessage"));
        QVERIFY(message);
        // QTRY_VERIFY keeps the event loop running until the box is shown.
        QTRY_VERIFY(message->isVisible());
        QCOMPARE(message->text(), TfrmVoiceOptions::NoNumberText);
        QVERIFY(f.dialog.isVisible());
        message->accept();
        // After the box is accepted, the check is repeated until the dialog has no QMessageBox
        // child left.
        QTRY_VERIFY(!f.dialog.findChild<QMessageBox *>());
    }
};

QTEST_MAIN(TestGuiVoiceOptions)
#include "tst_gui_voiceoptions.moc"
