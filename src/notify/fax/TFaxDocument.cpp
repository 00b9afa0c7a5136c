/*
 * Cuts alarm text into fixed-length lines and turns a list of lines into two files that share one
 * unique name: a text file with CR LF line ends, written through QSaveFile, and a fax image
 * rendered by TFaxImage. Make reserves the name by creating the empty image file, saves the text
 * beside it, then renders the pages over the image file. RemoveFiles deletes both, deriving the
 * text name from the image name.
 */
#include "notify/fax/TFaxDocument.h"

#include "notify/fax/TFaxImage.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

void TFaxDocument::AppendLines(const QString &text, QStringList &lines)
{
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype length = qMin<qsizetype>(LineLength, text.size() - at);
        // Steps back one character so a surrogate pair is not split: with LineLength 90 and a pair
        // at positions 89 and 90, the piece becomes 89 characters and the pair opens the next
        // piece. This is done only when more text follows and the piece keeps at least one
        // character.
        if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate() && length > 1)
            --length;
        lines.append(text.mid(at, length));
        at += length;
    }
}

QString TFaxDocument::TextFileOf(const QString &imageFile)
{
    if (imageFile.endsWith(ImageSuffix))
        return imageFile.left(imageFile.size() - ImageSuffix.size()) + TextSuffix;
    return imageFile + TextSuffix;
}

void TFaxDocument::RemoveFiles(const QString &imageFile)
{
    if (imageFile.isEmpty())
        return;
    QFile::remove(imageFile);
    QFile::remove(TextFileOf(imageFile));
}

QString TFaxDocument::Make(const QStringList &lines, QString *error, const QString &directory)
{
    const QString dir = directory.isEmpty() ? QDir::tempPath() : directory;

    // The image file itself reserves the unique name; the text file shares it.
    QTemporaryFile reserved(QDir(dir).filePath(QStringLiteral("APFXXXXXX") + ImageSuffix));
    // The empty file stays on disk after close, so the name stays reserved until the image is
    // written into it.
    reserved.setAutoRemove(false);
    if (!reserved.open()) {
        if (error)
            *error = QStringLiteral("Cannot create a file in %1: %2")
                         .arg(QDir::toNativeSeparators(dir), reserved.errorString());
        return {};
    }
    const QString imageFile = reserved.fileName();
    reserved.close();

    QSaveFile text(TextFileOf(imageFile));
    bool saved = text.open(QIODevice::WriteOnly);
    for (const QString &line : lines) {
        if (!saved)
            break;
        saved = text.write(line.toUtf8()) >= 0 && text.write("\r\n", 2) == 2;
    }
    if (!saved || !text.commit()) {
        if (error)
            *error = QStringLiteral("Cannot save %1: %2")
                         .arg(QDir::toNativeSeparators(text.fileName()), text.errorString());
        return imageFile;
    }

    QString renderError;
    if (!TFaxImage::Write(lines, imageFile, &renderError)) {
        if (error)
            *error = renderError;
    }
    return imageFile;
}
