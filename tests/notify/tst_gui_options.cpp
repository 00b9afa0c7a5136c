/*
 * Tests the application options dialog, TfrmAppOptions, which is built from a TAppSettings record
 * and an integer status detail level. The tests check how its controls load from the record, the
 * rule linking the two enhanced-logic check boxes, and the statusDetailChanged signal sent on each
 * radio click. They also check field-by-field validation on OK, decimal parsing that follows the
 * locale, and how CopyOptionsSettings moves the edited options into a console record. Every test
 * starts from the pinned locale, so number text compares the same on any machine.
 */
#include "notify/OptionsSettings.h"
#include "notify/ui/TfrmAppOptions.h"
#include "support/PinnedLocale.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

class TestGuiOptions : public QObject
{
    Q_OBJECT

private slots:
    // init runs before each test function, so every test starts from the pinned locale again, even
    // after decimalSeparatorOfTheLocale switches to a comma separator.
    void init() { pinTestLocale(); }

    void loadsTheRecord()
    {
        TAppSettings s;
        s.EmailNum = 3;
        s.StnDataHour = 0.5;
        s.AppDataHour = 12;
        s.UseSpecialLogic = false;
        s.SaveDataItems = true;
        // The second argument is the status detail level: with 2, HighDetailRadioButton is
        // expected checked, matching the 2 that clicking it emits in statusDetailAppliesAtOnce.
        TfrmAppOptions dlg(s, 2);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Application Options"));
        QCOMPARE(dlg.edtEmailNum->text(), QStringLiteral("3"));
        // FaxNum, AppMin, WebhookNum and WebhookMin are not set above, so these expected texts
        // ("4", "60", "60", "15") also fix the TAppSettings defaults.
        QCOMPARE(dlg.edtFaxNum->text(), QStringLiteral("4"));
        QCOMPARE(dlg.edtAppMin->text(), QStringLiteral("60"));
        QCOMPARE(dlg.edtWebhookNum->text(), QStringLiteral("60"));
        QCOMPARE(dlg.edtWebhookMin->text(), QStringLiteral("15"));
        QCOMPARE(dlg.edtStnDataHour->text(), QStringLiteral("0.5"));
        QCOMPARE(dlg.edtDataHour->text(), QStringLiteral("12"));
        QVERIFY(dlg.chkAlarmSaveItems->isChecked());
        QVERIFY(dlg.HighDetailRadioButton->isChecked());
        // With UseSpecialLogic false, the dependent box CKBox_EnhancedLogic1 starts disabled.
        QVERIFY(!dlg.CKBox_EnhancedLogic1->isEnabled());
        dlg.show();
        // isVisible only reports true once the dialog itself is shown, so show() must come before
        // this check that chkSystemAlarms stays hidden.
        QVERIFY(!dlg.chkSystemAlarms->isVisible());
    }

    // CKBox_EnhancedLogic1 follows CKBox_EnhancedLogic: unchecking the main box disables and
    // clears it, and checking it again enables it but does not restore the earlier tick.
    void enhancedLogicRule()
    {
        TAppSettings s;
        s.UseSpecialLogic = true;
        s.SendAlarmOnce = true;
        TfrmAppOptions dlg(s, 1);
        QVERIFY(dlg.CKBox_EnhancedLogic1->isEnabled());
        QVERIFY(dlg.CKBox_EnhancedLogic1->isChecked());
        dlg.CKBox_EnhancedLogic->setChecked(false);
        QVERIFY(!dlg.CKBox_EnhancedLogic1->isEnabled());
        QVERIFY(!dlg.CKBox_EnhancedLogic1->isChecked());
        dlg.CKBox_EnhancedLogic->setChecked(true);
        QVERIFY(dlg.CKBox_EnhancedLogic1->isEnabled());
        QVERIFY(!dlg.CKBox_EnhancedLogic1->isChecked());
    }

