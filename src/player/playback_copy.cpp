#include "player/playback_copy.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "services/media_cipher.h"
#include "services/secure_media_cache.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include "platform/private_folder.h"
#endif
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Media bytes move through the worker in slices of the cipher's piece size,
// each decrypted where it was read: memory stays constant whatever the length
// of the video, and a run's one buffer stays in the processor's cache.
constexpr qint64 sliceBytes = MediaCipher::PieceBytes;

// "%" and the two upper-case hexadecimal digits of each UTF-8 byte.
QString percentEncoded(QStringView text)
{
    QString out;
    for (const char byte : text.toUtf8())
        out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

// Letters and digits (of any script), "-" and "_" stay; every other character
// is percent-encoded, "%" included, so the mapping never joins two names.
QString languageForName(const QString &language)
{
    QString out;
    out.reserve(language.size());
    for (qsizetype i = 0; i < language.size(); ++i) {
        const QChar c = language.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < language.size() && language.at(i + 1).isLowSurrogate();
        const QStringView character = QStringView(language).mid(i, pair ? 2 : 1);
        const char32_t code = pair ? QChar::surrogateToUcs4(c, language.at(i + 1)) : char32_t(c.unicode());
        const bool safe = (!c.isSurrogate() || pair)
            && (QChar::isLetterOrNumber(code) || code == U'-' || code == U'_');
        out += safe ? character.toString() : percentEncoded(character);
        if (pair)
            ++i;
    }
    return out;
}

// Read and write for the owner alone.
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// How many names the copies' directory may take before giving up, when the
// first ones are held by someone else.
constexpr int copyDirNames = 10;

QString copyDirName(int attempt)
{
#ifdef Q_OS_UNIX
    QString name = QStringLiteral("virelo-lecture-%1").arg(::getuid());
#else
    QString name = QStringLiteral("virelo-lecture");
#endif
    if (attempt > 0)
        name += QStringLiteral("-%1").arg(attempt + 1);
    return name;
}

#ifdef Q_OS_UNIX
// The entry itself (a link is not followed), as this user's and no one
// else's: owned by the user, and neither group nor others have any right.
bool isPrivateEntry(const QString &path, mode_t type)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return (info.st_mode & S_IFMT) == type && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}
#endif

// A copy or a marker this program may trust: a plain file of this user's,
// private, not a link.
bool isOwnFile(const QString &path)
{
#ifdef Q_OS_UNIX
    return isPrivateEntry(path, S_IFREG);
#else
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
#endif
}

// The stored file a copy is made from, as it was when read: its length and
// its modification time. A stored file replaced since (downloaded again,
// repaired) differs in one or the other, even at the same length.
struct StoredStamp {
    qint64 size = -1;
    qint64 modifiedMs = -1;
    bool operator==(const StoredStamp &) const = default;
};

