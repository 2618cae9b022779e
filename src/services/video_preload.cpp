// The background download: every lesson video of the languages kept on this
// PC, one after the other, following the learner's choices as they change.

#include "services/video_service.h"

#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "services/secure_media_cache.h"

#include <QScopeGuard>

namespace {

// The names go through logSafe because the list can hold names that came from the server.
QString languageList(const QStringList &names)
{
    return QLatin1Char('[') + logSafe(names.join(QStringLiteral(", "))) + QLatin1Char(']');
}

QString sectionName(bool isSpecial)
{
    return isSpecial ? QStringLiteral("spécial") : QStringLiteral("standard");
}

// The key is either absent or true: setPreloadPaused removes it on resume instead of storing
// false, and isPreloadPaused reads an absent key as not paused.
const QString pausedKey = QStringLiteral("download_paused");

} // namespace

bool VideoService::isPreloadPaused() const
{
    return m_preferences.getBool(pausedKey).value_or(false);
}

void VideoService::setPreloadPaused(bool paused)
{
    if (paused)
        m_preferences.setBool(pausedKey, true);
    else
        m_preferences.remove(pausedKey);
}

// What one run shares between preloadAllVideos and preloadLanguage. It lives in the frame of
// preloadAllVideos and is passed by reference, which holds because each call using it is awaited
// before that frame ends. The first five members are filled by position, so their order must match
// the initialiser there.
struct VideoService::PreloadRun {
    LanguageProgress onLanguage;
    SubjectProgress onSubject;
    VideoProgress onVideo;
    bool smartRefresh = false;
    std::shared_ptr<Cancellation> cancel;

    PreloadResult result;
    int totalSubjects = 0; // of the languages to walk, for the band
    int languageCount = 0;
    // Counts the videos that ended without an error, including those already stored before the
    // run; result.fetchedVideos leaves the latter out.
    int totalVideos = 0;
    struct Missed {
        QString language;
        int number;
        bool isSpecial;
    };
    // Only connectivity failures land here; other failures are counted in result.failedVideos and
    // get no second try.
    QList<Missed> missed;

    // More than a question: a cancelled run is also recorded in result.paused, so the flag stays
    // set for the result. A full disk stops the run in the same way, through its non-empty
    // message.
    bool stopped()
    {
        if (cancel && cancel->isCancelled())
            result.paused = true;
        return result.paused || !result.diskFull.isEmpty();
    }
};

