#include "notify/email/TEmailChannel.h"
#include "notify/email/TMailMessage.h"
#include "notify/email/TSmtpClient.h"
#include "notify/email/ui/TfrmEmails.h"
#include "suite/Clock.h"
#include "support/ConsoleServicesStub.h"
#include "support/SmtpTestServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace {

QString labelFor(QWidget *field)
{
    for (QLabel *label : field->window()->findChildren<QLabel *>()) {
        if (label->buddy() == field)
            return label->text();
    }
    return {};
}

TEmailRec sample()
{
    TEmailRec r;
    r.HostName = QStringLiteral("smtp.site.test");
    r.Port = 587;
    r.From = QStringLiteral("nbalarm@site.test");
    r.To = QStringLiteral("a@site.test; b@site.test");
    r.Cc = QStringLiteral("c@site.test");
    r.Authentification = TEmailRec::AuthLogin;
    r.UserName = QStringLiteral("desk");
    r.Password = QStringLiteral("pw");
    r.UseTLS = true;
    return r;
}

// The system's clock that, while armed, gives the e-mail sender time before each job the window
// thread queues: it waits until the sender holds a job (at most MaxWaitMs). A Test button that
// let go of the channel between its three jobs would have one of them taken at once.
class PatientClock final : public Clock
{
public:
    static constexpr int MaxWaitMs = 300;
    explicit PatientClock(TEmailChannel &channel)
        : m_channel(channel)
    {
        Clock::setInstance(this);
    }
    ~PatientClock() override { Clock::setInstance(nullptr); }
    std::atomic<bool> armed { false };

protected:
    QDateTime now() const override
    {
        if (armed && QThread::currentThread() == qApp->thread()) {
            QDeadlineTimer deadline(MaxWaitMs);
            while (!m_channel.SenderQueue().Holds() && !deadline.hasExpired())
                QThread::msleep(5);
        }
        return Clock::now();
    }

private:
    TEmailChannel &m_channel;
};

} // namespace

class TestGuiEmails : public QObject
{
    Q_OBJECT

private slots:
    void controlsLabelsAndLists()
    {
        TEmailChannel channel;
        TEmailRec record;
        TfrmEmails dialog(channel, record);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Email Settings"));
        QCOMPARE(dialog.cboMailType->count(), 1);
        QCOMPARE(dialog.cboMailType->itemText(0), QStringLiteral("SMTP"));
        QCOMPARE(dialog.AuthComboBox->count(), 2);
        QCOMPARE(dialog.AuthComboBox->itemText(0), QStringLiteral("None"));
        QCOMPARE(dialog.AuthComboBox->itemText(1), QStringLiteral("Login"));
        QCOMPARE(dialog.GroupBox_Smtp->title(), QStringLiteral("SMTP Settings"));
        QCOMPARE(dialog.chkEnabled->text(), QStringLiteral("Enable"));
        QVERIFY(dialog.chkEnabled->isHidden());
        QVERIFY(dialog.chkEnabled->isChecked()); // the default record is enabled
        QCOMPARE(dialog.chkUseSSL->text(), QStringLiteral("Use TLS/SSL"));
        QCOMPARE(dialog.btnOK->text(), QStringLiteral("OK"));
        QCOMPARE(dialog.btnCancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog.btnTest->text(), QStringLiteral("&Test"));
        QCOMPARE(dialog.btnTest->toolTip(), QStringLiteral("Send test emails"));
        const std::pair<QWidget *, const char *> labels[] = { { dialog.cboMailType, "Mail Type:" },
            { dialog.HostEdit, "SMTP Host:" }, { dialog.PortEdit, "Port:" },
            { dialog.FromEdit, "From:" }, { dialog.ToEdit, "To:" }, { dialog.CcEdit, "Cc:" },
            { dialog.AuthComboBox, "Authentification:" }, { dialog.UsernameEdit, "Username:" },
            { dialog.PasswordEdit, "Pass:" } };
        for (const auto &[field, text] : labels)
            QCOMPARE(labelFor(field), QString::fromLatin1(text));
        QCOMPARE(dialog.PasswordEdit->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.PasswordEdit->style()->styleHint(
                     QStyle::SH_LineEdit_PasswordCharacter, nullptr, dialog.PasswordEdit),
            int('*'));
        QCOMPARE(dialog.PortEdit->text(), QStringLiteral("25"));
        QVERIFY(!dialog.UsernameEdit->isEnabled()); // "None"
    }

    // The controls load from the bound record at creation and on Rebind; the user name and
    // password are editable only with "Login".
    void loadRebindAndAuthenticationRule()
    {
        TEmailChannel channel;
        TEmailRec first;
        TEmailRec second = sample();
        TfrmEmails dialog(channel, first);
        QVERIFY(!dialog.PasswordEdit->isEnabled());
        dialog.AuthComboBox->setCurrentIndex(1);
        QVERIFY(dialog.UsernameEdit->isEnabled());
        QVERIFY(dialog.PasswordEdit->isEnabled());
        dialog.AuthComboBox->setCurrentIndex(0);
        QVERIFY(!dialog.UsernameEdit->isEnabled());

        dialog.Rebind(second);
        QCOMPARE(dialog.HostEdit->text(), second.HostName);
        QCOMPARE(dialog.PortEdit->text(), QStringLiteral("587"));
        QCOMPARE(dialog.FromEdit->text(), second.From);
        QCOMPARE(dialog.ToEdit->text(), second.To);
        QCOMPARE(dialog.CcEdit->text(), second.Cc);
        QCOMPARE(dialog.AuthComboBox->currentIndex(), 1);
        QVERIFY(dialog.UsernameEdit->isEnabled());
        QCOMPARE(dialog.UsernameEdit->text(), second.UserName);
        QCOMPARE(dialog.PasswordEdit->text(), second.Password);
        QVERIFY(dialog.chkUseSSL->isChecked());
        QCOMPARE(&dialog.Bound(), &second);
        TEmailRec out;
        dialog.CopyOut(out);
        QCOMPARE(out, second);
    }

