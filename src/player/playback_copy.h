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
// ".mp4", with a ".meta" marker beside it that holds the length and the
// modification time of the encrypted file the copy was made from. A copy
// whose marker still matches its encrypted file is played as it stands;
// otherwise the encrypted file is decrypted again on a background worker,
// written under a temporary name and renamed into place only once complete,
// so a failed decryption never leaves a copy behind. A new copy is played as
// soon as it is complete; its marker follows a moment later, off the
// interface thread, and until then this run knows the copy is whole.
//
// Copies never pile up: they are the lessons in the clear, and on many
// systems the temporary directory is in memory. Besides the copy a player
// holds (setInUse), only the last keptLessons copies left, at most keptBytes
// together, are kept for a quick return; any other is removed as soon as the
// player leaves it. Every copy goes when the program ends (removeAll), and
// what a crash or a power cut left is removed at the next start
// (removeLeftovers). A copy still open elsewhere is removed without waiting
// for its holder: on Linux its name goes at once and its bytes with the last
// handle; on Windows it is marked to go when its last handle closes (the
// video engine shares deletion). A holder that does not even allow that (a
// program that opened it without sharing its deletion) only delays it: the
// removal is tried again whenever the player moves on, every few seconds, at
// the end and at the next start. A removal that fails is logged once; the
// learner never sees it.
//
// The copies are the learner's alone: their directory is made private (0700
// on Linux, its files 0600), and a directory of that name that belongs to
// someone else or that others may enter is never used (the next name is
// tried). A copy or a marker that is not a private file of this user, or that
// is a symbolic link, is never trusted; nothing written there follows a link.
//
// One PlaybackCopier per player section: it counts the decryptions that
// section completed and knows which copy that section's player holds.
class PlaybackCopier {
public:
    explicit PlaybackCopier(QString tempDir);
    // Leaves the copy in use (see setInUse).
    ~PlaybackCopier();
    PlaybackCopier(const PlaybackCopier &) = delete;
    PlaybackCopier &operator=(const PlaybackCopier &) = delete;

    // How many copies the players have left are kept for a quick return, and
    // how many bytes they may hold together (see bench/README.md for why). The
    // copies in use are kept besides, whatever their size.
    static constexpr int keptLessons = 2;
    static constexpr qint64 keptBytes = qint64(256) * 1024 * 1024;

    // The directory of the copies, made private when needed; empty (and
    // *error, French) when no private directory can be had.
    static QString privateCopyDir(const QString &tempDir, QString *error = nullptr);
    // The directory this copier uses (empty when none could be had: prepare
    // then fails).
    QString copyDir() const { return m_copyDir; }
    // At start-up: removes every plain copy, marker and unfinished
    // decryption (".part") that an earlier run left behind (a crash, a power
    // cut, a removal that failed), and the plain copies an older version kept
    // directly in the temporary directory. Gives how many files were removed.
    static int removeLeftovers(const QString &tempDir);
    // When the program ends: removes every plain copy and marker, without
    // waiting for whoever still holds one (see above); a decryption still
    // running discards its work. Gives how many files were removed.
    static int removeAll(const QString &tempDir);

    // The copy this copier's player now holds (empty: none). The copy it
    // held before joins the ones kept for a quick return, and any copy beyond
    // those is removed.
    void setInUse(const QString &copyPath);
    QString inUse() const { return m_inUse; }
    // The copies of this run whose removal waits for a holder to let them go.
    static QStringList removalsWaiting();
    // Tries those removals again (also done every few seconds while any waits).
    static void retryRemovals();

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

    // Where the markers of new copies are written, one at a time, off the
    // interface thread.
    static QThreadPool &markerPool();
    // Waits up to `msecs` (-1: for ever) for the copies made so far to have
    // their markers; true when none is left waiting.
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
    // failure in French, or nothing. Once the program is ending (removeAll),
    // it stops and leaves nothing.
    static std::optional<QString> _isolateDecryptWrite(const DecryptMessage &message);

private:
    QString m_tempDir;
    QString m_copyDir;
    QString m_copyDirError;
    QString m_inUse;
    std::shared_ptr<int> _redecryptCount = std::make_shared<int>(0);
};