    void statusDetailAppliesAtOnce()
    {
        TfrmAppOptions dlg(TAppSettings(), 1);
        // The spy is attached before any click so both emissions are counted; reject() afterwards
        // does not take them back, since the level applies on each click rather than on OK.
        QSignalSpy level(&dlg, &TfrmAppOptions::statusDetailChanged);
        dlg.show();
        dlg.HighDetailRadioButton->click();
        dlg.LowDetailRadioButton->click();
        dlg.reject();
        QCOMPARE(level.size(), 2);
        // Each emission carries the level as its first argument: the high button gives 2 and the
        // low button gives 0.
        QCOMPARE(level.at(0).at(0).toInt(), 2);
        QCOMPARE(level.at(1).at(0).toInt(), 0);
    }

    // OK stores fields in order up to the first bad one, which turns red; the dialog stays open
    // and nothing after it (check boxes included) is stored.
    void validation_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");

        QTest::newRow("letters in FaxNum") << "edtFaxNum"
                                           << "abc";
        QTest::newRow("zero in EmailMin") << "edtEmailMin"
                                          << "0";
        QTest::newRow("negative VoiceNum") << "edtVoiceNum"
                                           << "-1";
        QTest::newRow("zero WebhookNum") << "edtWebhookNum"
                                         << "0";
        QTest::newRow("decimal in AppMin") << "edtAppMin"
                                           << "2.5";
        QTest::newRow("empty SMSMin") << "edtSMSMin"
                                      << "";
        QTest::newRow("letter after digits in PagerMin") << "edtPagerMin"
                                                         << "15a";
        QTest::newRow("too large for a whole number") << "edtPagerNum"
                                                      << "99999999999";
        QTest::newRow("zero hours") << "edtDataHour"
                                    << "0";
        QTest::newRow("not a number of hours") << "edtStnDataHour"
                                               << "nan";
        QTest::newRow("infinite hours") << "edtStnDataHour"
                                        << "inf";
    }

    void validation()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);

        TAppSettings s;
        TfrmAppOptions dlg(s, 1);
        dlg.show();
        // Lists the edits in the order OK is expected to store them; positions 13 and 14 are the
        // two hour fields, which accept decimals.
        const QList<QLineEdit *> order { dlg.edtEmailNum, dlg.edtEmailMin, dlg.edtFaxNum,
            dlg.edtFaxMin, dlg.edtSMSNum, dlg.edtSMSMin, dlg.edtPagerNum, dlg.edtPagerMin,
            dlg.edtVoiceNum, dlg.edtVoiceMin, dlg.edtWebhookNum, dlg.edtWebhookMin, dlg.edtAppMin,
            dlg.edtDataHour, dlg.edtStnDataHour };
        // Every field gets a new valid value, then the bad one is put in.
        for (QLineEdit *edit : order)
            edit->setText(edit == dlg.edtDataHour || edit == dlg.edtStnDataHour ? "2.5" : "7");
        QLineEdit *bad = dlg.findChild<QLineEdit *>(field);
        QVERIFY(bad);
        bad->setText(text);
        // The check box is set after the bad value; because check boxes are stored after all the
        // edits, a failed OK must leave SaveDataItems at its default, false.
        dlg.chkAlarmSaveItems->setChecked(true);

        dlg.accept();
        QVERIFY(dlg.isVisible());
        // A failed accept() does not close the dialog, so the result stays Rejected.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(TfrmAppOptions::IsMarkedBad(bad));
        const TAppSettings &o = dlg.Options();
        const QList<double> stored { double(o.EmailNum), double(o.EmailMin), double(o.FaxNum),
            double(o.FaxMin), double(o.SMSNum), double(o.SMSMin), double(o.PagerNum),
            double(o.PagerMin), double(o.VoiceNum), double(o.VoiceMin), double(o.WebhookNum),
            double(o.WebhookMin), double(o.AppHeartBeatMin), o.AppDataHour, o.StnDataHour };
        const QList<double> before { double(s.EmailNum), double(s.EmailMin), double(s.FaxNum),
            double(s.FaxMin), double(s.SMSNum), double(s.SMSMin), double(s.PagerNum),
            double(s.PagerMin), double(s.VoiceNum), double(s.VoiceMin), double(s.WebhookNum),
            double(s.WebhookMin), double(s.AppHeartBeatMin), s.AppDataHour, s.StnDataHour };
        // Example: for "zero WebhookNum", at is 10, so stored positions 0 to 9 hold 7 and
        // positions 10 to 14 keep their values from before.
        const int at = int(order.indexOf(bad));
        for (int i = 0; i < order.size(); ++i) {
            // Positions 13 and 14 are AppDataHour and StnDataHour, which the loop set to 2.5
            // instead of 7.
            const double edited = i >= 13 ? 2.5 : 7.0;
            QCOMPARE(stored[i], i < at ? edited : before[i]);
            // Only the bad field may be red; every other edit must be unmarked.
            QVERIFY(!TfrmAppOptions::IsMarkedBad(order[i]) || i == at);
        }
        QCOMPARE(o.SaveDataItems, false);

        // Mended, OK passes: the red goes, the check boxes are stored, the dialog closes.
        bad->setText(at >= 13 ? "2.5" : "7");
        // The mended text is the same value the loop gave that position, so every stored value is
        // now the edited one.
        dlg.accept();
        QVERIFY(!TfrmAppOptions::IsMarkedBad(bad));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Options().SaveDataItems, true);
        QCOMPARE(dlg.Options().StnDataHour, 2.5);
    }

    void decimalSeparatorOfTheLocale()
    {
        // Copies the pinned locale, switches its decimal separator to a comma, and makes it
        // current for this test only; init pins the standard one again for the next test.
        SuiteLocale comma = pinnedTestLocale();
        comma.decimalSeparator = QLatin1Char(',');
        SuiteLocale::setCurrent(comma);
        TAppSettings s;
        s.StnDataHour = 1.25;
        TfrmAppOptions dlg(s, 1);
        QCOMPARE(dlg.edtStnDataHour->text(), QStringLiteral("1,25"));
        dlg.edtDataHour->setText("0,75");
        dlg.edtStnDataHour->setText("1.5"); // the point is no decimal separator here
        // AppDataHour comes before StnDataHour in the storing order, so "0,75" is read as 0.75 and
        // stored before "1.5" is rejected.
        dlg.accept();
        QCOMPARE(dlg.Options().AppDataHour, 0.75);
        QVERIFY(TfrmAppOptions::IsMarkedBad(dlg.edtStnDataHour));
    }

    // The dialog's output goes back into the console record through CopyOptionsSettings: option
    // fields are copied, but LogDetail is not, so the console keeps 2 although the edited copy
    // holds 0.
    void consoleTakesOnlyTheOptions()
    {
        TAppSettings console;
        console.LogDetail = 2;
        console.Sounds.HighEnable = true;
        TfrmAppOptions dlg(console, 2);
        dlg.edtEmailNum->setText("1");
        dlg.chkAlarmSaveItems->setChecked(true);
        dlg.accept();
        TAppSettings edited = dlg.Options();
        edited.LogDetail = 0; // not the dialog's to change on OK
        // RetryMinutes and JournalDays have no control in this dialog, yet CopyOptionsSettings
        // still copies them.
        edited.RetryMinutes = 5; // read from the file only, but options all the same
        edited.JournalDays = 9;
        CopyOptionsSettings(edited, console);
        QCOMPARE(console.EmailNum, 1);
        QCOMPARE(console.RetryMinutes, 5);
        QCOMPARE(console.JournalDays, 9);
        QVERIFY(console.SaveDataItems);
        QCOMPARE(console.LogDetail, 2);
        QVERIFY(console.Sounds.HighEnable);
    }
};

// QTEST_MAIN supplies main() and runs each private slot; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestGuiOptions)
#include "tst_gui_options.moc"
