// The home screen's background download: every video, then every sign
// picture, one run at a time; its band (progress, "Mettre en pause" /
// "Reprendre", the notice of a full disk) and the languages that join it.

#include "screens/home_screen.h"

#include "constants/theme.h"
#include "services/app_context.h"
#include "models/panneau.h"
#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/log.h"
#include "platform/signal_wait.h"
#include "services/panneau_category_service.h"
#include "services/panneau_image_service.h"
#include "services/video_service.h"
#include "widgets/custom_app_bar.h"

#include <QWidget>

// Replaces the whole progress record, hands it to the view if there is one, then looks at the band
// again, because a pause or a notice in the new record can bring it up.
void HomeScreen::setProgress(const PreloadProgress &progress)
{
    m_progress = progress;
    if (m_progressView)
        m_progressView->setProgress(progress);
    showBandIfNeeded();
}

// Edits a copy and stores it through setProgress, so the view and the band follow each change and
// the fields that `change` leaves alone keep their values.
void HomeScreen::changeProgress(const std::function<void(PreloadProgress &)> &change)
{
    PreloadProgress progress = m_progress;
    change(progress);
    setProgress(progress);
}

// Visibility depends on both m_progress and m_isPreloading, so setProgress and setPreloading each
// call this after writing theirs.
void HomeScreen::showBandIfNeeded()
{
    // Shown while the download runs, and while it stays stopped (paused, or
    // for want of room) so that the learner sees why and can go on.
    if (m_progressArea)
        m_progressArea->setVisible(m_isPreloading || m_progress.paused || !m_progress.notice.isEmpty());
    // Made only once the window is visible, since winId() would otherwise force a native window
    // into being; until a report exists, each call tries again.
    if (!m_downloadReport && window()->isVisible())
        m_downloadReport = BackgroundDownloadReport::forWindow(window()->winId());
    if (m_downloadReport)
        m_downloadReport->bandChanged(PreloadProgressIndicator::face(m_progress).fraction,
                                      PreloadProgressIndicator::isStopped(m_progress), m_isPreloading);
}

// Asks the service, which keeps the pause; m_progress.paused is only the band's copy of it.
bool HomeScreen::isDownloadPaused() const
{
    return m_context.videoService().isPreloadPaused();
}

// A failure to store the choice is logged and goes no further: the band takes the new state either
// way.
void HomeScreen::storeDownloadPause(bool paused)
{
    logInfo(paused ? QStringLiteral("⏸️ Téléchargement mis en pause par l'utilisateur")
                   : QStringLiteral("▶️ Reprise du téléchargement"));
    try {
        m_context.videoService().setPreloadPaused(paused);
    } catch (const std::exception &e) {
        logWarning((paused ? QStringLiteral("Impossible d'enregistrer la pause: ")
                           : QStringLiteral("Impossible d'enregistrer la reprise: "))
                   + errorText(e));
    }
    // Resuming also drops the notice, so a full-disk message doesn't outlive the stop it
    // explained; pausing leaves it in place.
    changeProgress([&](PreloadProgress &progress) {
        progress.paused = paused;
        if (!paused)
            progress.notice.clear();
    });
}

// Stores the pause before cancelling, so whatever runs as the download winds down already reads it
// as paused. Between runs m_cancel is empty and only the stored pause counts.
void HomeScreen::pauseDownload()
{
    storeDownloadPause(true);
    rebuild();
    if (m_cancel)
        m_cancel->cancel();
}

// The pause must be lifted first, because runBackgroundDownload returns at once while it is set.
// If the paused run is still winding down, the new one waits for its end.
void HomeScreen::resumeDownload()
{
    storeDownloadPause(false);
    startBackgroundDownload();
}

// Starts a run that nobody awaits, hence the catch-all inside. The lambda takes its values as
// parameters, not captures: parameters live in the coroutine's frame, while captures would die
// with the lambda when this function returns.
void HomeScreen::startBackgroundDownload()
{
    auto run = [](QPointer<HomeScreen> self, AppContext &context) -> QCoro::Task<void> {
        try {
            co_await runBackgroundDownload(self, context, false);
        } catch (...) {
        }
    };
    run(this, m_context);
}

void HomeScreen::languageKeptOffline(const QString &language, bool offline)
{
    // Switched off: the run stops fetching it by itself. Switched on while
    // paused: it waits for "Reprendre", like the rest.
    if (!offline || isDownloadPaused())
        return;
    // Only a run already under way uses the joining list; with none running, a new run is started
    // for the language.
    if (m_downloadRunning) {
        // The run walks it after its other languages, unless it is past them.
        if (!m_languagesJoined.contains(language))
            m_languagesJoined.append(language);
        return;
    }
    logInfo(QStringLiteral("Téléchargement des vidéos de %1").arg(language));
    startBackgroundDownload();
}

