// nbfaxmodem: a class 1 fax modem emulated on a pseudo-terminal, for the demo, the fax tests and
// trying the fax channel by hand.
//
//   nbfaxmodem --link PATH --receive-dir DIR [--busy NUMBER]... [--no-answer NUMBER]...
//              [--hangup-during-page NUMBER]... [--silent]
//
// spandsp's T.31 engine answers the AT commands written to the pseudo-terminal whose slave PATH
// links to; a dialled call is answered by spandsp's fax receiver, the two joined back to back in
// audio that runs in real time (20 ms ticks). Each received document becomes one TIFF file in
// DIR. Prints "nbfaxmodem: ready on PATH" once the link exists, then one line per call:
//
//   call NUMBER: busy | no answer | hung up during the page
//   call NUMBER: received FILE (N pages) | failed: REASON
//
// When the last program using the line closes it, the modem hangs up and resets, as a modem does
// when DTR drops.
//
// Exit status: 0 after SIGINT/SIGTERM, 1 cannot make the pseudo-terminal or the link, 64 usage.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <spandsp.h>
}

namespace {

// With 8000 samples a second and 20 ms ticks, TickSamples is 8000 * 20 / 1000 = 160 samples per
// buffer.
constexpr int SampleRate = 8000;
constexpr int TickMs = 20;
constexpr int TickSamples = SampleRate * TickMs / 1000;
// Software flow-control bytes written to the line when the modem's CTS state changes.
constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

// The only state the signal handler touches. run checks it once per turn, so a stop takes effect
// within about one tick.
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Monotonic, so changes to the wall clock do not disturb tick timing or ring timers.
qint64 nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Dialled numbers become part of file names: keep digits and letters only.
QString fileSafe(const QString &number)
{
    // Keeps ASCII letters and digits only: "+49 (30) 123" becomes "4930123". A number with none of
    // them, an empty one included, becomes "none".
    QString out;
    for (const QChar c : number)
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c;
    return out.isEmpty() ? QStringLiteral("none") : out;
}

// Owns one T.31 modem state and at most one fax receiver, driven from a single thread by run.
// Bytes read from the master feed the modem's AT parser. Every 20 ms one block of audio goes each
// way between modem and receiver, and tick settles simulated calls from the dialled number and
// Options.
class FaxModem
{
public:
    // Filled from the command line. The number sets are matched against the exact dialled string.
    struct Options
    {
        QString ReceiveDir;
        QSet<QString> Busy;
        QSet<QString> NoAnswer;
        QSet<QString> HangupDuringPage;
        // When set, bytes read are discarded, so no AT command ever gets an answer, while the line
        // is still drained.
        bool Silent = false;
    };

    // The master descriptor stays owned by main, which closes it after this object is destroyed.
    FaxModem(int master, Options options)
        : m_master(master)
        , m_options(std::move(options))
    { }

    // endFax runs first so an unfinished received file is removed while the receiver is freed.
    ~FaxModem()
    {
        endFax();
        freeModem();
    }

    // resetModem creates the T.31 state before the first read or tick uses it.
    void run()
    {
        resetModem();
        // An absolute deadline advanced by TickMs, so audio stays in real time even when a loop
        // turn runs long.
        qint64 nextTick = nowMs() + TickMs;
        while (!stopRequested) {
            const qint64 wait = qMax<qint64>(0, nextTick - nowMs());
            // The line is read only while a program has it open and the modem takes data;
            // otherwise the loop sleeps until the next tick.
            if (m_cts && m_dtePresent) {
                pollfd pfd { m_master, POLLIN, 0 };
                // POLLHUP and POLLERR also lead to readLine, where a read giving EIO marks the
                // line closed.
                if (::poll(&pfd, 1, int(wait)) > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR)))
                    readLine();
            } else if (wait > 0) {
                ::poll(nullptr, 0, int(wait));
            }
            // Several reads may happen between ticks. At most one tick runs per turn, so a small
            // lag is caught up gradually.
            if (nowMs() >= nextTick) {
                checkLine();
                tick();
                nextTick += TickMs;
                // If the process was stopped for 2 s, the schedule restarts from now instead of
                // running about 100 ticks in a burst.
                if (nowMs() > nextTick + 500) // fell far behind (stopped): start afresh
                    nextTick = nowMs() + TickMs;
            }
        }
    }

