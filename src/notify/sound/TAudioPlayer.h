#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
class QTimer;

// Plays one audio file at a time through a GStreamer playbin (audio only). Open prerolls the
// file, so a missing, unreadable or non-audio file fails there, with its reason; Play starts it
// and completed() tells when it has played to its end. Errors that only show while playing close
// the player and come as failed().
//
// The output goes to a GStreamer sink given by its element description: the sound card by
// default, "fakesink sync=true" for a silent sink that still plays in real time (tests, machines
// without audio). A sink that cannot open its device is replaced by the silent one, so a
// workstation without sound still runs the channel, silently.
//
// Lives on one thread (the window thread): the bus is read there, woken by a queued call from
// GStreamer's streaming threads; no GLib main loop is needed.
class TAudioPlayer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAudioPlayer)

public:
    static inline const QString DefaultSink = QStringLiteral("autoaudiosink");
    static inline const QString SilentSink = QStringLiteral("fakesink sync=true");
    // Environment variable that overrides the default sink (e.g. a silent sink for a demo).
    static constexpr const char *SinkVariable = "NB_AUDIO_SINK";
    // How long Open waits for the file to preroll.
    static constexpr int OpenTimeoutMs = 5000;
    // Restart never starts a sound sooner than this after its previous start.
    static constexpr int MinRepeatMs = 250;

    // sink: a GStreamer element description; empty: $NB_AUDIO_SINK, else DefaultSink.
    explicit TAudioPlayer(const QString &sink = {}, QObject *parent = nullptr);
    ~TAudioPlayer() override;

    QString Sink() const { return m_sink; }

    // Closes the current file, then opens fileName, ready to play from its beginning.
    bool Open(const QString &fileName, QString &error);
    // Starts (or resumes) playing the open file.
    bool Play(QString &error);
    // Plays the open file again from its beginning (a very short sound waits until MinRepeatMs
    // have passed since it last started; an error then comes as failed()).
    bool Restart(QString &error);
    // Stops and releases the file; never fails.
    void Close();

    bool IsOpen() const { return m_pipeline != nullptr; }
    // Open and playing; a player with no file open is not playing.
    bool IsPlaying() const { return m_pipeline && m_playing; }
    QString FileName() const { return m_fileName; }

signals:
    // The open file has played to its end; the player stays open, stopped.
    void completed();
    // Playing stopped on an error; the player is closed.
    void failed(const QString &message);

private slots:
    // Acts on the end-of-stream and error messages waiting on the bus.
    void readBus();

private:
    bool waitForPreroll(QString &error);
    bool restartNow(QString &error);
    void delayedRestart();
    GstElement *makeSink(QString &error);

    QString m_sink;
    QString m_fileName;
    GstElement *m_pipeline = nullptr;
    GstBus *m_bus = nullptr;
    bool m_playing = false;
    QElapsedTimer m_started; // since the last start of the sound
    QTimer *m_repeatTimer; // child: a restart that waits for MinRepeatMs
};
