#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QThreadPool;
class SecureMediaCache;

// The plain copy of a subject's encrypted video that the player opens.
//
// One copy per (language, special flag, subject number) in the program's own
// directory inside the temporary directory (copyDir()): "video_" + tag +
// ".mp4", with a ".meta" marker beside it that holds
// the length in bytes of the encrypted file the copy was made from. A copy
// whose marker still matches its encrypted file is played as it stands, in
// this run or a later one; otherwise the encrypted file is decrypted again on
// a background worker, written under a temporary name and renamed into place
// only once complete, so a failed decryption never leaves a copy behind.
//
// A new copy is played as soon as it is complete: getting it onto the disk
// (seconds for a long video on a slow disk) happens afterwards, on a thread of
// its own, and only then is its marker written. Until then this run knows the
// copy is whole; after a power cut, a copy without its marker is made again.
//
// The copies are the learner's alone: their directory is made private (0700
// on Linux, its files 0600), and a directory of that name that belongs to
// someone else or that others may enter is never used (the next name is
// tried). A copy or a marker that is not a private file of this user, or that
// is a symbolic link, is never trusted; nothing written there follows a link.
//
// One PlaybackCopier per player section: it counts the decryptions that
// section completed.
class PlaybackCopier {
public:
    explicit PlaybackCopier(QString tempDir);

    // The directory of the copies, made private when needed; empty (and
    // *error, French) when no private directory can be had.
    static QString privateCopyDir(const QString &tempDir, QString *error = nullptr);
    // The directory this copier uses (empty when none could be had: prepare
    // then fails).
    QString copyDir() const { return m_copyDir; }
    // At start-up: removes what a decryption cut short left behind (".part"
    // files) and the plain copies an older version kept directly in the
    // temporary directory. Gives how many files were removed.
    static int removeLeftovers(const QString &tempDir);

    // The subject tag: language + "_" + "true"/"false" + "_" + number, the
    // language reduced to characters safe in a file name (letters, digits, "-"
    // and "_" stay; any other character becomes "%" and the hexadecimal of its
    // UTF-8 bytes, so two different names never share a copy).
    static QString subjectTag(const QString &language, bool isSpecial, int subjectNumber);
    QString copyPath(const QString &tag) const;
    static QString markerPath(const QString &copyPath) { return copyPath + QStringLiteral(".meta"); }

    // Whether the copy can be played as it stands for that encrypted file: the
    // copy and its marker exist, and the marker (white space trimmed) is the
    // encrypted file's current length in decimal.
    static bool isCopyValid(const QString &copyPath, const QString &encPath);

    // The path of a playable copy of `encPath`, decrypting when the copy cannot
    // be reused (always after forceRefresh, which first deletes copy and
    // marker). Throws AppError when the decryption fails.
    //
    // Only the texts it is given and the shared counter are used after the
    // worker is awaited, so the copier may be destroyed while this runs.
    QCoro::Task<QString> prepare(const SecureMediaCache &cache, QString encPath, QString language, bool isSpecial,
                                 int subjectNumber, bool forceRefresh = false);

    int redecryptCount() const { return *_redecryptCount; }

    // Where new copies are made durable and their markers written, one at a
    // time (the disk gains nothing from two).
    static QThreadPool &markerPool();
    // Waits up to `msecs` (-1: for ever) for the copies made so far to be on
    // the disk with their markers; true when none is left waiting.
    static bool waitForMarkers(int msecs = -1);

    // What the worker receives: four texts, nothing shared with the caller.
    struct DecryptMessage {
        QString encPath;
        QString destPath;
        QString keyBase64;
        QString ivBase64;
    };
    // The worker's entry, run off the interface thread: decrypts encPath into
    // destPath in constant memory, through a temporary file (created anew,
    // private) renamed into place once complete. The padding is checked
    // first, from the last block; the rest is decrypted in up to four runs
    // side by side (counter mode lets each start at its own block), each with
    // its own cipher built from the key and IV of the message. Returns the
    // failure in French, or nothing. The copy is not flushed to the disk
    // here: see markerPool().
    static std::optional<QString> _isolateDecryptWrite(const DecryptMessage &message);

private:
    QString m_tempDir;
    QString m_copyDir;
    QString m_copyDirError;
    std::shared_ptr<int> _redecryptCount = std::make_shared<int>(0);
};