std::optional<StoredStamp> stampOf(const QString &encPath)
{
    const QFileInfo info(encPath);
    if (!info.isFile())
        return std::nullopt;
    return StoredStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// The marker holds the two figures in decimal, "LENGTH MTIME_MS"; white space
// around and between them is tolerated. Anything else (an older marker of the
// length alone included) is no marker: the copy is made again.
std::optional<StoredStamp> readMarker(const QString &markerPath)
{
    if (!isOwnFile(markerPath))
        return std::nullopt;
    QFile marker(markerPath);
    if (marker.size() > 64 || !marker.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = marker.readAll().simplified().split(' ');
    if (fields.size() != 2)
        return std::nullopt;
    qint64 values[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const QByteArray &text = fields.at(i);
        if (text.isEmpty() || text.size() > 18 || !std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        values[i] = text.toLongLong();
    }
    return StoredStamp{values[0], values[1]};
}

QByteArray markerText(const StoredStamp &stamp)
{
    return QByteArray::number(stamp.size) + ' ' + QByteArray::number(stamp.modifiedMs);
}

// Removes the entry itself, a link (even a dangling one) included.
void removeIfPresent(const QString &path)
{
    const QFileInfo entry(path);
    if (entry.exists() || entry.isSymLink())
        QFile::remove(path);
}

// Set once the program is ending (removeAll): a decryption still running
// stops and leaves nothing; cleared when a run starts (removeLeftovers).
std::atomic<bool> programEnding = false;

// A file is cut into at most this many runs decrypted side by side, each of at
// least this many bytes (a fixed cut: the same on every machine).
constexpr qint64 maxRuns = 4;
constexpr qint64 minRunBytes = 16 * 1024 * 1024;


// Decrypts encrypted bytes [from, to) into the same place of `destPath`. In
// counter mode the keystream alone does it: the store's cipher, started at the
// counter of the first block, applied as it is (no padding: the caller handles
// the last block's).
void decryptRange(const QByteArray &key, const QByteArray &counter, const QString &encPath, const QString &destPath,
                  qint64 from, qint64 to)
{
    QFile in(encPath);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !in.seek(from))
        throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(encPath, in.errorString()));
#ifdef Q_OS_LINUX
    // Read once, front to back: the system may read further ahead. (The copy
    // cannot be left to copy_file_range: every byte changes on the way.)
    ::posix_fadvise(in.handle(), from, to - from, POSIX_FADV_SEQUENTIAL);
#endif
    QFile out(destPath);
    if (!out.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !out.seek(from))
        throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(destPath, out.errorString()));
    const auto keystream = MediaCipher(key, counter).encryptor();
    // Each slice is decrypted where it was read: one buffer per run.
    QByteArray slice(sliceBytes, Qt::Uninitialized);
    for (qint64 at = from; at < to;) {
        if (programEnding)
            throw AppError(QStringLiteral("arrêt du programme"));
        const qint64 n = in.read(slice.data(), std::min(sliceBytes, to - at));
        if (n <= 0)
            throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(encPath, in.errorString()));
        keystream->applyInPlace(slice.data(), n);
        if (out.write(slice.constData(), n) != n)
            throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(destPath, out.errorString()));
        at += n;
    }
    if (!out.flush())
        throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(destPath, out.errorString()));
}

// Writes the marker under a new private name; gives that name, or nothing
// when it cannot be written. (Not synced: the copies do not outlive the run,
// so a marker never has to survive a power cut.)
std::optional<QString> writeMarkerPart(const QString &markerPath, const StoredStamp &stamp)
{
    const QString partPath = markerPath + QStringLiteral(".")
        + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part");
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly, privateFile))
        return std::nullopt;
    const QByteArray text = markerText(stamp);
    const bool written = part.write(text) == text.size() && part.flush();
    part.close();
    if (written)
        return partPath;
    QFile::remove(partPath);
    return std::nullopt;
}

// Puts a marker written by writeMarkerPart() in place: a link planted at the
// marker's name is replaced, never followed.
bool putMarkerInPlace(const QString &partPath, const QString &markerPath)
{
    QFile::remove(markerPath);
    if (QFile::rename(partPath, markerPath))
        return true;
    QFile::remove(partPath);
    return false;
}

// The copies of this run that are complete but have no marker yet, by copy
// path: each is playable now, and gets its marker once the marker pool comes
// to it, if no newer copy took its place meanwhile (the generation tells).
struct PendingCopy {
    StoredStamp stamp;
    quint64 generation = 0;
};
QMutex pendingMutex;
QHash<QString, PendingCopy> pendingCopies;
quint64 lastGeneration = 0;

// Whether the copy can be played as it stands: whole in this run (its marker
// under way), or with its marker. Both are read under the lock the marker
// pool holds while it trades the one for the other, so the copy is never
// caught between them.
bool isCopyPlayable(const QString &copyPath, const QString &encPath)
{
    const std::optional<StoredStamp> stored = stampOf(encPath);
    QMutexLocker lock(&pendingMutex);
    const auto pending = pendingCopies.constFind(copyPath);
    if (pending != pendingCopies.cend())
        return stored == pending->stamp && isOwnFile(copyPath);
    return PlaybackCopier::isCopyValid(copyPath, encPath);
}

void forgetPendingCopy(const QString &copyPath)
{
    QMutexLocker lock(&pendingMutex);
    pendingCopies.remove(copyPath);
}

