/*
 * Drives the fax options dialog through its widgets and checks what reaches the bound TFaxRec.
 * Fixture builds a channel, a dialog over it and a sample record, gives the modem list a fixed
 * source and binds the record; each test then edits controls, clicks OK or Cancel and compares the
 * record. whenModal answers font dialogs that block inside a button click, and the last test
 * points both the fax and voice dialogs at a temporary configuration to see which names each modem
 * list offers.
 */
#include "notify/fax/TFaxChannel.h"
#include "notify/fax/ui/TfrmFaxOptions.h"
#include "notify/ui/TModemListBox.h"
#include "notify/voice/TVoiceChannel.h"
#include "notify/voice/ui/TfrmVoiceOptions.h"
#include "support/TempHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Row 0 is "Office fax" and row 2 "Spare modem", which the edit rows below select by index.
const QStringList Modems { "Office fax", "usb-Modem_0001-if00", "Spare modem" };

// A record unlike the defaults in every field.
TFaxRec sampleRecord()
{
    // With every field away from its default, a field that OK skips or loads from the wrong
    // control shows up as a mismatch.
    TFaxRec r;
    r.Class = 2;
    r.FaxEnabled = true;
    r.Modem = QStringLiteral("Office fax");
    r.StationID = QStringLiteral("Dam 4 alarms");
    r.DialPrefix = QStringLiteral("9,");
    r.Phone = { "5551234", "5559876,," };
    r.DialAttemps = 5;
    r.RetryWait = 120;
    r.ModemStr = QStringLiteral("ATX3");
    r.FaxHeader = QStringLiteral("From $F on $D at $T");
    r.UseFonts = true;
    r.FontHeader = { QStringLiteral("DejaVu Sans"), 10, 0, TFaxRec::Font::Italic };
    r.FontCover = { QStringLiteral("DejaVu Serif"), 14, 1, TFaxRec::Font::Bold };
    return r;
}

// A dialog over its own channel whose modem list is Modems.
struct Fixture
{
    // Declared before dialog, because members are built in declaration order and the dialog takes
    // the channel by reference.
    TFaxChannel channel;
    TfrmFaxOptions dialog { channel };
    TFaxRec group = sampleRecord();

    Fixture()
    {
        // The source must be set before Rebind, which builds the list and selects the stored
        // "Office fax" from it.
        dialog.lbxModem->SetSource([] { return Modems; });
        dialog.Rebind(group);
    }
};

// Answers the next modal dialog that is not open.
void whenModal(std::function<void(QWidget *)> answer, QWidget *open = nullptr)
{
    // Polls every 5 ms because the click that opens a modal dialog returns only after it closes;
    // the timer fires from the nested event loop, so it must be set up before that click. A widget
    // equal to open is skipped, and the timer stops and deletes itself after answering one dialog.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer, open] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == open)
            return;
        poll->stop();
        poll->deleteLater();
        answer(modal);
    });
    poll->start();
}

// Yields an empty string when nothing is selected, which the tests use to mean no modem.
QString selectedText(const QListWidget *list)
{
    const QList<QListWidgetItem *> items = list->selectedItems();
    return items.isEmpty() ? QString() : items.constFirst()->text();
}

} // namespace

using FaxEdit = std::function<void(TfrmFaxOptions &)>;
using FaxExpect = std::function<void(TFaxRec &)>;
// Lets the std::function aliases be QTest data columns fetched with QFETCH.
Q_DECLARE_METATYPE(FaxEdit)
Q_DECLARE_METATYPE(FaxExpect)