    // OK stores field by field; a port that is not a whole number turns red and ends the storing
    // there, with the dialog still open. Cancel stores nothing and leaves the edits shown.
    void okStoresUpToABadPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("587") << "587" << true;
        QTest::newRow("25x") << "25x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("x25") << "x25" << false;
    }

    void okStoresUpToABadPort()
    {
        QFETCH(QString, port);
        QFETCH(bool, accepted);
        TEmailChannel channel;
        TEmailRec record;
        TfrmEmails dialog(channel, record);
        dialog.show();
        const TEmailRec edited = sample();
        dialog.HostEdit->setText(edited.HostName);
        dialog.PortEdit->setText(port);
        dialog.FromEdit->setText(edited.From);
        dialog.ToEdit->setText(edited.To);
        dialog.CcEdit->setText(edited.Cc);
        dialog.AuthComboBox->setCurrentIndex(1);
        dialog.UsernameEdit->setText(edited.UserName);
        dialog.PasswordEdit->setText(edited.Password);
        dialog.chkUseSSL->setChecked(true);
        dialog.btnOK->click();

        QCOMPARE(record.HostName, edited.HostName); // stored before the port
        QCOMPARE(dialog.IsPortMarkedBad(), !accepted);
        QCOMPARE(dialog.isVisible(), !accepted);
        if (accepted) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(record, edited);
            return;
        }
        const TEmailRec untouched;
        QCOMPARE(record.Port, untouched.Port);
        QCOMPARE(record.From, untouched.From);
        QCOMPARE(record.To, untouched.To);
        QCOMPARE(record.Authentification, untouched.Authentification);
        QCOMPARE(record.UseTLS, untouched.UseTLS);

        // Mended: the red goes and everything is stored.
        dialog.PortEdit->setText(QStringLiteral("2525"));
        dialog.btnOK->click();
        QVERIFY(!dialog.IsPortMarkedBad());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(record.Port, 2525);
        QCOMPARE(record.Password, edited.Password);

        // Cancel: nothing stored, the edit stays in the control for the next showing.
        dialog.show();
        dialog.HostEdit->setText(QStringLiteral("other.test"));
        dialog.btnCancel->click();
        QCOMPARE(record.HostName, edited.HostName);
        QCOMPARE(dialog.HostEdit->text(), QStringLiteral("other.test"));
    }

    // Test queues three messages with the bound record (not the unsaved controls), which the
    // server receives as test3, test2, test1.
    void testButtonSendsThreeInOrder()
    {
        SmtpTestServer server;
        QVERIFY2(server.Start({}), qPrintable(server.Error()));
        ConsoleServicesStub console;
        TEmailChannel channel;
        TEmailRec record;
        record.HostName = QStringLiteral("127.0.0.1");
        record.Port = server.Port();
        record.From = QStringLiteral("nbalarm@site.test");
        record.To = QStringLiteral("operator@site.test");
        TfrmEmails dialog(channel, record);
        dialog.HostEdit->setText(QStringLiteral("unsaved.invalid"));

        dialog.btnTest->click(); // queued before the sender starts: all three wait together
        QList<int> seqs;
        for (const TEmailJobItem &job : channel.Jobs())
            seqs << job.Seq << job.Priority;
        QCOMPARE(seqs, QList<int>({ 3, 1, 2, 10, 1, 20 }));
        channel.Start(console, std::make_unique<TSmtpClient>());
        QTRY_COMPARE_WITH_TIMEOUT(server.MessageCount(), 3, 60000);
        QStringList bodies;
        for (const QJsonObject &m : server.Messages())
            bodies.append(m["data"].toString().section("\r\n\r\n", 1).trimmed());
        QCOMPARE(bodies, QStringList({ "test3", "test2", "test1" }));
    }

    // With the sender already running and eager for work, the three still go out as test3,
    // test2, test1: it never finds one of them before the others are in.
    void testButtonWithTheSenderRunning()
    {
        SmtpTestServer server;
        QVERIFY2(server.Start({}), qPrintable(server.Error()));
        ConsoleServicesStub console;
        TEmailChannel channel;
        PatientClock clock(channel);
        TEmailRec record;
        record.HostName = QStringLiteral("127.0.0.1");
        record.Port = server.Port();
        record.From = QStringLiteral("nbalarm@site.test");
        record.To = QStringLiteral("operator@site.test");
        TfrmEmails dialog(channel, record);
        channel.Start(console, std::make_unique<TSmtpClient>());
        QTRY_VERIFY(channel.SenderRunning());

        clock.armed = true;
        dialog.btnTest->click();
        clock.armed = false;
        QTRY_COMPARE_WITH_TIMEOUT(server.MessageCount(), 3, 60000);
        QStringList bodies;
        for (const QJsonObject &m : server.Messages())
            bodies.append(m["data"].toString().section("\r\n\r\n", 1).trimmed());
        QCOMPARE(bodies, QStringList({ "test3", "test2", "test1" }));
    }
};

QTEST_MAIN(TestGuiEmails)
#include "tst_gui_emails.moc"