// Repeating the current value does nothing, so the sign picture step can ask for true again after
// the videos without another rebuild.
void HomeScreen::setPreloading(bool preloading)
{
    if (m_isPreloading == preloading)
        return;
    m_isPreloading = preloading;
    setProperty("isPreloading", preloading);
    showBandIfNeeded();
    if (m_topBar)
        m_topBar->setPreloading(preloading);
    rebuild();
}

// Works through a QPointer because the screen can be destroyed during any co_await; test `self`
// again after each one before touching a member.
QCoro::Task<void> HomeScreen::runBackgroundDownload(QPointer<HomeScreen> self, AppContext &context, bool smartRefresh)
{
    if (!self)
        co_return;
    // One run at a time: both would write the same progress fields.
    while (self && self->m_downloadRunning)
        co_await signalOrGone(self.data(), &HomeScreen::downloadRunEnded);
    // The wait also ends when the screen goes away.
    if (!self)
        co_return;
    // Read after the wait, so a pause made while the earlier run was finishing is still obeyed.
    if (self->isDownloadPaused()) {
        // Paused by the learner, maybe in an earlier sitting: nothing runs
        // until "Reprendre".
        self->changeProgress([&](PreloadProgress &progress) { progress.paused = true; });
        co_return;
    }
    // Nothing is awaited between the loop's last test and this line, so of several waiting runs
    // only one gets through; the others find the flag set and wait again.
    self->m_downloadRunning = true;
    auto cancel = std::make_shared<Cancellation>();
    self->m_cancel = cancel;
    co_await _preloadAllVideos(self, context, smartRefresh, cancel);
    // A notice left by the video step, such as a full disk, counts as a stop like a cancellation
    // does. With the screen gone and no cancellation, the sign pictures are still fetched.
    const bool stopped = cancel->isCancelled() || (self && !self->m_progress.notice.isEmpty());
    if (!stopped)
        co_await _preloadAllPanneaux(self, context);
    else if (self)
        self->setPreloading(false);
    if (!self)
        co_return;
    if (self->m_cancel == cancel)
        self->m_cancel.reset();
    // Lowered before the signal, so a waiting run that wakes finds the way free.
    self->m_downloadRunning = false;
    emit self->downloadRunEnded();
    // Languages switched on once the run was past its videos: one more run
    // takes them (what is stored already is passed over).
    const bool again = !stopped && !self->m_languagesJoined.isEmpty();
    // Emptied after a stopped run too, which starts no follow-up by itself.
    self->m_languagesJoined.clear();
    if (again)
        self->startBackgroundDownload();
}

