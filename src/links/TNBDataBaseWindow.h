#pragma once

#include <QString>

// What the item store needs from the windows: the "Memory Problem" question when the table is
// full, a close request for the application, and a caption to show save progress in. The console
// implements it; tests answer it themselves.
class TNBDataBaseWindow
{
public:
    enum class Answer
    {
        Abort,
        Retry,
        Ignore
    };

    virtual ~TNBDataBaseWindow() = default;

    // A modal Abort/Retry/Ignore box owned by the window that has the keyboard focus. Only ever
    // asked on the thread that owns the store.
    virtual Answer askMemoryProblem(const QString &text, const QString &caption) = 0;
    // Posts a close request to the application window (it is handled later, not inside the call).
    virtual void postCloseRequest() = 0;

    virtual QString caption() const = 0;
    // Shows the caption at once (the caller does not return to the event loop while saving).
    virtual void setCaption(const QString &caption) = 0;
};
