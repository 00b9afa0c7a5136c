/*
 * Wraps TNBDataBaseImpl behind m_lock: each public method holds it for its whole body and
 * delegates. ItemChanged is the exception: it builds the advise notice under the lock and then,
 * off the owner thread, queues it in m_changeNotices and schedules PostQueuedNotices through a
 * queued invocation; on the owner thread, it leaves the lock, flushes the queue and posts the
 * notice directly. The owner thread is the one the QObject lives on.
 */
#include "links/TNBDataBase.h"

#include "links/dde/TDdeAdviseTarget.h"

#include <QThread>

TNBDataBase::TNBDataBase(TDdeAdviseTarget *dde, QObject *parent)
    : QObject(parent)
    , m_impl(dde)
{
    // EvictItems uses Owner to compare the current thread with the store's thread before asking
    // the window.
    m_impl.Owner = this;
}

TNBDataBase::~TNBDataBase() = default;

bool TNBDataBase::AddItem(const QString &name)
{
    QMutexLocker lock(&m_lock);
    return m_impl.AddItem(name);
}

bool TNBDataBase::ItemExists(const QString &name) const
{
    QMutexLocker lock(&m_lock);
    return m_impl.Search(name) != nullptr;
}

bool TNBDataBase::SetItemValue(const QString &name, const QString &value)
{
    QMutexLocker lock(&m_lock);
    TDataItem *item = m_impl.Locate(name);
    if (!item)
        return false;
    m_impl.SetValue(item, value);
    return true;
}

bool TNBDataBase::GetItemValue(const QString &name, QString &value)
{
    QMutexLocker lock(&m_lock);
    return m_impl.LocateValue(name, value);
}

void TNBDataBase::SetAutoAdd(bool on, const QString &defaultValue)
{
    QMutexLocker lock(&m_lock);
    m_impl.AutoAdd = on;
    m_impl.DefaultValue = defaultValue;
}

void TNBDataBase::SetAdviseTopic(const QString &topic)
{
    QMutexLocker lock(&m_lock);
    m_impl.AdviseTopic = topic;
}

bool TNBDataBase::AdviseStart(const QString &name)
{
    QMutexLocker lock(&m_lock);
    // With AutoAdd on, an unknown name is created here, and a full table runs eviction first.
    TDataItem *item = m_impl.Locate(name);
    if (!item)
        return false;
    ++item->AdviseCount;
    return true;
}

bool TNBDataBase::AdviseStop(const QString &name)
{
    QMutexLocker lock(&m_lock);
    TDataItem *item = m_impl.Search(name);
    if (!item)
        return false;
    --item->AdviseCount;
    // A stop on a count of 0 leaves -1 and returns false; IsAdvised then needs two starts to turn
    // true again.
    return item->AdviseCount >= 0;
}

bool TNBDataBase::IsAdvised(const QString &name) const
{
    QMutexLocker lock(&m_lock);
    const TDataItem *item = m_impl.Search(name);
    return item && item->AdviseCount > 0;
}

bool TNBDataBase::AddItemLink(const QString &name, const QString &appId)
{
    QMutexLocker lock(&m_lock);
    TDataItem *item = m_impl.Locate(name);
    if (!item)
        return false;
    // Duplicate ids are appended again, not merged.
    item->Links.append(appId);
    return true;
}

bool TNBDataBase::GetItemLinks(const QString &name, QStringList &links) const
{
    QMutexLocker lock(&m_lock);
    const TDataItem *item = m_impl.Search(name);
    // An unknown item yields an empty list and false.
    links = item ? item->Links : QStringList();
    return !links.isEmpty();
}

bool TNBDataBase::ItemChanged(const QString &name)
{
    TDDEItem notice;
    {
        QMutexLocker lock(&m_lock);
        // The nested calls take the recursive lock again on this thread.
        if (!ItemExists(name) || !GetItemValue(name, notice.Value))
            return false;
        // Returns true without a post: the change is valid but there is no loop or no DDE target
        // to tell.
        if (!IsAdvised(name) || !m_impl.Dde)
            return true;
        notice.Service = m_impl.AdviseService;
        notice.Topic = m_impl.AdviseTopic;
        notice.Item = name;
        // Posting to the DDE server is kept to the owner thread.
        if (!OnOwnerThread()) {
            // Queued under the store's lock, so the queue keeps the order of the values.
            if (m_changeNotices.Append(std::move(notice)))
                QMetaObject::invokeMethod(
                    this, [this] { PostQueuedNotices(); }, Qt::QueuedConnection);
            return true;
        }
    }
    // Older values still queued by other threads go out first, or a client would end with a
    // stale value. The post itself runs without the store's lock: the worker never waits on
    // socket work.
    PostQueuedNotices();
    // Runs after the queued notices, so this newest value arrives last.
    m_impl.Dde->postAdvise(notice.Service, notice.Topic, notice.Item, notice.Value);
    return true;
}

void TNBDataBase::PostQueuedNotices()
{
    // Off the owner thread this does nothing; the queue waits for the owner's event loop.
    if (!OnOwnerThread() || !m_impl.Dde)
        return;
    for (const TDDEItem &notice : m_changeNotices.TakeAll())
        m_impl.Dde->postAdvise(notice.Service, notice.Topic, notice.Item, notice.Value);
}

void TNBDataBase::ClearItems()
{
    QMutexLocker lock(&m_lock);
    m_impl.ClearItems();
}

void TNBDataBase::LoadItems(const QString &fileName)
{
    QMutexLocker lock(&m_lock);
    m_impl.LoadItems(fileName);
}

void TNBDataBase::SaveItems(const QString &fileName, TNBDataBaseWindow *window)
{
    QMutexLocker lock(&m_lock);
    m_impl.SaveItems(fileName, window);
}

int TNBDataBase::ItemCount() const
{
    QMutexLocker lock(&m_lock);
    return int(m_impl.Count());
}

bool TNBDataBase::GetItem(const QString &name, TDataItem &item) const
{
    QMutexLocker lock(&m_lock);
    const TDataItem *found = m_impl.Search(name);
    if (found)
        item = *found;
    return found != nullptr;
}

QStringList TNBDataBase::ItemNames() const
{
    QMutexLocker lock(&m_lock);
    QStringList names;
    names.reserve(m_impl.Count());
    for (qsizetype i = 0; i < m_impl.Count(); ++i)
        names.append(m_impl.At(i).Name);
    return names;
}

bool TNBDataBase::AutoAdd() const
{
    QMutexLocker lock(&m_lock);
    return m_impl.AutoAdd;
}

QString TNBDataBase::DefaultValue() const
{
    QMutexLocker lock(&m_lock);
    return m_impl.DefaultValue;
}

QString TNBDataBase::AdviseService() const
{
    return m_impl.AdviseService; // fixed at creation
}

QString TNBDataBase::AdviseTopic() const
{
    QMutexLocker lock(&m_lock);
    return m_impl.AdviseTopic;
}

void TNBDataBase::SetWindow(TNBDataBaseWindow *window)
{
    QMutexLocker lock(&m_lock);
    m_impl.Window = window;
}

void TNBDataBase::SetMaxItems(qint32 maxItems)
{
    QMutexLocker lock(&m_lock);
    m_impl.MaxItems = maxItems;
}

bool TNBDataBase::OnOwnerThread() const
{
    // Compares with the thread the store currently lives on, which is the thread that created it
    // unless the object is moved.
    return QThread::currentThread() == thread();
}