class TestGuiFaxOptions final : public QObject
{
    Q_OBJECT

private slots:
    // Each expected label must appear on some QLabel of the dialog; which field it labels is not
    // checked.
    void controlsAndLabels()
    {
        TFaxChannel channel;
        TfrmFaxOptions dialog(channel);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Fax Settings"));
        QStringList classes;
        for (int i = 0; i < dialog.cboFaxClass->count(); ++i)
            classes << dialog.cboFaxClass->itemText(i);
        QCOMPARE(classes, QStringList({ "auto detect", "class 1", "class 2", "class 2.0" }));
        QCOMPARE(dialog.chkEnable->text(), QStringLiteral("Enable"));
        // isVisible is false for every widget of an unshown window, so the dialog is shown first
        // to give the hidden check meaning.
        dialog.show();
        QVERIFY(!dialog.chkEnable->isVisible());
        QCOMPARE(dialog.sfStationID->maxLength(), 20);
        QCOMPARE(dialog.sfHeader->toolTip(),
            QStringLiteral("Fax header, includes: $F is Sender ID, $D is Date, $T is Time."));
        QCOMPARE(dialog.EnhText->text(), QStringLiteral("Use Enhanced Text for Fax Headers "));
        QCOMPARE(dialog.HdrFontBtn->text(), QStringLiteral("Header Font"));
        QCOMPARE(dialog.btnOK->text(), QStringLiteral("OK"));
        QCOMPARE(dialog.btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(dialog.lblPhoneNote->text().contains(QLatin1String("one fax number per line")));
        QVERIFY(dialog.lblPhoneNote->text().contains(QLatin1String("pauses")));
        QStringList labels;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            labels << label->text();
        for (const char *label : { "Fax Class:", "Modem:", "Sender ID:", "Dial prefix:",
                 "Phone Number:", "Modem Init", "Dial attempts:", "Retry wait:", "Fax header:" })
            QVERIFY2(labels.contains(QLatin1String(label)), label);

        // The default record.
        QCOMPARE(dialog.cboFaxClass->currentIndex(), 0);
        // With no record bound, the controls show the values of a default record.
        QCOMPARE(dialog.sfStationID->text(), QStringLiteral("NBAlarm SENDFAX"));
        QCOMPARE(dialog.sfDialAttempts->text(), QStringLiteral("3"));
        QCOMPARE(dialog.sfRetryWait->text(), QStringLiteral("60"));
        QCOMPARE(dialog.sfHeader->text(), QStringLiteral("Fax sent by $I $D $T"));
        QVERIFY(!dialog.EnhText->isChecked());
    }

    void controlsLoadFromTheBoundRecord()
    {
        Fixture f;
        QCOMPARE(f.dialog.cboFaxClass->currentText(), QStringLiteral("class 2"));
        QVERIFY(f.dialog.chkEnable->isChecked());
        QCOMPARE(selectedText(f.dialog.lbxModem), QStringLiteral("Office fax"));
        QCOMPARE(f.dialog.sfStationID->text(), f.group.StationID);
        QCOMPARE(f.dialog.sfDialPrefix->text(), f.group.DialPrefix);
        QCOMPARE(f.dialog.edtPhoneNum->toPlainText(), QStringLiteral("5551234\n5559876,,"));
        QCOMPARE(f.dialog.sfModemInit->text(), f.group.ModemStr);
        QCOMPARE(f.dialog.sfDialAttempts->text(), QStringLiteral("5"));
        QCOMPARE(f.dialog.sfRetryWait->text(), QStringLiteral("120"));
        QCOMPARE(f.dialog.sfHeader->text(), f.group.FaxHeader);
        QVERIFY(f.dialog.EnhText->isChecked());
        // WorkingHeaderFont is the dialog's own copy of the header font, apart from the record
        // until OK.
        QCOMPARE(f.dialog.WorkingHeaderFont(), f.group.FontHeader);

        // Back on the default record, the controls follow.
        f.dialog.RebindDefault();
        QCOMPARE(f.dialog.sfStationID->text(), QStringLiteral("NBAlarm SENDFAX"));
        QVERIFY(f.dialog.lbxModem->selectedItems().isEmpty());
        QCOMPARE(f.dialog.WorkingHeaderFont(), TFaxRec::Font());
    }

    // OK stores every control into the bound record, and only the edited field changes.
    void okStoresEveryField_data()
    {
        QTest::addColumn<FaxEdit>("edit");
        QTest::addColumn<FaxExpect>("expect");
        // Each row pairs an edit made in the dialog with the same change applied to a copy of the
        // record, which the test compares with the record after OK.
        auto row = [](const char *name, FaxEdit edit, FaxExpect expect) {
            QTest::newRow(name) << edit << expect;
        };
        row(
            "nothing edited: the record as it was", [](TfrmFaxOptions &) {}, [](TFaxRec &) {});
        row(
            "class", [](TfrmFaxOptions &d) { d.cboFaxClass->setCurrentIndex(3); },
            [](TFaxRec &r) { r.Class = 3; });
        row(
            "enable", [](TfrmFaxOptions &d) { d.chkEnable->setChecked(false); },
            [](TFaxRec &r) { r.FaxEnabled = false; });
        row(
            "modem", [](TfrmFaxOptions &d) { d.lbxModem->setCurrentRow(2); },
            [](TFaxRec &r) { r.Modem = QStringLiteral("Spare modem"); });
        row(
            "no modem selected", [](TfrmFaxOptions &d) { d.lbxModem->clearSelection(); },
            [](TFaxRec &r) { r.Modem.clear(); });
        row(
            "sender id",
            [](TfrmFaxOptions &d) { d.sfStationID->setText(QStringLiteral("Weir 7")); },
            [](TFaxRec &r) { r.StationID = QStringLiteral("Weir 7"); });
        // QLineEdit::setText keeps only maxLength characters, so the three past the 20th never
        // reach the record.
        row(
            "sender id cut at 20 characters",
            [](TfrmFaxOptions &d) {
                d.sfStationID->setText(QStringLiteral("12345678901234567890XYZ"));
            },
            [](TFaxRec &r) { r.StationID = QStringLiteral("12345678901234567890"); });
        row(
            "dial prefix", [](TfrmFaxOptions &d) { d.sfDialPrefix->setText(QStringLiteral("0")); },
            [](TFaxRec &r) { r.DialPrefix = QStringLiteral("0"); });
        // Lines empty after trimming are dropped and the rest are stored trimmed: " 222,, "
        // becomes "222,,".
        row(
            "phone numbers, blank lines left out",
            [](TfrmFaxOptions &d) {
                d.edtPhoneNum->setPlainText(QStringLiteral("111\n\n  \n 222,, \n"));
            },
            [](TFaxRec &r) {
                r.Phone = QStringList { "111", "222,," };
            });
        row(
            "no phone numbers", [](TfrmFaxOptions &d) { d.edtPhoneNum->clear(); },
            [](TFaxRec &r) { r.Phone.clear(); });
        row(
            "modem init", [](TfrmFaxOptions &d) { d.sfModemInit->setText(QStringLiteral("ATM0")); },
            [](TFaxRec &r) { r.ModemStr = QStringLiteral("ATM0"); });
        row(
            "dial attempts",
            [](TfrmFaxOptions &d) { d.sfDialAttempts->setText(QStringLiteral("0")); },
            [](TFaxRec &r) { r.DialAttemps = 0; });
        // Blanks around a number are accepted and not stored.
        row(
            "retry wait, blanks around it",
            [](TfrmFaxOptions &d) { d.sfRetryWait->setText(QStringLiteral(" 90 ")); },
            [](TFaxRec &r) { r.RetryWait = 90; });
        row(
            "header", [](TfrmFaxOptions &d) { d.sfHeader->setText(QStringLiteral("$F $$ $P/$N")); },
            [](TFaxRec &r) { r.FaxHeader = QStringLiteral("$F $$ $P/$N"); });
        // The fixture record has UseFonts true, so one click unticks the box.
        row(
            "enhanced text off", [](TfrmFaxOptions &d) { d.EnhText->click(); },
            [](TFaxRec &r) { r.UseFonts = false; });
    }
    void okStoresEveryField()
    {
        QFETCH(FaxEdit, edit);
        QFETCH(FaxExpect, expect);
        Fixture f;
        f.dialog.show();
        // expected starts as a copy of the bound record and receives only the row's change.
        TFaxRec expected = f.group;
        edit(f.dialog);
        expect(expected);
        f.dialog.btnOK->click();
        QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(f.group, expected);
        // DefaultSettings staying equal to TFaxRec() shows OK wrote to the bound record and left
        // the channel's default alone.
        QCOMPARE(f.channel.DefaultSettings(), TFaxRec()); // only the bound record
    }

    // A count that is not a whole number from 0 to 65535: red, nothing stored, dialog open;
    // mended, OK stores and the red goes.
    void countsMustBeWholeNumbers_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        // Two fields times six texts make 12 rows; "-1" and "70000" fall outside 0 to 65535,
        // "3.5", "12a" and "x" are not whole numbers, and the empty text is no number at all.
        for (const char *field : { "sfDialAttempts", "sfRetryWait" }) {
            for (const char *text : { "", "x", "3.5", "-1", "70000", "12a" })
                QTest::addRow("%s \"%s\"", field, text)
                    << QString::fromLatin1(field) << QString::fromLatin1(text);
        }
    }
    void countsMustBeWholeNumbers()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        Fixture f;
        f.dialog.show();
        const TFaxRec before = f.group;
        // Fields are found by object name, so the widgets must keep the names sfDialAttempts and
        // sfRetryWait.
        auto *edit = f.dialog.findChild<QLineEdit *>(field);
        QVERIFY(edit);
        edit->setText(text);
        // An edit to another field shows that a bad count blocks all storing: the header stays as
        // before until the count is mended, then OK stores it.
        f.dialog.sfHeader->setText(QStringLiteral("edited"));
        f.dialog.btnOK->click();
        QVERIFY(TfrmFaxOptions::IsMarkedBad(edit));
        QVERIFY(f.dialog.isVisible());
        QCOMPARE(f.group, before);

