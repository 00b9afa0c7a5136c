#pragma once

#include <QString>
#include <QStringList>

// The fax document of one notification cycle: every alarm text cut into lines of 90 characters,
// saved as text (lines ended by CR LF) and rendered as a fax image. The files get one unique
// name in a directory for temporary files: "APF<unique>.tif" for the image, the same name with
// ".TXT" for the text.
class TFaxDocument final
{
public:
    static constexpr int LineLength = 90;
    static inline const QString ImageSuffix = QStringLiteral(".tif");
    static inline const QString TextSuffix = QStringLiteral(".TXT");

    // Appends the text's lines: consecutive pieces of LineLength characters, the last holding
    // the rest (an empty text gives none). A piece never ends inside a surrogate pair.
    static void AppendLines(const QString &text, QStringList &lines);

    // Makes the document files in directory (the system's directory for temporary files when
    // empty). Returns the image file's name, even when a later step failed; empty when no name
    // could be made. On failure *error holds the reason.
    static QString Make(const QStringList &lines, QString *error, const QString &directory = {});

    // The text file that belongs to an image file.
    static QString TextFileOf(const QString &imageFile);
    // Removes the image file and its text file; missing files are no error.
    static void RemoveFiles(const QString &imageFile);
};
