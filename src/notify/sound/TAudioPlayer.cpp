#include "notify/sound/TAudioPlayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtGlobal>
#include <gst/gst.h>
#include <mutex>

namespace {

// playbin's "flags": audio only (no video or subtitle sinks, so a file that also holds pictures
// never opens a window), with software volume.
constexpr guint PlayFlagAudio = 1u << 1;
constexpr guint PlayFlagSoftVolume = 1u << 4;

// The error's text (or the fallback when there is none); frees the error and clears the pointer.
QString takeError(GError *&error, const QString &fallback)
{
    if (!error)
        return fallback;
    const QString text = QString::fromUtf8(error->message);
    g_clear_error(&error);
    return text.isEmpty() ? fallback : text;
}

// GStreamer is initialised once per process; a failure is kept and reported by every Open.
bool gstreamerReady(QString &error)
{
    static std::once_flag once;
    static QString initError;
    std::call_once(once, [] {
        GError *err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err))
            initError = takeError(err, QStringLiteral("GStreamer could not be initialised."));
    });
    error = initError;
    return initError.isEmpty();
}

// The text of an error message taken from the bus (the message is released).
QString errorText(GstMessage *message)
{
    GError *err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    gst_message_unref(message);
    return takeError(err, QStringLiteral("Unknown playback error."));
}

// An error that the pipeline has already posted, or the fallback text.
QString postedError(GstBus *bus, const QString &fallback)
{
    if (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR))
        return errorText(message);
    return fallback;
}

// Runs on whichever thread posts: wakes the player's thread to read the bus for the messages
// it acts on; everything stays queued on the bus until then.
GstBusSyncReply wakeOwner(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) & (GST_MESSAGE_EOS | GST_MESSAGE_ERROR)) {
        auto *player = static_cast<QObject *>(data);
        QMetaObject::invokeMethod(player, "readBus", Qt::QueuedConnection);
    }
    return GST_BUS_PASS;
}

} // namespace

TAudioPlayer::TAudioPlayer(const QString &sink, QObject *parent)
    : QObject(parent)
    , m_sink(sink)
    , m_repeatTimer(new QTimer(this))
{
    m_repeatTimer->setSingleShot(true);
    connect(m_repeatTimer, &QTimer::timeout, this, &TAudioPlayer::delayedRestart);
    if (m_sink.isEmpty())
        m_sink = qEnvironmentVariable(SinkVariable);
    if (m_sink.isEmpty())
        m_sink = DefaultSink;
}

TAudioPlayer::~TAudioPlayer()
{
    Close();
}

GstElement *TAudioPlayer::makeSink(QString &error)
{
    GError *err = nullptr;
    GstElement *sink = gst_parse_bin_from_description(m_sink.toUtf8().constData(), TRUE, &err);
    QString reason = takeError(err, QString());
    if (sink && m_sink != SilentSink) {
        // Try the device now: a sink that cannot open it would fail every sound.
        if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(gst_object_ref_sink(sink));
            sink = nullptr;
            reason = QStringLiteral("it cannot open its device");
        } else {
            gst_element_set_state(sink, GST_STATE_NULL);
        }
    }
    if (sink)
        return sink;

    static std::once_flag warned;
    std::call_once(warned, [&] {
        qWarning("Audio sink \"%s\" unusable (%s): sounds play silently.", qPrintable(m_sink),
            qPrintable(reason));
    });
    sink = gst_parse_bin_from_description(SilentSink.toUtf8().constData(), TRUE, &err);
    if (!sink)
        error = takeError(err, QStringLiteral("No audio sink could be created."));
    return sink;
}

