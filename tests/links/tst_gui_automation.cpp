// The question asked when the operator closes the program while automation objects live.

#include "links/automation/ui/ComServerWarning.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestGuiAutomation final : public QObject
{
    Q_OBJECT

private slots:
    // Only the Yes row expects Ask to return true. Enter must hit the No button, which is the
    // default, and Escape must also count as a refusal.
    void warningClosesOnlyOnYes_data()
    {
        QTest::addColumn<int>("action"); // 0 Enter, 1 Escape, 2 Yes clicked
        QTest::addColumn<bool>("closes");
        QTest::newRow("Enter takes the default No") << 0 << false;
        QTest::newRow("Escape") << 1 << false;
        QTest::newRow("Yes") << 2 << true;
    }

    void warningClosesOnlyOnYes()
    {
        QFETCH(int, action);
        QFETCH(bool, closes);
        QString caption, text;
        QStringList buttons;
        bool noIsDefault = false;
        // Ask blocks in the message box's own event loop, so this zero-delay timer fires while the
        // box is open. It reads the box, then dismisses it. The captured locals are checked only
        // after Ask returns. If no modal box is active, nothing is recorded and the caption check
        // fails.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            caption = box->windowTitle();
            text = box->text();
            // Buttons are recorded as standard-button numbers and sorted before the check, so the
            // order that buttons() returns does not matter.
            for (QAbstractButton *button : box->buttons())
                buttons << QString::number(box->standardButton(button));
            // This makes sure the Enter row really tests the default button and not some other
            // path to false.
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            if (action == 0)
                QTest::keyClick(box, Qt::Key_Return);
            else if (action == 1)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(QMessageBox::Yes)->click();
        });
        QCOMPARE(ComServerWarning::Ask(nullptr), closes);
        QCOMPARE(caption, QStringLiteral("COM Server Warning"));
        QCOMPARE(text,
            QStringLiteral("There are still active COM objects in this application.  One or more "
                           "clients may have references to these objects, so manually closing "
                           "this application may cause those client application(s) to fail.\n\n"
                           "Are you sure you want to close this application?"));
        buttons.sort();
        QStringList expected { QString::number(QMessageBox::Yes),
            QString::number(QMessageBox::No) };
        expected.sort();
        QCOMPARE(buttons, expected);
        QVERIFY(noIsDefault);
    }
};

QTEST_MAIN(TestGuiAutomation)
#include "tst_gui_automation.moc"