// Writes the new copy's marker on the marker pool, if the copy is still the
// one that was made.
void markWhenWritten(const QString &copyPath, const QString &encPath, const StoredStamp &stamp)
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&pendingMutex);
        generation = ++lastGeneration;
        pendingCopies.insert(copyPath, PendingCopy{stamp, generation});
    }
    PlaybackCopier::markerPool().start([copyPath, encPath, stamp, generation] {
        const QString markerPath = PlaybackCopier::markerPath(copyPath);
        const std::optional<QString> part = isOwnFile(copyPath) ? writeMarkerPart(markerPath, stamp) : std::nullopt;
        QMutexLocker lock(&pendingMutex);
        const auto pending = pendingCopies.constFind(copyPath);
        const bool current = pending != pendingCopies.cend() && pending->generation == generation;
        if (current)
            pendingCopies.erase(pending);
        // The copy may have been replaced or removed, and the stored file
        // downloaded again, meanwhile.
        if (part && current && isOwnFile(copyPath) && stampOf(encPath) == stamp && putMarkerInPlace(*part, markerPath))
            return;
        if (part)
            QFile::remove(*part);
        if (current)
            logWarning(QStringLiteral("⚠️ [VideoCache] Marqueur de la copie de lecture %1 non écrit : elle sera refaite "
                                      "au prochain chargement")
                           .arg(QFileInfo(copyPath).fileName()));
    });
}

// --- which copies stay ---------------------------------------------------

// How often the removals that wait for a holder are tried again.
constexpr int retryMs = 3000;

// The copies of this run that may still be on the disk, the most recently
// used first, each with its size then; how many players hold each copy; the
// removals waiting for a holder to let a file go, and the ones already
// logged. Used by the interface thread; a worker takes the lock only to put
// its copy in place, so that removeAll() never misses one.
struct CopyRegistry {
    QList<QPair<QString, qint64>> recent;
    QHash<QString, int> inUse;
    QStringList waiting;
    QSet<QString> reported;
    bool retryScheduled = false;
};
QMutex registryMutex;
CopyRegistry registry;

// Removes a copy's or marker's name (a link itself, never what it points
// to). True when the file is gone, or (Windows) goes as soon as its last
// holder closes it.
bool removeNowOrOnRelease(const QString &path)
{
#ifdef Q_OS_WIN
    return PrivateFolder::removeWhenReleased(path);
#elif defined(Q_OS_UNIX)
    // Those who hold it open keep reading it; its name and, with their last
    // handle, its bytes go.
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
#else
    return QFile::remove(path) || !QFileInfo(path).exists();
#endif
}

void scheduleRetryLocked()
{
    if (registry.waiting.isEmpty() || registry.retryScheduled || !QCoreApplication::instance())
        return;
    registry.retryScheduled = true;
    QTimer::singleShot(retryMs, QCoreApplication::instance(), [] { PlaybackCopier::retryRemovals(); });
}

// Removes the file, or notes it for a later try (logged once per run); true
// when it is gone (or goes with its last holder).
bool removeOrWaitLocked(const QString &path)
{
    if (removeNowOrOnRelease(path)) {
        registry.waiting.removeAll(path);
        return true;
    }
    if (!registry.waiting.contains(path))
        registry.waiting << path;
    if (!registry.reported.contains(path)) {
        registry.reported.insert(path);
        logWarning(QStringLiteral("⚠️ [VideoCache] Copie de lecture %1 encore ouverte ailleurs : elle sera supprimée dès "
                                  "qu'elle sera libérée, sinon au prochain lancement")
                       .arg(QFileInfo(path).fileName()));
    }
    scheduleRetryLocked();
    return false;
}

// A copy no player needs any more: its marker goes first, so that a copy
// whose removal must wait is never played again.
void discardLocked(const QString &copyPath)
{
    forgetPendingCopy(copyPath);
    removeOrWaitLocked(PlaybackCopier::markerPath(copyPath));
    removeOrWaitLocked(copyPath);
}

void retryWaitingLocked()
{
    const QStringList waiting = registry.waiting;
    for (const QString &path : waiting) {
        if (removeNowOrOnRelease(path))
            registry.waiting.removeAll(path);
    }
    scheduleRetryLocked();
}