// Exceptions derived from std::exception and failed results are logged here, not passed on, so
// after an ordinary failure the caller still goes on to the sign pictures.
QCoro::Task<void> HomeScreen::_preloadAllVideos(QPointer<HomeScreen> self, AppContext &context, bool smartRefresh,
                                               std::shared_ptr<Cancellation> cancel)
{
    logInfo(QStringLiteral("Début du chargement de tous les sujets..."));
    if (self && self->m_downloadReport)
        self->m_downloadReport->videosStarted();
    if (self) {
        // The old notice has to go now: the caller reads a notice present after this step as a
        // reason to stop.
        self->changeProgress([&](PreloadProgress &progress) {
            progress.phase = PreloadPhase::videos;
            progress.processedSubjects = 0;
            progress.notice.clear();
        });
        self->setPreloading(true);
    }
    // The run's own counters.
    auto processed = std::make_shared<int>(0);
    VideoService &videos = context.videoService();

    VideoService::LanguageProgress onLanguage = [self, processed](const QString &language, int index, int count, int total) {
        logInfo(QStringLiteral("Langue %1/%2: %3").arg(index).arg(count).arg(language));
        if (!self)
            return;
        // The run has reached this language, so it needs no follow-up run; what is still listed at
        // the end does.
        self->m_languagesJoined.removeAll(language);
        // The position restarts with each language but the overall count carries on: after 30
        // subjects in a first language, the third of the next gives position 3 and processed 33.
        self->changeProgress([&](PreloadProgress &progress) {
            progress.preloadLanguage = language;
            progress.languageIndex = index;
            progress.languageCount = count;
            progress.globalSubjectTotal = total;
            progress.subjectPosition = 0;
            progress.subjectsInLanguage = 0;
            progress.processedSubjects = *processed;
        });
    };
    VideoService::SubjectProgress onSubject = [self, processed, &videos](const QString &language, int position, int count) {
        logInfo(QStringLiteral("%1: %2/%3 sujets chargés").arg(language).arg(position).arg(count));
        // Counted before the screen is tested, in a counter the callbacks share, so it doesn't
        // depend on the screen being alive.
        ++*processed;
        if (!self)
            return;
        self->changeProgress([&](PreloadProgress &progress) {
            progress.subjectPosition = position;
            progress.subjectsInLanguage = count;
            progress.processedSubjects = *processed;
        });
        self->m_cachedSubjectKeys = videos.cachedSubjectKeys;
        self->rebuild();
    };
    // Moves the band only; the rebuild is left to onSubject, as a fraction changes far more often
    // than the set of stored subjects.
    VideoService::VideoProgress onVideo = [self](int number, double fraction) {
        if (!self)
            return;
        self->changeProgress([&](PreloadProgress &progress) {
            progress.downloadingSubject = number;
            progress.downloadProgress = fraction;
        });
    };

    try {
        const PreloadResult result = co_await videos.preloadAllVideos(onLanguage, onSubject, onVideo, smartRefresh, cancel);
        if (self && self->m_downloadReport)
            self->m_downloadReport->videosEnded(result);
        if (!result.diskFull.isEmpty() && self) {
            logWarning(QStringLiteral("⚠️ Téléchargement arrêté: ") + result.diskFull);
            self->changeProgress([&](PreloadProgress &progress) { progress.notice = result.diskFull; });
        }
        // Tested before success, so a paused run never announces that everything was loaded.
        if (result.paused) {
            logInfo(QStringLiteral("⏸️ Téléchargement en pause: %1 sujets téléchargés").arg(result.totalVideos));
        } else if (result.success) {
            logInfo(QStringLiteral("Chargement terminé: %1 sujets au total").arg(result.totalVideos));
            for (const auto &[language, count] : result.videosPerLanguage)
                logInfo(QStringLiteral("   - %1: %2 sujets").arg(language).arg(count));
            if (self)
                emit self->messageRequested({QStringLiteral("Tous les sujets ont été chargés (%1 sujets)").arg(result.totalVideos),
                                             Theme::success, 3000});
        } else {
            logWarning(QStringLiteral("Erreur lors du chargement: ") + result.error);
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors du chargement: ") + errorText(e));
    }
    // Done after a pause or a failure as well, since some subjects may have been stored before it.
    if (self) {
        self->m_cachedSubjectKeys = videos.cachedSubjectKeys;
        self->rebuild();
    }
}

// Takes no cancellation, and its errors are logged without failing the run. Whatever happens to
// the pictures, a living screen leaves the preloading state at the end.
QCoro::Task<void> HomeScreen::_preloadAllPanneaux(QPointer<HomeScreen> self, AppContext &context)
{
    logInfo(QStringLiteral("Début du chargement des panneaux..."));
    try {
        const QList<PanneauCategory> categories = co_await context.panneauCategoryService().getCategories();
        QStringList urls;
        for (const PanneauCategory &category : categories)
            urls += category.imageUrls;
        // An empty list skips the cache cleaning as well as the fetching.
        if (!urls.isEmpty()) {
            logInfo(QStringLiteral("%1 images de panneaux à charger...").arg(urls.size()));
            co_await context.panneauImageService().cleanOrphanCache(urls);
            if (self) {
                self->changeProgress([&](PreloadProgress &progress) {
                    progress.phase = PreloadPhase::panneaux;
                    progress.panneauxTotal = int(urls.size());
                    progress.panneauxLoaded = 0;
                });
                self->setPreloading(true);
            }
            PanneauImageService::ImageProgress onImage = [self](int done, int total) {
                if (!self)
                    return;
                self->changeProgress([&](PreloadProgress &progress) {
                    progress.panneauxLoaded = done;
                    progress.panneauxTotal = total;
                });
            };
            co_await context.panneauImageService().preloadImages(urls, onImage);
            logInfo(QStringLiteral("✅ Panneaux chargés"));
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("⚠️ Erreur chargement panneaux (non bloquant): ") + errorText(e));
    }
    if (self) {
        // Puts the phase back while the band is still up, then setPreloading(false) hides it
        // unless a pause or a notice keeps it.
        self->changeProgress([&](PreloadProgress &progress) { progress.phase = PreloadPhase::videos; });
        self->setPreloading(false);
    }
}
