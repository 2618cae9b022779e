#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// What a download cut short left, so that the next attempt asks the server
// for the rest only. Beside the working file (the encrypted bytes so far,
// "<stored file>.part") lies its record ("<stored file>.part.json"): which
// media it is, the server's validator of that version, the announced length
// of the whole media and how many of its bytes the working file holds for
// sure (encrypted and on the disk, a multiple of 16).
struct DownloadRecord {
    static constexpr int version = 1;
    static constexpr int maxAgeDays = 7;

    QString url;
    QString cacheKey;   // empty for media named from their URL
    QString validator;  // the ETag when the server gives a strong one, else its Last-Modified
    qint64 total = 0;   // announced length of the whole media
    qint64 plain = 0;   // media bytes encrypted into the working file
    QDateTime saved;    // when the record was last written (UTC)

    static QString workingPath(const QString &storedPath) { return storedPath + QStringLiteral(".part"); }
    static QString recordPath(const QString &storedPath) { return storedPath + QStringLiteral(".part.json"); }
    static bool isWorkingFileName(const QString &name);

    // The record beside the stored file's working file, when it is sound:
    // readable, of this version, for the media named by that file, not older
    // than maxAgeDays, and the working file holds at least `plain` bytes.
    static std::optional<DownloadRecord> readSound(const QString &storedPath, const QDateTime &now = QDateTime::currentDateTimeUtc());
    // The record in a record file's bytes, when it passes every check of
    // readSound but the working file's length, for the stored file named
    // `storedName`.
    static std::optional<DownloadRecord> fromText(const QByteArray &text, const QString &storedName, const QDateTime &now);
    // Writes the record in one step (see the .cpp on durability). Throws AppError.
    void write(const QString &storedPath);
    // Removes the working file and its record. Never throws.
    static void discard(const QString &storedPath);
};