// The copy becomes the most recently used one.
void touchLocked(const QString &copyPath)
{
    for (qsizetype i = 0; i < registry.recent.size(); ++i) {
        if (registry.recent.at(i).first == copyPath) {
            registry.recent.removeAt(i);
            break;
        }
    }
    registry.recent.prepend({copyPath, QFileInfo(copyPath).size()});
}

// Keeps the copies in use (and `fresh`, about to be), and the most recent
// others within the bounds; removes the rest.
void trimLocked(const QString &fresh = {})
{
    int kept = 0;
    qint64 keptBytes = 0;
    for (auto entry = registry.recent.begin(); entry != registry.recent.end();) {
        if (registry.inUse.contains(entry->first) || entry->first == fresh) {
            ++entry;
            continue;
        }
        if (kept < PlaybackCopier::keptLessons && keptBytes + entry->second <= PlaybackCopier::keptBytes) {
            ++kept;
            keptBytes += entry->second;
            ++entry;
            continue;
        }
        discardLocked(entry->first);
        entry = registry.recent.erase(entry);
    }
}

void forgetWaitingLocked(const QString &copyPath)
{
    registry.waiting.removeAll(copyPath);
    registry.waiting.removeAll(PlaybackCopier::markerPath(copyPath));
}

// The copies' directories that exist and are this user's and private (only
// this user can have put anything there).
QStringList ownCopyDirs(const QString &tempDir)
{
    QStringList dirs;
    for (int attempt = 0; attempt < copyDirNames; ++attempt) {
        const QString dir = tempDir + QLatin1Char('/') + copyDirName(attempt);
#ifdef Q_OS_UNIX
        if (!isPrivateEntry(dir, S_IFDIR))
            continue;
#elif defined(Q_OS_WIN)
        if (!PrivateFolder::isPrivate(dir))
            continue;
#else
        if (!QFileInfo(dir).isDir())
            continue;
#endif
        dirs << dir;
    }
    return dirs;
}

// Removes every file this program names in its copies' directories (copies,
// markers, unfinished ones); what cannot go now waits (logged once).
int sweepCopyDirsLocked(const QString &tempDir)
{
    int removed = 0;
    for (const QString &dir : ownCopyDirs(tempDir)) {
        // (names compared by hand: a name filter would start a regular
        // expression engine at every start)
        for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!name.startsWith(QLatin1String("video_")) && !name.endsWith(QLatin1String(".part")))
                continue;
            if (removeOrWaitLocked(dir + QLatin1Char('/') + name))
                ++removed;
        }
    }
    return removed;
}

} // namespace

PlaybackCopier::PlaybackCopier(QString tempDir)
    : m_tempDir(std::move(tempDir))
{
    m_copyDir = privateCopyDir(m_tempDir, &m_copyDirError);
}

QString PlaybackCopier::privateCopyDir(const QString &tempDir, QString *error)
{
    if (!QDir().mkpath(tempDir)) {
        if (error)
            *error = QStringLiteral("Impossible de créer le dossier temporaire ") + tempDir;
        return {};
    }
    for (int attempt = 0; attempt < copyDirNames; ++attempt) {
        const QString dir = tempDir + QLatin1Char('/') + copyDirName(attempt);
#ifdef Q_OS_UNIX
        const QByteArray native = QFile::encodeName(dir);
        if (::mkdir(native.constData(), 0700) == 0) {
            ::chmod(native.constData(), 0700);
        } else if (errno != EEXIST) {
            if (error)
                *error = QStringLiteral("Impossible de créer le dossier des copies de lecture %1 : %2")
                             .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
            return {};
        }
        if (isPrivateEntry(dir, S_IFDIR))
            return dir;
        logWarning(QStringLiteral("⚠️ [VideoCache] Dossier %1 ignoré : il n'appartient pas à cet utilisateur ou n'est pas privé")
                       .arg(dir));
#elif defined(Q_OS_WIN)
        QString why;
        if (PrivateFolder::create(dir, &why))
            return dir;
        logWarning(QStringLiteral("⚠️ [VideoCache] Dossier %1 ignoré : %2").arg(dir, why));
#else
        if (QDir().mkpath(dir))
            return dir;
#endif
    }
    if (error)
        *error = QStringLiteral("Aucun dossier privé pour les copies de lecture dans %1 : les dossiers de ce nom "
                                "appartiennent à un autre utilisateur ou ne sont pas privés")
                     .arg(tempDir);
    return {};
}

