/*
 * Decodes an audio file with a GStreamer pipeline into a 16 kHz mono 16-bit PCM wave file,
 * blocking for at most TimeoutMs. The pipeline writes to a partial file named after the calling
 * thread. Only a clean end of stream moves that file onto target, so a failed or timed-out
 * conversion leaves an existing target as it was and removes the partial file.
 */
#include "notify/voice/TWaveConverter.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gst/gst.h>

bool TWaveConverter::Convert(const QString &source, const QString &target, QString &error)
{
    if (!QFileInfo(source).isFile()) {
        error = QStringLiteral("No file %1").arg(source);
        return false;
    }
    GError *failure = nullptr;
    // This runs on each conversion; once GStreamer is initialised, gst_init_check just returns
    // true.
    if (!gst_init_check(nullptr, nullptr, &failure)) {
        error = QString::fromUtf8(failure ? failure->message : "GStreamer does not start");
        g_clear_error(&failure);
        return false;
    }
    GstElement *pipeline = gst_parse_launch(
        "filesrc name=in ! decodebin ! audioconvert ! audioresample "
        "! audio/x-raw,format=S16LE,channels=1,rate=16000 ! wavenc ! filesink name=out",
        &failure);
    if (!pipeline) {
        error = QString::fromUtf8(failure ? failure->message : "no GStreamer pipeline");
        g_clear_error(&failure);
        return false;
    }
    g_clear_error(&failure);
    // Two decodings of one file (a phone that went and its successor) never share a partial file.
    const QString partial
        = target + QStringLiteral(".%1.part").arg(quintptr(QThread::currentThreadId()), 0, 16);
    // gst_bin_get_by_name adds a reference, which is dropped once the locations are set.
    GstElement *in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_object_set(in, "location", QFile::encodeName(source).constData(), nullptr);
    g_object_set(out, "location", QFile::encodeName(partial).constData(), nullptr);
    gst_object_unref(in);
    gst_object_unref(out);

    bool ok = false;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        error = QStringLiteral("Cannot decode %1").arg(source);
    } else {
        GstBus *bus = gst_element_get_bus(pipeline);
        // Waits up to TimeoutMs, 10000 ms, for end of stream or an error; a null message means the
        // time ran out.
        GstMessage *message = gst_bus_timed_pop_filtered(bus, GstClockTime(TimeoutMs) * GST_MSECOND,
            GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            ok = true;
        } else if (message) {
            GError *reason = nullptr;
            gst_message_parse_error(message, &reason, nullptr);
            error = QStringLiteral("Cannot decode %1: %2")
                        .arg(source, QString::fromUtf8(reason ? reason->message : "error"));
            g_clear_error(&reason);
        } else {
            error = QStringLiteral("Decoding %1 took too long").arg(source);
        }
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
    }
    // The pipeline is stopped on every path, which closes the partial file before it is renamed or
    // removed.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (ok) {
        // The old target goes first because QFile::rename does not overwrite an existing file.
        QFile::remove(target);
        ok = QFile::rename(partial, target);
        if (!ok)
            error = QStringLiteral("Cannot write %1").arg(target);
    }
    if (!ok)
        QFile::remove(partial);
    return ok;
}
