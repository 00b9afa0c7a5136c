/*
 * Mirrors the console's status line list into a text document block by block. m_blocks holds, for
 * each list row, how many blocks that row takes, so a row's first block is the sum of the counts
 * above it. Row inserts and removals are replayed as cursor edits. A model reset or a switch of
 * the error filter clears the document and reinserts every row through linesInserted.
 * m_shownBlocks counts the blocks that shown lines take; 0 means the document holds only its
 * single empty block.
 */
#include "app/TStatusDocument.h"

#include "app/TAlarmConsole.h"
#include "app/TConsoleLineList.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <numeric>

TStatusDocument::TStatusDocument(TAlarmConsole &console, QTextDocument &document, QObject *parent)
    : QObject(parent)
    , m_console(console)
    , m_document(document)
{
    // A view is read-only: an undo history would only keep every line ever shown.
    m_document.setUndoRedoEnabled(false);
    const TConsoleLineList *lines = &console.StatusLines();
    connect(lines, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { linesInserted(first, last); });
    connect(lines, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { linesRemoved(first, last); });
    connect(lines, &QAbstractItemModel::modelReset, this, &TStatusDocument::rebuild);
    connect(&console, &TAlarmConsole::errorsOnlyChanged, this, &TStatusDocument::rebuild);
    rebuild();
}

TStatusDocument::~TStatusDocument() = default;

bool TStatusDocument::shown(const QString &line) const
{
    return !m_console.ErrorsOnly() || TAlarmConsole::IsErrorLine(line);
}

int TStatusDocument::firstBlockOf(int row) const
{
    // Example: with counts 1, 0, 2, row 2 starts at block 1 and row 3 at block 3.
    return std::accumulate(m_blocks.cbegin(), m_blocks.cbegin() + row, 0);
}

void TStatusDocument::linesInserted(int first, int last)
{
    const TConsoleLineList &lines = m_console.StatusLines();
    int block = firstBlockOf(first);
    QList<int> added;
    added.reserve(last - first + 1);
    QTextCursor cursor(&m_document);
    cursor.beginEditBlock();
    for (int row = first; row <= last; ++row) {
        const QString &line = lines.Line(row);
        if (!shown(line)) {
            added.append(0);
            continue;
        }
        // Counted, not assumed: a line that holds line breaks takes several blocks.
        const int before = m_document.blockCount();
        if (m_shownBlocks == 0) {
            // The empty document's single block takes the first line.
            cursor.movePosition(QTextCursor::Start);
            cursor.insertText(line);
            // The +1 counts the empty block that existed before and now holds text.
            added.append(m_document.blockCount() - before + 1);
        } else if (block < m_shownBlocks) {
            // The text and then a block break go in at the start of an existing block, which
            // pushes the older lines down.
            cursor.setPosition(m_document.findBlockByNumber(block).position());
            cursor.insertText(line);
            cursor.insertBlock();
            added.append(m_document.blockCount() - before);
        } else {
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock();
            cursor.insertText(line);
            added.append(m_document.blockCount() - before);
        }
        block += added.constLast();
        m_shownBlocks += added.constLast();
    }
    cursor.endEditBlock();
    // The new counts go in only after the loop, because firstBlockOf at the top needed the old
    // list, and the rows after first shift only now.
    m_blocks.insert(first, added.size(), 0);
    std::copy(added.cbegin(), added.cend(), m_blocks.begin() + first);
}

void TStatusDocument::linesRemoved(int first, int last)
{
    const int block = firstBlockOf(first);
    // A count of zero means every removed row was filtered out, so the document holds nothing of
    // them.
    const int count = std::accumulate(m_blocks.cbegin() + first, m_blocks.cbegin() + last + 1, 0);
    m_blocks.remove(first, last - first + 1);
    if (count == 0)
        return;
    QTextCursor cursor(&m_document);
    if (count == m_shownBlocks) {
        // Selecting the whole document and removing it leaves the single empty block that
        // m_shownBlocks 0 stands for.
        cursor.select(QTextCursor::Document);
    } else if (block + count == m_shownBlocks) {
        // The last lines: from the end of the line above them, so no empty block stays behind.
        const QTextBlock above = m_document.findBlockByNumber(block - 1);
        cursor.setPosition(above.position() + above.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    } else {
        // The selection runs from the first removed block to the start of the next kept block, so
        // it takes the removed blocks' trailing separator as well.
        cursor.setPosition(m_document.findBlockByNumber(block).position());
        cursor.setPosition(
            m_document.findBlockByNumber(block + count).position(), QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    m_shownBlocks -= count;
}

void TStatusDocument::rebuild()
{
    QTextCursor cursor(&m_document);
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    m_blocks.clear();
    // linesInserted then rebuilds m_blocks row by row from an empty document.
    m_shownBlocks = 0;
    const int count = m_console.StatusLines().Count();
    if (count > 0)
        linesInserted(0, count - 1);
}