private:
    // Pending lasts from the dial command until tick decides busy, no answer or connected.
    enum class Call
    {
        Idle,
        Pending,
        Connected
    };

    // --- the line to the program using the modem ---

    void readLine()
    {
        char buf[256];
        // A read of 0 and errors other than EIO are ignored. EIO on a pseudo-terminal master means
        // no program has the slave open.
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            dtePresent(true);
            if (!m_options.Silent)
                t31_at_rx(m_t31, buf, int(n));
        } else if (n < 0 && errno == EIO) {
            dtePresent(false); // nobody has the slave open
        }
    }

    // Learns whether a program has the line open: the master hangs up while nobody has.
    void checkLine()
    {
        // Needed only while the line is absent. run does not read while absent, so this poll is
        // how presence is noticed again.
        if (m_dtePresent)
            return;
        pollfd pfd { m_master, POLLIN, 0 };
        // A zero-timeout poll without POLLHUP means some program has opened the slave again.
        if (::poll(&pfd, 1, 0) >= 0 && !(pfd.revents & POLLHUP))
            dtePresent(true);
    }

    // Acts only on a change. Closing resets the modem as a DTR drop would, with a message if a
    // call or receiver was active; opening only sets the flag.
    void dtePresent(bool present)
    {
        if (present == m_dtePresent)
            return;
        m_dtePresent = present;
        if (!present && (m_call != Call::Idle || m_fax)) {
            print(QStringLiteral("call %1: line closed during the call").arg(m_number));
            resetModem();
        } else if (!present) {
            resetModem();
        }
    }

    // spandsp's callback for AT responses. user is the FaxModem passed to t31_init.
    static int atTx(at_state_t *, void *user, const uint8_t *buf, size_t len)
    {
        static_cast<FaxModem *>(user)->writeLine(reinterpret_cast<const char *>(buf), len);
        return 0;
    }

    void writeLine(const char *buf, size_t len)
    {
        // Responses are dropped while nobody has the line open.
        if (!m_dtePresent)
            return;
        // The master is non-blocking. A full buffer is retried with 20 ms polls for at most one
        // second, then the rest is dropped so a program that stopped reading cannot stall the
        // audio ticks.
        const qint64 deadline = nowMs() + 1000;
        while (len > 0) {
            const ssize_t n = ::write(m_master, buf, len);
            if (n > 0) {
                buf += n;
                len -= size_t(n);
            } else if (n < 0 && errno == EAGAIN && nowMs() < deadline) {
                pollfd pfd { m_master, POLLOUT, 0 };
                ::poll(&pfd, 1, 20);
            } else {
                return; // the program stopped reading: drop the rest
            }
        }
    }

    // --- the modem ---

    static int modemControl(t31_state_t *, void *user, int op, const char *num)
    {
        static_cast<FaxModem *>(user)->control(op, num);
        return 0;
    }

    // Dialling records the number and starts the ring clock. Hang-up or on-hook ends any receiver.
    // CTS switches flow control.
    void control(int op, const char *num)
    {
        switch (op) {
        case AT_MODEM_CONTROL_CALL:
            // A null number becomes empty and is then matched against the option sets like any
            // other.
            m_number = QString::fromLatin1(num ? num : "");
            m_call = Call::Pending;
            m_callAt = nowMs();
            break;
        case AT_MODEM_CONTROL_HANGUP:
        case AT_MODEM_CONTROL_ONHOOK:
            // Reported only while a connected receiver has not finished. A finished fax was
            // already reported and freed by tick.
            if (m_call == Call::Connected && m_fax && !m_faxDone)
                print(QStringLiteral("call %1: failed: the sender hung up").arg(m_number));
            endFax();
            m_call = Call::Idle;
            break;
        case AT_MODEM_CONTROL_CTS: {
            // Flow control: hold the sender while the transmit buffer drains.
            const bool on = reinterpret_cast<intptr_t>(num) != 0;
            if (on != m_cts) {
                m_cts = on;
                const char c = on ? Xon : Xoff;
                writeLine(&c, 1);
            }
            break;
        }
        default:
            break;
        }
    }

    void tick()
    {
        // A pending call is settled by ringing time: busy after 1 s, no answer after 2 s,
        // otherwise connected after 200 ms. A number in both Busy and NoAnswer counts as busy.
        if (m_call == Call::Pending) {
            const qint64 ringing = nowMs() - m_callAt;
            if (m_options.Busy.contains(m_number)) {
                if (ringing >= 1000) {
                    print(QStringLiteral("call %1: busy").arg(m_number));
                    m_call = Call::Idle;
                    t31_call_event(m_t31, AT_CALL_EVENT_BUSY);
                }
            } else if (m_options.NoAnswer.contains(m_number)) {
                if (ringing >= 2000) {
                    print(QStringLiteral("call %1: no answer").arg(m_number));
                    m_call = Call::Idle;
                    t31_call_event(m_t31, AT_CALL_EVENT_NO_ANSWER);
                }
            } else if (ringing >= 200) {
                startFax();
                m_call = Call::Connected;
                t31_call_event(m_t31, AT_CALL_EVENT_CONNECTED);
            }
        }

        // One 160-sample block goes each way: modem transmit into the receiver, receiver transmit
        // back into the modem. Short blocks are padded with silence so each side always gets a
        // full tick, and without a receiver the modem hears silence.
        int16_t toFax[TickSamples];
        int16_t toModem[TickSamples];
        int n = t31_tx(m_t31, toFax, TickSamples);
        std::fill(toFax + n, toFax + TickSamples, int16_t(0));
        if (m_fax) {
            fax_rx(m_fax, toFax, TickSamples);
            n = fax_tx(m_fax, toModem, TickSamples);
        } else {
            n = 0;
        }
        std::fill(toModem + n, toModem + TickSamples, int16_t(0));
        t31_rx(m_t31, toModem, TickSamples);

        // Once phase E has run, the result is reported and the receiver freed. Otherwise a
        // HangupDuringPage number is cut off 3 s after phase B began.
        if (m_fax && m_faxDone) {
            reportFax();
            endFax();
        } else if (m_fax && m_pageStartedAt && m_options.HangupDuringPage.contains(m_number)
            && nowMs() - m_pageStartedAt >= 3000) {
            print(QStringLiteral("call %1: hung up during the page").arg(m_number));
            endFax();
            m_call = Call::Idle;
            t31_call_event(m_t31, AT_CALL_EVENT_HANGUP);
        }
    }

    // --- the called fax machine ---

    static int phaseB(t30_state_t *, void *user, int)
    {
        auto *self = static_cast<FaxModem *>(user);
        // Keeps only the first phase B time, so the 3-second hangup counts from the first one in
        // the call.
        if (!self->m_pageStartedAt)
            self->m_pageStartedAt = nowMs();
        return T30_ERR_OK;
    }

    // Only stores the outcome; tick reports it and frees the receiver on its next run.
    static void phaseE(t30_state_t *t30, void *user, int result)
    {
        auto *self = static_cast<FaxModem *>(user);
        t30_stats_t stats {};
        t30_get_transfer_statistics(t30, &stats);
        self->m_faxDone = true;
        self->m_faxResult = result;
        self->m_pages = stats.pages_rx;
    }

    void startFax()
    {
        endFax();
        // Made on every call, so a folder removed while running is created again.
        QDir().mkpath(m_options.ReceiveDir);
        // The name is built from the call counter, padded to four digits, and the cleaned number:
        // a third call to "+1 555" gives fax-0003-1555.tif.
        m_received = QDir(m_options.ReceiveDir)
                         .absoluteFilePath(QStringLiteral("fax-%1-%2.tif")
                                               .arg(++m_calls, 4, 10, QLatin1Char('0'))
                                               .arg(fileSafe(m_number)));
        m_fax = fax_init(nullptr, 0);
        fax_set_transmit_on_idle(m_fax, 1);
        t30_state_t *t30 = fax_get_t30_state(m_fax);
        t30_set_tx_ident(t30, "nbfaxmodem");
        // ECM is off, and only V.27ter, V.29 and V.17 are offered to the sender.
        t30_set_ecm_capability(t30, 0);
        t30_set_supported_modems(t30, T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17);
        t30_set_rx_file(t30, QFile::encodeName(m_received).constData(), -1);
        t30_set_phase_b_handler(t30, phaseB, this);
        t30_set_phase_e_handler(t30, phaseE, this);
        m_faxDone = false;
        m_pageStartedAt = 0;
        m_pages = 0;
    }

    void reportFax()
    {
        // Success needs both an OK result and at least one page; anything else prints the
        // completion code's text.
        if (m_faxResult == T30_ERR_OK && m_pages > 0)
            print(QStringLiteral("call %1: received %2 (%3 pages)")
                      .arg(m_number, m_received)
                      .arg(m_pages));
        else
            print(QStringLiteral("call %1: failed: %2")
                      .arg(m_number, QString::fromLatin1(t30_completion_code_to_str(m_faxResult))));
    }

    void endFax()
    {
        if (!m_fax)
            return;
        fax_free(m_fax); // closes the received file
        m_fax = nullptr;
        // The file is kept only for a finished, successful fax with pages, so DIR ends up holding
        // complete documents only.
        if (!(m_faxDone && m_faxResult == T30_ERR_OK && m_pages > 0))
            QFile::remove(m_received);
        m_faxDone = false;
        m_pageStartedAt = 0;
    }

    // A fresh T.31 state, as after power-up. CTS is set back on so run reads the line again.
    void resetModem()
    {
        endFax();
        freeModem();
        m_t31 = t31_init(nullptr, atTx, this, modemControl, this, nullptr, nullptr);
        t31_set_transmit_on_idle(m_t31, 1);
        m_call = Call::Idle;
        m_cts = true;
    }

    void freeModem()
    {
        if (m_t31)
            t31_free(m_t31);
        m_t31 = nullptr;
    }

    // Master side of the pseudo-terminal, opened non-blocking by main.
    int m_master;
    Options m_options;
    t31_state_t *m_t31 = nullptr;
    fax_state_t *m_fax = nullptr;
    // Whether a program has the slave open. It starts false until checkLine sees otherwise.
    bool m_dtePresent = false;
    // Follows the modem's CTS; while false, run stops reading the line.
    bool m_cts = true;
    Call m_call = Call::Idle;
    qint64 m_callAt = 0;
    QString m_number;
    int m_calls = 0;
    QString m_received;
    bool m_faxDone = false;
    // m_faxResult and m_pages are meaningful only once m_faxDone is set by phaseE.
    int m_faxResult = T30_ERR_OK;
    int m_pages = 0;
    // Zero means phase B has not been seen in this call.
    qint64 m_pageStartedAt = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nbfaxmodem"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NB_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A class 1 fax modem on a pseudo-terminal that receives every fax sent "
                       "through it into a folder."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption linkOption(QStringLiteral("link"),
        QStringLiteral("Symbolic link to make to the modem's serial device."),
        QStringLiteral("PATH"));
    const QCommandLineOption dirOption(QStringLiteral("receive-dir"),
        QStringLiteral("Folder for the received faxes (one TIFF file per call)."),
        QStringLiteral("DIR"));
    const QCommandLineOption busyOption(QStringLiteral("busy"),
        QStringLiteral("This number is busy; may be repeated."), QStringLiteral("NUMBER"));
    const QCommandLineOption noAnswerOption(QStringLiteral("no-answer"),
        QStringLiteral("This number does not answer; may be repeated."), QStringLiteral("NUMBER"));
    const QCommandLineOption hangupOption(QStringLiteral("hangup-during-page"),
        QStringLiteral("Hang up on this number while its page arrives; may be repeated."),
        QStringLiteral("NUMBER"));
    const QCommandLineOption silentOption(QStringLiteral("silent"),
        QStringLiteral("Never answer anything: a device that is not a modem."));
    parser.addOptions(
        { linkOption, dirOption, busyOption, noAnswerOption, hangupOption, silentOption });
    // parse rather than process, so a parse error exits with 64 and help and version are printed
    // through print on standard output.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return 64;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        print(parser.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        print(QStringLiteral("nbfaxmodem ") + QCoreApplication::applicationVersion());
        return 0;
    }
    if (!parser.isSet(linkOption) || !parser.isSet(dirOption)) {
        std::fprintf(stderr, "nbfaxmodem: --link and --receive-dir are needed\n");
        return 64;
    }

    FaxModem::Options options;
    options.ReceiveDir = parser.value(dirOption);
    // Repeated options become sets, so duplicate numbers collapse.
    const auto toSet = [&](const QCommandLineOption &o) {
        const QStringList values = parser.values(o);
        return QSet<QString>(values.begin(), values.end());
    };
    options.Busy = toSet(busyOption);
    options.NoAnswer = toSet(noAnswerOption);
    options.HangupDuringPage = toSet(hangupOption);
    options.Silent = parser.isSet(silentOption);

    // Non-blocking, so reads and writes never hold up the tick loop; writeLine handles EAGAIN.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "nbfaxmodem: cannot make a pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    // A raw line from the start: no echo or line editing before a program sets its own mode.
    const int slaveFd = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slaveFd >= 0) {
        termios tio {};
        if (::tcgetattr(slaveFd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slaveFd, TCSANOW, &tio);
        }
        ::close(slaveFd);
    }
    const QString link = parser.value(linkOption);
    // Whatever is at PATH is removed first, so the link can be made again after an earlier run.
    QFile::remove(link);
    if (!QFile::link(slave, link)) {
        std::fprintf(stderr, "nbfaxmodem: cannot make the link %s\n", qPrintable(link));
        return 1;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Writing to a closed standard output then returns an error instead of ending the process in
    // the middle of a call.
    std::signal(SIGPIPE, SIG_IGN);
    print(QStringLiteral("nbfaxmodem: ready on %1 (%2)").arg(link, slave));
    {
        // Scoped, so the destructor frees the receiver and the modem before the link is removed
        // and the master closed.
        FaxModem modem(master, options);
        modem.run();
    }
    QFile::remove(link);
    ::close(master);
    return 0;
}