bool TAudioPlayer::Open(const QString &fileName, QString &error)
{
    Close();
    if (!gstreamerReady(error))
        return false;
    const QFileInfo file(fileName);
    if (fileName.trimmed().isEmpty() || !file.isFile()) {
        error = QStringLiteral("Cannot find the file \"%1\".").arg(fileName);
        return false;
    }

    GstElement *pipeline = gst_element_factory_make("playbin", nullptr);
    if (!pipeline) {
        error = QStringLiteral("The GStreamer element \"playbin\" is not installed.");
        return false;
    }
    GstElement *sink = makeSink(error);
    if (!sink) {
        gst_object_unref(gst_object_ref_sink(pipeline));
        return false;
    }
    GError *err = nullptr;
    gchar *uri = gst_filename_to_uri(QFile::encodeName(file.absoluteFilePath()).constData(), &err);
    if (!uri) {
        error = takeError(err, QStringLiteral("Invalid file name \"%1\".").arg(fileName));
        gst_object_unref(gst_object_ref_sink(sink));
        gst_object_unref(gst_object_ref_sink(pipeline));
        return false;
    }
    g_object_set(pipeline, "uri", uri, "audio-sink", sink, "flags",
        PlayFlagAudio | PlayFlagSoftVolume, nullptr);
    g_free(uri);

    m_pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    m_bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(m_bus, wakeOwner, this, nullptr);
    m_fileName = fileName;

    if (!waitForPreroll(error)) {
        Close();
        return false;
    }
    gint audioStreams = 0;
    g_object_get(m_pipeline, "n-audio", &audioStreams, nullptr);
    if (audioStreams <= 0) {
        error = QStringLiteral("The file \"%1\" holds no audio.").arg(fileName);
        Close();
        return false;
    }
    return true;
}

bool TAudioPlayer::waitForPreroll(QString &error)
{
    const GstStateChangeReturn change = gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE) {
        error = postedError(m_bus, QStringLiteral("The file cannot be opened."));
        return false;
    }
    if (change != GST_STATE_CHANGE_ASYNC)
        return true;
    GstMessage *message = gst_bus_timed_pop_filtered(m_bus, OpenTimeoutMs * GST_MSECOND,
        GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    if (!message) {
        error = QStringLiteral("Timed out opening the file.");
        return false;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        error = errorText(message);
        return false;
    }
    gst_message_unref(message);
    return true;
}

bool TAudioPlayer::Play(QString &error)
{
    if (!m_pipeline) {
        error = QStringLiteral("No audio file is open.");
        return false;
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        error = postedError(m_bus, QStringLiteral("The file cannot be played."));
        Close();
        return false;
    }
    m_playing = true;
    m_started.start();
    return true;
}

bool TAudioPlayer::Restart(QString &error)
{
    if (!m_pipeline) {
        error = QStringLiteral("No audio file is open.");
        return false;
    }
    // A file that holds next to no sound would otherwise restart in a tight loop. The player
    // counts as playing while it waits.
    const qint64 sinceStart = m_started.isValid() ? m_started.elapsed() : MinRepeatMs;
    if (sinceStart < MinRepeatMs) {
        m_playing = true;
        m_repeatTimer->start(int(MinRepeatMs - sinceStart));
        return true;
    }
    return restartNow(error);
}

bool TAudioPlayer::restartNow(QString &error)
{
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
    if (gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, flags, 0))
        return Play(error);
    // A stream that cannot seek starts over from the file.
    gst_element_set_state(m_pipeline, GST_STATE_READY);
    m_playing = false;
    if (!waitForPreroll(error)) {
        Close();
        return false;
    }
    return Play(error);
}

void TAudioPlayer::delayedRestart()
{
    QString error;
    if (m_pipeline && !restartNow(error))
        emit failed(error);
}

void TAudioPlayer::Close()
{
    if (!m_pipeline)
        return;
    // Stops the streaming threads before the bus loses its handler.
    m_repeatTimer->stop();
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_bus_set_sync_handler(m_bus, nullptr, nullptr, nullptr);
    gst_object_unref(m_bus);
    gst_object_unref(m_pipeline);
    m_bus = nullptr;
    m_pipeline = nullptr;
    m_playing = false;
    m_fileName.clear();
}

void TAudioPlayer::readBus()
{
    // A slot of a signal below may close or restart the player: re-check after each message.
    while (m_bus) {
        GstMessage *message
            = gst_bus_pop_filtered(m_bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!message)
            return;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            gst_message_unref(message);
            m_playing = false;
            emit completed();
        } else {
            const QString text = errorText(message);
            Close();
            emit failed(text);
        }
    }
}
