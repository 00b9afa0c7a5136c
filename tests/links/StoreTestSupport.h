#pragma once

#include "links/TNBDataBaseWindow.h"
#include "links/dde/TDdeAdviseTarget.h"

#include <QList>
#include <QMutex>
#include <QStringList>
#include <QThread>

// Records the advise posts of an item store, with the thread each was made on.
class RecordingAdviseTarget final : public TDdeAdviseTarget
{
public:
    struct Post
    {
        QString service, topic, item, value;
        QThread *thread;
    };

    QString firstServiceName() const override { return QStringLiteral("NBSetup"); }
    void postAdvise(const QString &service, const QString &topic, const QString &item,
        const QString &value) override
    {
        QMutexLocker lock(&m_mutex);
        m_posts.append({ service, topic, item, value, QThread::currentThread() });
    }
    QList<Post> posts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_posts;
    }
    qsizetype count() const { return posts().size(); }

private:
    mutable QMutex m_mutex;
    QList<Post> m_posts;
};

// Answers the store's questions from a script and keeps every caption it was shown.
class ScriptedWindow final : public TNBDataBaseWindow
{
public:
    QList<Answer> answers; // taken from the front; Ignore once empty
    int questions = 0;
    int closeRequests = 0;
    QString lastText, lastCaption;
    QString title = QStringLiteral("*** Shutting Down NB Alarm ... Please Wait ***");
    QStringList captions;

    Answer askMemoryProblem(const QString &text, const QString &caption) override
    {
        ++questions;
        lastText = text;
        lastCaption = caption;
        return answers.isEmpty() ? Answer::Ignore : answers.takeFirst();
    }
    void postCloseRequest() override { ++closeRequests; }
    QString caption() const override { return title; }
    void setCaption(const QString &caption) override
    {
        title = caption;
        captions.append(caption);
    }
};