QCoro::Task<PreloadResult> VideoService::preloadAllVideos(LanguageProgress onLanguageProgress,
                                                          SubjectProgress onSubjectProgress,
                                                          VideoProgress onVideoProgress, bool smartRefresh,
                                                          std::shared_ptr<Cancellation> cancel)
{
    PreloadRun run{std::move(onLanguageProgress), std::move(onSubjectProgress), std::move(onVideoProgress), smartRefresh,
                   std::move(cancel)};
    try {
        logInfo(QStringLiteral("Démarrage du chargement des sujets..."));
        // Read once for the whole run: a language switched on later can only join if it is in this
        // list.
        const QStringList languages = co_await getAvailableLanguages();
        logInfo(QStringLiteral("Langues trouvées: ") + languageList(languages));

        // Languages the learner keeps online only: not downloaded, but what is
        // stored of them still counts as there.
        QStringList pending;
        for (const QString &language : languages) {
            const LanguageSubjects lists = co_await getAllSubjectsForLanguage(language);
            if (isLanguageOffline(language)) {
                pending.append(language);
                // A language with 3 special and 4 standard subjects adds 7 to the total the
                // progress callbacks are given.
                run.totalSubjects += int(lists.special.size() + lists.standard.size());
                continue;
            }
            logInfo(QStringLiteral("Langue non gardée hors ligne, ignorée: ") + language);
            for (const bool isSpecial : {true, false}) {
                for (const SubjectRecord &subject : isSpecial ? lists.special : lists.standard) {
                    const QString key = cacheKeyFor(language, subject.numero_sujet, isSpecial);
                    if (m_cache.getPathIfCached(key))
                        cachedSubjectKeys.insert(key);
                }
            }
        }
        run.languageCount = int(pending.size());
        logInfo(QStringLiteral("Total global de sujets à précharger: %1").arg(run.totalSubjects));

        QStringList walked;
        while (!pending.isEmpty() && !run.stopped()) {
            const QString language = pending.takeFirst();
            // The choice is read again here because the learner can change it while an earlier
            // language is being awaited.
            if (!isLanguageOffline(language)) {
                // Switched off before its turn.
                logInfo(QStringLiteral("Langue plus gardée hors ligne, ignorée: ") + language);
                const LanguageSubjects lists = co_await getAllSubjectsForLanguage(language);
                // Takes back what the first pass added for this language, so the total and the
                // language count cover only what is really walked.
                run.totalSubjects -= int(lists.special.size() + lists.standard.size());
                --run.languageCount;
                continue;
            }
            // Added before the download starts, so its size is the 1-based position given to the
            // callbacks: the third language gets 3. It also keeps a language from being queued
            // again below.
            walked.append(language);
            co_await preloadLanguage(run, language, int(walked.size()));
            if (!pending.isEmpty())
                continue;
            // Languages switched on while the others were walked come last.
            for (const QString &joined : languages) {
                // A language skipped before its turn is not in walked, so it can still join here
                // if it was switched on again.
                if (walked.contains(joined) || !isLanguageOffline(joined))
                    continue;
                logInfo(QStringLiteral("Langue ajoutée au téléchargement: ") + joined);
                const LanguageSubjects lists = co_await getAllSubjectsForLanguage(joined);
                run.totalSubjects += int(lists.special.size() + lists.standard.size());
                ++run.languageCount;
                pending.append(joined);
            }
        }

        // A video that failed (a link that dropped for longer than the
        // retries of one download) gets one more try at the end of the run,
        // continuing from what it kept.
        if (!run.missed.isEmpty() && !run.stopped())
            logInfo(QStringLiteral("Nouvel essai pour %1 vidéo(s) non téléchargée(s)").arg(run.missed.size()));
        // Failures in this loop are only logged and never appended to run.missed, which limits
        // each video to one retry and keeps the reference to the current element valid across the
        // co_await.
        for (const PreloadRun::Missed &video : std::as_const(run.missed)) {
            if (run.stopped())
                break;
            // A video of a language no longer kept is not tried again and stays counted as failed.
            if (!isLanguageOffline(video.language))
                continue;
            try {
                run.onVideo(video.number, 0.0);
                // The number is copied into the callback, while run is held by reference and
                // outlives the awaited download.
                std::function<void(double)> forward = [&run, number = video.number](double fraction) {
                    run.onVideo(number, fraction);
                };
                co_await getVideoPath(video.language, video.number, video.isSpecial, false, run.smartRefresh,
                                      std::move(forward), run.cancel);
                run.onVideo(video.number, 1.0);
                cachedSubjectKeys.insert(cacheKeyFor(video.language, video.number, video.isSpecial));
                ++run.totalVideos;
                ++run.result.fetchedVideos;
                // preloadLanguage had already counted this video as failed, so success moves it
                // from one counter to the other: 3 failed and 10 fetched become 2 and 11.
                --run.result.failedVideos;
            } catch (const CancelledError &) {
                // A pause or a full disk only sets a field here; stopped() sees it at the next
                // turn and breaks the loop. The video keeps its earlier count as failed.
                run.result.paused = true;
            } catch (const DiskSpaceError &e) {
                run.result.diskFull = e.message();
            } catch (const std::exception &e) {
                logWarning(QStringLiteral("Erreur lors du téléchargement du sujet %1 %2: %3")
                               .arg(sectionName(video.isSpecial))
                               .arg(video.number)
                               .arg(errorText(e)));
            }
        }
        // Success means the run was neither paused nor stopped by a full disk. It can be true
        // while failedVideos is above zero.
        run.result.success = !run.stopped();
        if (!run.result.diskFull.isEmpty())
            run.result.error = run.result.diskFull;
        run.result.totalVideos = run.totalVideos;
        // Includes a language whose download stopped midway, but not one that was switched off
        // before its turn and never walked.
        run.result.languages = walked;
        co_return run.result;
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur dans preloadAllVideos: ") + errorText(e));
        // An error that gets past the handlers of single videos ends the run with a fresh result;
        // the counts gathered in run.result are not returned.
        co_return PreloadResult{false, errorText(e), 0, {}, {}};
    }
}

