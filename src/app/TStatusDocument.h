#pragma once

#include <QList>
#include <QObject>

class QTextDocument;
class TAlarmConsole;

// The status view's text: a document that shows the console's status lines (every line, or the
// error lines only), one line under the other, newest at the top. It follows the line list edit
// by edit: a new line inserts its text, a trim removes the trimmed lines' text, so that the cost
// of a status line does not grow with the lines already shown. Only a cleared list and a switch
// of the error filter lay the whole text out anew.
//
// Lives on the window thread with the console; the document (the window's view's, or a plain
// one) must outlive it.
class TStatusDocument final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TStatusDocument)

public:
    TStatusDocument(TAlarmConsole &console, QTextDocument &document, QObject *parent = nullptr);
    ~TStatusDocument() override;

private:
    bool shown(const QString &line) const;
    int firstBlockOf(int row) const;
    void linesInserted(int first, int last);
    void linesRemoved(int first, int last);
    void rebuild();

    TAlarmConsole &m_console;
    QTextDocument &m_document;
    // Per status line, in the list's order: how many blocks its text takes in the document
    // (0: filtered out; more than 1 when the text holds line breaks).
    QList<int> m_blocks;
    int m_shownBlocks = 0;
};