        edit->setText(QStringLiteral("7"));
        f.dialog.btnOK->click();
        QVERIFY(!TfrmFaxOptions::IsMarkedBad(edit));
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(f.group.FaxHeader, QStringLiteral("edited"));
    }

    // Cancel stores nothing; the edits stay in the controls for the next showing.
    void cancelStoresNothing()
    {
        Fixture f;
        f.dialog.show();
        const TFaxRec before = f.group;
        f.dialog.cboFaxClass->setCurrentIndex(1);
        f.dialog.lbxModem->setCurrentRow(1);
        f.dialog.edtPhoneNum->setPlainText(QStringLiteral("999"));
        f.dialog.sfHeader->setText(QStringLiteral("edited"));
        // A ticked box and a list selection must be discarded just like text edits.
        f.dialog.EnhText->click();
        f.dialog.btnCancel->click();
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(f.group, before);
        QCOMPARE(f.dialog.sfHeader->text(), QStringLiteral("edited"));
    }

    // "Header Font" is enabled exactly while the enhanced text box is ticked.
    void headerFontButtonFollowsEnhancedText()
    {
        TFaxChannel channel;
        TfrmFaxOptions dialog(channel);
        dialog.show();
        QVERIFY(!dialog.EnhText->isChecked());
        QVERIFY(!dialog.HdrFontBtn->isEnabled());
        // Both a click and a Rebind must update the button: binding a record with UseFonts ticks
        // the box and so enables it.
        dialog.EnhText->click();
        QVERIFY(dialog.HdrFontBtn->isEnabled());
        dialog.EnhText->click();
        QVERIFY(!dialog.HdrFontBtn->isEnabled());
        TFaxRec withFonts;
        withFonts.UseFonts = true;
        dialog.Rebind(withFonts);
        QVERIFY(dialog.HdrFontBtn->isEnabled());
        dialog.RebindDefault();
        QVERIFY(!dialog.HdrFontBtn->isEnabled());
    }

    // The font dialog starts from the working header font; its OK replaces that font, which the
    // dialog's OK stores (the character set and the text font as they were); its Cancel keeps it.
    void headerFontDialog()
    {
        Fixture f;
        f.dialog.show();
        QFont started;
        QFont chosen;
        // The answer is queued before the click, since HdrFontBtn->click() runs the font dialog
        // modally and returns only after accept or reject.
        whenModal([&](QWidget *modal) {
            auto *fonts = qobject_cast<QFontDialog *>(modal);
            QVERIFY(fonts);
            started = fonts->currentFont();
            QFont next = fonts->currentFont();
            next.setUnderline(true);
            next.setPointSize(16);
            fonts->setCurrentFont(next);
            chosen = fonts->currentFont();
            fonts->accept();
        });
        f.dialog.HdrFontBtn->click();
        // The font dialog starts from the sample's FontHeader: italic, not bold, 10 points.
        QVERIFY(started.italic());
        QVERIFY(!started.bold());
        QCOMPARE(started.pointSize(), 10);

        // A QFont holds no character set, so FromQFont takes it as an argument; passing
        // FontHeader's set keeps it as it was.
        TFaxRec::Font expected = TfrmFaxOptions::FromQFont(chosen, f.group.FontHeader.Charset);
        QCOMPARE(expected.Size, 16);
        QVERIFY(expected.Style & TFaxRec::Font::Underline);
        QCOMPARE(f.dialog.WorkingHeaderFont(), expected);

        whenModal([&](QWidget *modal) {
            auto *fonts = qobject_cast<QFontDialog *>(modal);
            QVERIFY(fonts);
            QFont other = fonts->currentFont();
            other.setPointSize(30);
            fonts->setCurrentFont(other);
            fonts->reject();
        });
        // Rejecting the second font dialog, even after setting 30 points, must leave the working
        // font as the first dialog chose it.
        f.dialog.HdrFontBtn->click();
        QCOMPARE(f.dialog.WorkingHeaderFont(), expected);

        // OK writes the working header font and must leave the cover font unchanged.
        const TFaxRec::Font cover = f.group.FontCover;
        f.dialog.btnOK->click();
        QCOMPARE(f.group.FontHeader, expected);
        QCOMPARE(f.group.FontCover, cover);
        // Name, size and style go through a QFont and back unchanged.
        QCOMPARE(TfrmFaxOptions::FromQFont(TfrmFaxOptions::ToQFont(cover), cover.Charset), cover);
        // AllStyles checks that every style flag survives the round trip together, not only one at
        // a time.
        const TFaxRec::Font all { QStringLiteral("Liberation Mono"), 9, 2,
            TFaxRec::Font::AllStyles };
        QCOMPARE(TfrmFaxOptions::FromQFont(TfrmFaxOptions::ToQFont(all), all.Charset), all);
    }

    // The stored modem is selected when the list has it (letter case aside); a stored name the
    // list lacks stays visible as "not installed", selected, and OK keeps it.
    void modemSelection_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("storedAfterOK");
        QTest::addColumn<int>("rows");
        // rows is the list length: the 3 fixed names, or 4 when the stored name is appended as not
        // installed.
        QTest::newRow("in the list") << "Spare modem"
                                     << "Spare modem"
                                     << "Spare modem" << 3;
        // A match differing only in letter case selects the listed entry, and OK then stores the
        // list's spelling.
        QTest::newRow("other letter case") << "office FAX"
                                           << "Office fax"
                                           << "Office fax" << 3;
        // The missing name is shown with a suffix but stored back without it.
        QTest::newRow("not in the list") << "usb-Old_Modem-if00"
                                         << "usb-Old_Modem-if00 (not installed)"
                                         << "usb-Old_Modem-if00" << 4;
        QTest::newRow("none stored") << ""
                                     << ""
                                     << "" << 3;
    }
    void modemSelection()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, storedAfterOK);
        QFETCH(int, rows);
        Fixture f;
        f.group.Modem = stored;
        // Rebind again after changing the record, since the list and its selection are built when
        // a record is bound.
        f.dialog.Rebind(f.group);
        QCOMPARE(f.dialog.lbxModem->count(), rows);
        QCOMPARE(selectedText(f.dialog.lbxModem), shown);
        QCOMPARE(f.dialog.lbxModem->ChosenIsMissing(), rows == 4);
        f.dialog.show();
        f.dialog.btnOK->click();
        QCOMPARE(f.group.Modem, storedAfterOK);

        // Another choice replaces it.
        f.dialog.Rebind(f.group);
        // A choice of row 0 must replace whatever OK stored before, including a name that was not
        // installed.
        f.dialog.lbxModem->setCurrentRow(0);
        f.dialog.show();
        f.dialog.btnOK->click();
        QCOMPARE(f.group.Modem, QStringLiteral("Office fax"));
    }

    // Without a source of its own, each dialog lists what its channel can use from the suite
    // configuration: the fax dialog the serial modems, the voice dialog the SIP lines. A stored
    // name of the other kind shows as "not installed".
    void modemListOfEachDialog_data()
    {
        QTest::addColumn<bool>("fax");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("shown");
        const QStringList modems { "Office fax", "Spare" };
        const QStringList lines { "PBX line", "Backup" };
        QTest::newRow("fax: serial modems only") << true << "Spare" << modems << lines << "Spare";
        QTest::newRow("fax: a stored SIP line is not installed")
            << true << "PBX line" << modems + QStringList { "PBX line (not installed)" }
            << QStringList { "PBX line", "Backup" } << "PBX line (not installed)";
        QTest::newRow("voice: SIP lines only") << false << "Backup" << lines << modems << "Backup";
        QTest::newRow("voice: a stored serial modem is not installed")
            << false << "Office fax" << lines + QStringList { "Office fax (not installed)" }
            << QStringList { "Office fax", "Spare" } << "Office fax (not installed)";
    }
    void modemListOfEachDialog()
    {
        QFETCH(bool, fax);
        QFETCH(QString, stored);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, absent);
        QFETCH(QString, shown);
        TempHome home;
        // Modem and line sections alternate in the file, so the checks show each dialog picks only
        // its own kind and keeps the file order.
        const QString conf = home.writeFile(QStringLiteral("nimbrel.conf"),
            "[Modem:Office fax]\nDevice=/dev/ttyS0\n"
            "[Line:PBX line]\nIdentity=sip:nbalarm@pbx.example.org\n"
            "[Modem:Spare]\nDevice=/dev/ttyS1\n"
            "[Line:Backup]\nIdentity=sip:backup@pbx.example.org\n");
        // The configuration is read when Rebind builds the list, so the variable is set only
        // around the Rebind and removed before the checks, keeping it out of later tests.
        qputenv("NIMBREL_CONF", conf.toLocal8Bit());
        TFaxChannel faxChannel;
        TfrmFaxOptions faxDialog(faxChannel);
        TFaxRec faxRecord;
        faxRecord.Modem = stored;
        TVoiceChannel voiceChannel;
        TfrmVoiceOptions voiceDialog(voiceChannel);
        TVoiceRec voiceRecord;
        voiceRecord.Modem = stored;
        if (fax)
            faxDialog.Rebind(faxRecord);
        else
            voiceDialog.Rebind(voiceRecord);
        qunsetenv("NIMBREL_CONF");

        const TModemListBox *box = fax ? faxDialog.lbxModem : voiceDialog.lbxModem;
        QStringList texts;
        for (int row = 0; row < box->count(); ++row)
            texts << box->item(row)->text();
        // Serial devices under /dev/serial/by-id may follow the configured modems.
        for (const QString &name : listed)
            QVERIFY2(texts.contains(name), qPrintable(texts.join(", ")));
        // The configured names must come first and in file order; rows after them may vary by
        // machine.
        QCOMPARE(texts.mid(0, 2), listed.mid(0, 2));
        for (const QString &name : absent)
            QVERIFY2(!texts.contains(name), qPrintable(texts.join(", ")));
        QCOMPARE(selectedText(box), shown);
    }
};

QTEST_MAIN(TestGuiFaxOptions)
#include "tst_gui_faxoptions.moc"