PlaybackCopier::~PlaybackCopier()
{
    setInUse({});
}

int PlaybackCopier::removeLeftovers(const QString &tempDir)
{
    QMutexLocker lock(&registryMutex);
    // A new run: nothing of an earlier one is kept.
    programEnding = false;
    registry = CopyRegistry{};
    // Every copy, marker and unfinished decryption an earlier run left in the
    // copies' own directories: a crash or a power cut, a removal that failed.
    int removed = sweepCopyDirsLocked(tempDir);
    // Copies an older version made directly in the temporary directory, where
    // others could read them; only names of that exact form are touched.
    for (const QString &name : QDir(tempDir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(QLatin1String("video_")))
            continue;
        // (made only when there is a candidate, which is rare)
        static const QRegularExpression olderCopy(
            QStringLiteral("^video_.+_(true|false)_[0-9]+\\.mp4(\\.meta|\\.[0-9a-z]+\\.part)?$"));
        if (olderCopy.match(name).hasMatch()) {
#ifdef Q_OS_UNIX
            // Those were not private: only this user's own files are removed.
            struct stat info {};
            const QString path = tempDir + QLatin1Char('/') + name;
            if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
                && info.st_uid == ::getuid() && QFile::remove(path))
                ++removed;
#else
            if (QFile::remove(tempDir + QLatin1Char('/') + name))
                ++removed;
#endif
        }
    }
    if (removed > 0)
        logInfo(QStringLiteral("🧹 [VideoCache] %1 fichier(s) de lecture d'une session précédente supprimé(s)").arg(removed));
    return removed;
}

int PlaybackCopier::removeAll(const QString &tempDir)
{
    {
        QMutexLocker lock(&registryMutex);
        // A decryption still running stops, and one that ends now leaves its
        // copy out (it takes this lock to put it in place).
        programEnding = true;
    }
    // No marker is written any more: the markers under way are dropped, and
    // the one being written (a few bytes) is waited for.
    markerPool().clear();
    {
        QMutexLocker lock(&pendingMutex);
        pendingCopies.clear();
    }
    waitForMarkers(1000);
    QMutexLocker lock(&registryMutex);
    registry.recent.clear();
    registry.inUse.clear();
    const int removed = sweepCopyDirsLocked(tempDir);
    if (removed > 0)
        logInfo(QStringLiteral("🧹 [VideoCache] %1 fichier(s) de lecture supprimé(s) à la fermeture").arg(removed));
    return removed;
}

void PlaybackCopier::setInUse(const QString &copyPath)
{
    QMutexLocker lock(&registryMutex);
    if (copyPath != m_inUse) {
        if (!m_inUse.isEmpty()) {
            if (--registry.inUse[m_inUse] <= 0)
                registry.inUse.remove(m_inUse);
            // The lesson just left is the first one kept for a return.
            if (!programEnding)
                touchLocked(m_inUse);
        }
        if (!copyPath.isEmpty()) {
            ++registry.inUse[copyPath];
            touchLocked(copyPath);
        }
        m_inUse = copyPath;
    }
    // The player may have let a copy go meanwhile.
    retryWaitingLocked();
    trimLocked();
}

QStringList PlaybackCopier::removalsWaiting()
{
    QMutexLocker lock(&registryMutex);
    return registry.waiting;
}

void PlaybackCopier::retryRemovals()
{
    QMutexLocker lock(&registryMutex);
    registry.retryScheduled = false;
    retryWaitingLocked();
}

QString PlaybackCopier::subjectTag(const QString &language, bool isSpecial, int subjectNumber)
{
    return languageForName(language) + QLatin1Char('_') + (isSpecial ? QStringLiteral("true") : QStringLiteral("false"))
        + QLatin1Char('_') + QString::number(subjectNumber);
}

QString PlaybackCopier::copyPath(const QString &tag) const
{
    return m_copyDir + QStringLiteral("/video_") + tag + QStringLiteral(".mp4");
}