// Downloads one language, special subjects first. It reports through run rather than by a return
// value, and errors of single videos stay inside the loop so that one bad video does not end the
// language.
QCoro::Task<void> VideoService::preloadLanguage(PreloadRun &run, QString language, int index)
{
    logInfo(QStringLiteral("Préchargement pour la langue: ") + language);
    run.onLanguage(language, index, run.languageCount, run.totalSubjects);

    const LanguageSubjects lists = co_await getAllSubjectsForLanguage(language);
    const int count = int(lists.special.size() + lists.standard.size());
    run.result.videosPerLanguage.append({language, count});
    logInfo(QStringLiteral(" %1: %2 sujets spéciaux, %3 sujets standards (Total: %4)")
                .arg(language)
                .arg(lists.special.size())
                .arg(lists.standard.size())
                .arg(count));

    // The language's own stop: the learner's pause, or this language no
    // longer kept (setLanguageOffline fires it).
    auto stop = std::make_shared<Cancellation>();
    if (run.cancel) {
        // A cancellation that came before the connection below would not be signalled again, so it
        // is passed on by hand. The connection ends by itself when stop is destroyed.
        if (run.cancel->isCancelled())
            stop->cancel();
        QObject::connect(run.cancel.get(), &Cancellation::cancelled, stop.get(), &Cancellation::cancel);
    }
    m_preloadLanguage = language;
    m_languageStop = stop;
    // Runs on every way out, including an exception. The comparison keeps it from clearing a stop
    // that someone else has put in the member since.
    const auto forget = qScopeGuard([this, stop] {
        if (m_languageStop == stop) {
            m_languageStop.reset();
            m_preloadLanguage.clear();
        }
    });

    for (int j = 0; j < count && !run.stopped(); ++j) {
        // Covers a choice changed between two videos; a download already under way is interrupted
        // through stop instead.
        if (!isLanguageOffline(language)) {
            logInfo(QStringLiteral("Langue plus gardée hors ligne, téléchargement arrêté: ") + language);
            co_return;
        }
        // One index runs over both lists. With 2 special and 3 standard subjects, j = 1 is the
        // second special one and j = 2 is standard.at(0).
        const bool isSpecial = j < lists.special.size();
        const int number = isSpecial ? lists.special.at(j).numero_sujet
                                     : lists.standard.at(j - lists.special.size()).numero_sujet;
        try {
            run.onSubject(language, j + 1, count);
            run.onVideo(number, 0.0);
            std::function<void(double)> forward = [&run, number](double fraction) { run.onVideo(number, fraction); };
            const QString key = cacheKeyFor(language, number, isSpecial);
            // Must be asked before the download, since afterwards every video fetched would look
            // as if it had been there already.
            const bool storedBefore = m_cache.getPathIfCached(key).has_value();
            co_await getVideoPath(language, number, isSpecial, false, run.smartRefresh, std::move(forward), stop);
            run.onVideo(number, 1.0);
            cachedSubjectKeys.insert(key);
            ++run.totalVideos;
            if (!storedBefore)
                ++run.result.fetchedVideos;
        } catch (const CancelledError &) {
            // The same stop fires for both reasons, so the run's own state tells them apart: a
            // pause ends the whole run, while a language switched off ends only this call and the
            // next language follows.
            if (run.stopped()) {
                logInfo(QStringLiteral("⏸️ Téléchargement mis en pause"));
                co_return;
            }
            logInfo(QStringLiteral("Langue plus gardée hors ligne, téléchargement arrêté: ") + language);
            co_return;
        } catch (const DiskSpaceError &e) {
            // Makes stopped() true, which ends this loop and the outer one; preloadAllVideos then
            // copies the message into result.error.
            run.result.diskFull = e.message();
        } catch (const std::exception &e) {
            logWarning(QStringLiteral("Erreur lors du téléchargement du sujet %1 %2: %3")
                           .arg(sectionName(isSpecial))
                           .arg(number)
                           .arg(errorText(e)));
            ++run.result.failedVideos;
            // The exception is caught by reference, so its real type is still there to test.
            // Failures of another kind would not be mended by a later try and stay as counted.
            if (const auto *network = dynamic_cast<const NetworkError *>(&e); network && network->isConnectivityFailure())
                run.missed.append({language, number, isSpecial});
        }
    }
}
