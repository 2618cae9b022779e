// The learner's disk: which languages the background download keeps on this
// PC, what each takes, deleting a language's videos, and "Vérifier les
// fichiers".

#include "services/video_service.h"

#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/french_units.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/settings.h"
#include "services/secure_media_cache.h"

#include <QFileInfo>

namespace {
// The list holds the languages switched off, not those kept. A list never written reads as empty,
// so a language offered for the first time counts as kept without being recorded anywhere.
const QString onlineOnlyKey = QStringLiteral("languages_online_only");
}

bool VideoService::isLanguageOffline(const QString &language) const
{
    return !m_preferences.getStringList(onlineOnlyKey).value_or(QStringList()).contains(language);
}

void VideoService::setLanguageOffline(const QString &language, bool offline)
{
    // Past this test the choice really changes: a language being switched off is not in the list
    // yet, so the append cannot create a duplicate.
    if (isLanguageOffline(language) == offline)
        return;
    QStringList online = m_preferences.getStringList(onlineOnlyKey).value_or(QStringList());
    online.removeAll(language);
    if (!offline)
        online.append(language);
    // A failed write is logged and goes no further, so the cancel and the signal below still take
    // place.
    try {
        m_preferences.setStringList(onlineOnlyKey, online);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Impossible d'enregistrer le choix hors ligne: ") + errorText(e));
    }
    // No longer kept: the background download stops fetching it now, the
    // video under way included (what arrived is kept, to resume).
    if (!offline && m_languageStop && m_preloadLanguage == language)
        m_languageStop->cancel();
    // Told last, once the write has been tried and the download stopped, so a slot that calls
    // isLanguageOffline reads the list after the change was attempted.
    emit languageOfflineChanged(language, offline);
}

QCoro::Task<QList<LanguageStorage>> VideoService::languageStorage()
{
    QList<LanguageStorage> languages;
    for (const QString &language : co_await getAvailableLanguages()) {
        LanguageStorage storage{.language = language, .offline = isLanguageOffline(language)};
        const LanguageSubjects lists = co_await getAllSubjectsForLanguage(language);
        // The two sections are numbered separately, and cacheKeyFor puts the section in the key:
        // special 12 and standard 12 are two keys and count as two subjects.
        for (const bool isSpecial : {true, false}) {
            for (const SubjectRecord &subject : isSpecial ? lists.special : lists.standard) {
                ++storage.subjects;
                // Only stored videos add to the size. With three subjects, of which two are stored
                // at 10 MB and 15 MB, the result is subjects 3, storedVideos 2 and bytes worth 25
                // MB.
                if (const auto path = m_cache.getPathIfCached(cacheKeyFor(language, subject.numero_sujet, isSpecial))) {
                    ++storage.storedVideos;
                    storage.bytes += QFileInfo(*path).size();
                }
            }
        }
        languages.append(storage);
    }
    co_return languages;
}

QCoro::Task<qint64> VideoService::deleteLanguageVideos(QString language)
{
    qint64 freed = 0;
    const LanguageSubjects lists = co_await getAllSubjectsForLanguage(language);
    for (const bool isSpecial : {true, false}) {
        for (const SubjectRecord &subject : isSpecial ? lists.special : lists.standard) {
            const QString key = cacheKeyFor(language, subject.numero_sujet, isSpecial);
            // Removed whether or not a file is found, so the set of videos obtained in this run no
            // longer names a deleted one.
            cachedSubjectKeys.remove(key);
            if (const auto path = m_cache.getPathIfCached(key)) {
                // The size has to be read before the removal: QFileInfo reports 0 for a file that
                // no longer exists.
                freed += QFileInfo(*path).size();
                m_cache.removeStoredFile(*path);
            }
        }
    }
    logInfo(QStringLiteral("Vidéos de %1 supprimées (%2 libérés)").arg(language, frenchSize(freed)));
    co_return freed;
}

QCoro::Task<VideoService::RepairReport> VideoService::verifyAndRepair(std::function<void(int, int)> onProgress)
{
    // Declared outside the try, so an exception that ends the work early still returns the counts
    // reached so far.
    RepairReport report;
    try {
        const SecureMediaCache::VerifyReport verified = co_await m_cache.verifyStoredFiles(std::move(onProgress));
        report.checked = verified.checked;
        report.damaged = int(verified.damaged.size());
        if (verified.damaged.isEmpty())
            co_return report;
        // A set, because membership is tested for every subject of every language and then for
        // every picture.
        QSet<QString> damaged(verified.damaged.cbegin(), verified.damaged.cend());
        // The check reports file names, not subjects. The match goes the other way: the name that
        // a known URL and key give is computed and looked up among the damaged ones.
        auto wasDamaged = [&](const QString &url, const QString &key) {
            return damaged.contains(m_cache._getEncryptedFileName(url, key));
        };

        for (const QString &language : co_await getAvailableLanguages()) {
            const LanguageSubjects lists = co_await getAllSubjectsForLanguage(language);
            for (const bool isSpecial : {true, false}) {
                for (const SubjectRecord &subject : isSpecial ? lists.special : lists.standard) {
                    // A special subject's video_url is a path under the storage base, a standard
                    // one's is used as it stands. The URL goes into the file name, so one built
                    // differently would not match and the video would be skipped.
                    const QString url = isSpecial ? m_settings.storageBase() + QLatin1Char('/') + subject.video_url : subject.video_url;
                    const QString key = cacheKeyFor(language, subject.numero_sujet, isSpecial);
                    if (!wasDamaged(url, key))
                        continue;
                    cachedSubjectKeys.remove(key);
                    try {
                        // An empty answer means the subject is not in the lists: it is not counted
                        // as repaired and its key stays out of the set. An exception skips this
                        // video only, and the loop goes on with the next.
                        if (co_await getVideoPath(language, subject.numero_sujet, isSpecial)) {
                            cachedSubjectKeys.insert(key);
                            ++report.repaired;
                        }
                    } catch (const std::exception &e) {
                        logWarning(QStringLiteral("Réparation impossible de %1: %2").arg(key, errorText(e)));
                    }
                }
            }
        }
        const QStringList pictures = m_preferences.getStringList(SecureMediaCache::cachedUrlsKey).value_or(QStringList());
        // Asked for once and used for every picture below.
        const std::optional<QString> bearer = co_await token();
        for (const QString &url : pictures) {
            if (!wasDamaged(url, {}))
                continue;
            try {
                SecureFetchOptions options{.token = bearer.value_or(QString())};
                co_await m_cache.getSecureFile(url, std::move(options));
                ++report.repaired;
            } catch (const std::exception &e) {
                logWarning(QStringLiteral("Réparation impossible de %1: %2").arg(logSafe(url), errorText(e)));
            }
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur pendant la vérification des fichiers: ") + errorText(e));
    }
    // With 40 files checked, 3 damaged and one download failing, this logs 40 and 2.
    logInfo(QStringLiteral("%1 fichiers vérifiés, %2 réparés").arg(report.checked).arg(report.repaired));
    co_return report;
}

void VideoService::forgetDamagedVideo(const QString &language, int subjectNumber, bool isSpecial)
{
    const QString key = cacheKeyFor(language, subjectNumber, isSpecial);
    // Done even when no stored path is found, so the set does not keep a video that the cache
    // cannot give.
    cachedSubjectKeys.remove(key);
    if (const auto path = m_cache.getPathIfCached(key))
        m_cache.dropDamagedFile(*path);
}