bool PlaybackCopier::isCopyValid(const QString &copyPath, const QString &encPath)
{
    if (!isOwnFile(copyPath))
        return false;
    const QString marker = markerPath(copyPath);
    if (!isOwnFile(marker))
        return false;
    const std::optional<StoredStamp> recorded = readMarker(marker);
    return recorded && recorded == stampOf(encPath);
}

QCoro::Task<QString> PlaybackCopier::prepare(const SecureMediaCache &cache, QString encPath, QString language,
                                             bool isSpecial, int subjectNumber, bool forceRefresh)
{
    // The directory is checked again at each use (it is cheap).
    m_copyDir = privateCopyDir(m_tempDir, &m_copyDirError);
    if (m_copyDir.isEmpty())
        throw AppError(m_copyDirError);
    const QString tag = subjectTag(language, isSpecial, subjectNumber);
    const QString destPath = copyPath(tag);
    const QString marker = markerPath(destPath);
    // The copy about to be played (again): a removal still waiting must not
    // take it.
    const auto keep = [destPath] {
        QMutexLocker lock(&registryMutex);
        forgetWaitingLocked(destPath);
        touchLocked(destPath);
        trimLocked(destPath);
    };

    if (forceRefresh) {
        forgetPendingCopy(destPath);
        removeIfPresent(destPath);
        removeIfPresent(marker);
        logInfo(QStringLiteral("[VideoCache] Force refresh: fichier temp + meta supprimés pour ") + tag);
    }

    if (isCopyPlayable(destPath, encPath)) {
        logInfo(QStringLiteral("[VideoCache] Sujet %1 (%2) : cache valide, lecture directe (0 redéchiffrement pour ce sujet).")
                    .arg(subjectNumber)
                    .arg(language));
        keep();
        co_return destPath;
    }

    logInfo(QStringLiteral("[VideoCache] Sujet %1 (%2) : cache invalide ou absent → redéchiffrement en cours...")
                .arg(subjectNumber)
                .arg(language));
    // The marker goes first: the new copy takes the name before it is on the
    // disk, and no marker may vouch for it until it is.
    forgetPendingCopy(destPath);
    removeIfPresent(marker);
    removeIfPresent(destPath);

    // The stored file as it is before it is read: the marker vouches for
    // that one only if it is still the same once the copy is made.
    const std::optional<StoredStamp> before = stampOf(encPath);
    DecryptMessage message{encPath, destPath, cache.exportKeyBase64(), cache.exportIVBase64()};
    // From here on, nothing of `this` is touched: the section that owns the
    // copier may be gone when the worker ends.
    const std::shared_ptr<int> count = _redecryptCount;
    {
        QMutexLocker lock(&registryMutex);
        forgetWaitingLocked(destPath);
    }
    const std::optional<QString> failure = co_await QtConcurrent::run(&PlaybackCopier::_isolateDecryptWrite, message);
    if (failure)
        throw AppError(*failure);

    ++*count;
    keep();

    if (before && stampOf(encPath) == before)
        markWhenWritten(destPath, encPath, *before);

    logInfo(QStringLiteral("[VideoCache] Redéchiffrement terminé. Total sujets redéchiffrés cette session : %1.").arg(*count));
    co_return destPath;
}

QThreadPool &PlaybackCopier::markerPool()
{
    // Never destroyed: a flush still running when the program ends is cut
    // short with it (that copy has no marker and is made again next time).
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

bool PlaybackCopier::waitForMarkers(int msecs)
{
    return markerPool().waitForDone(msecs);
}

std::optional<QString> PlaybackCopier::_isolateDecryptWrite(const DecryptMessage &message)
{
    const QString partPath = message.destPath + QStringLiteral(".")
        + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part");
    try {
        const QByteArray key = QByteArray::fromBase64(message.keyBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const QByteArray installationIv =
            QByteArray::fromBase64(message.ivBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (key.size() != MediaCipher::KeySize || installationIv.size() != MediaCipher::IvSize)
            throw AppError(QStringLiteral("Clé ou IV de déchiffrement illisible"));
        // Each stored file has its own counter, made from its name.
        const QByteArray iv = MediaCipher::fileCounter(installationIv, QFileInfo(message.encPath).fileName());

        QFile in(message.encPath);
        if (!in.exists())
            throw AppError(QStringLiteral("Le fichier chiffré n'existe pas: ") + message.encPath);
        if (!in.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(message.encPath, in.errorString()));
        const qint64 encryptedSize = in.size();
        if (encryptedSize <= 0 || encryptedSize % MediaCipher::BlockSize != 0)
            throw AppError(QStringLiteral("Données chiffrées invalides : la longueur (%1 octets) n'est pas un multiple de 16")
                               .arg(encryptedSize));

        // The padding first, from the last block alone: it gives the media's
        // length before anything is written.
        const qint64 blocks = encryptedSize / MediaCipher::BlockSize;
        if (!in.seek(encryptedSize - MediaCipher::BlockSize))
            throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(message.encPath, in.errorString()));
        const QByteArray lastBlock = in.read(MediaCipher::BlockSize);
        if (lastBlock.size() != MediaCipher::BlockSize)
            throw AppError(QStringLiteral("Lecture impossible de %1 : %2").arg(message.encPath, in.errorString()));
        const QByteArray tail = MediaCipher(key, MediaCipher::counterAt(iv, blocks - 1)).encryptor()->update(lastBlock);
        const int pad = static_cast<unsigned char>(tail.back());
        bool padded = pad >= 1 && pad <= MediaCipher::BlockSize;
        for (int i = 1; padded && i <= pad; ++i)
            padded = static_cast<unsigned char>(tail.at(tail.size() - i)) == pad;
        if (!padded)
            throw AppError(QStringLiteral("Données chiffrées invalides : remplissage PKCS7 incorrect"));
        const qint64 plainSize = encryptedSize - pad;
        in.close();

        QFile out(partPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, privateFile))
            throw AppError(QStringLiteral("Impossible d'écrire %1 : %2").arg(partPath, out.errorString()));
        if (!out.resize(plainSize))
            throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(partPath, out.errorString()));
        out.close();

        // Counter mode decrypts any block on its own: the file is cut into a
        // few runs of whole blocks, one per core, each with its own files and
        // its own slice buffer.
        const qint64 runs = std::clamp<qint64>(encryptedSize / minRunBytes, 1, maxRuns);
        const qint64 blocksPerRun = (blocks + runs - 1) / runs;
        std::vector<std::optional<QString>> failures(runs);
        const auto decryptRun = [&](qint64 run) {
            try {
                const qint64 first = run * blocksPerRun;
                const qint64 from = first * MediaCipher::BlockSize;
                const qint64 to = std::min(blocks, first + blocksPerRun) * MediaCipher::BlockSize;
                decryptRange(key, MediaCipher::counterAt(iv, first), message.encPath, partPath, from, std::min(to, plainSize));
            } catch (const std::exception &e) {
                failures[run] = dynamic_cast<const AppError *>(&e) ? static_cast<const AppError &>(e).message()
                                                                    : QString::fromUtf8(e.what());
            } catch (...) {
                failures[run] = QStringLiteral("erreur inconnue");
            }
        };
        std::vector<std::thread> helpers;
        for (qint64 run = 1; run < runs; ++run)
            helpers.emplace_back(decryptRun, run);
        decryptRun(0);
        for (std::thread &helper : helpers)
            helper.join();
        for (const auto &failure : failures) {
            if (failure)
                throw AppError(*failure);
        }

        // Only a complete copy takes the copy's name, under the copies' lock:
        // once the program is ending, no copy appears.
        QMutexLocker lock(&registryMutex);
        if (programEnding)
            throw AppError(QStringLiteral("arrêt du programme"));
        removeIfPresent(message.destPath);
        if (!QFile::rename(partPath, message.destPath))
            throw AppError(QStringLiteral("Impossible de mettre en place la copie de lecture %1").arg(message.destPath));
        return std::nullopt;
    } catch (const std::exception &e) {
        QFile::remove(partPath);
        return QStringLiteral("Déchiffrement de la vidéo impossible : ") + (dynamic_cast<const AppError *>(&e)
                                                                                  ? static_cast<const AppError &>(e).message()
                                                                                  : QString::fromUtf8(e.what()));
    } catch (...) {
        QFile::remove(partPath);
        return QStringLiteral("Déchiffrement de la vidéo impossible : erreur inconnue");
    }
}
