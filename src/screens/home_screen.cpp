#include "screens/home_screen.h"

#include "platform/cancellation.h"
#include "platform/preferences_store.h"

#include "app/app_context.h"
#include "constants/app_colors.h"
#include "models/update_info.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/signal_wait.h"
#include "app/virelo_app.h"
#include "models/panneau.h"
#include "player/mpv_engine.h"
#include "services/panneau_category_service.h"
#include "services/panneau_image_service.h"
#include "services/update_service.h"
#include "services/video_service.h"
#include "widgets/language_bar.h"
#include "screens/panneau_list_screen.h"
#include "screens/settings_screen.h"
#include "screens/widget_wiring.h"
#include "widgets/update_dialog.h"
#include "widgets/video_player_section.h"
#include "widgets/custom_app_bar.h"
#include "widgets/icons.h"
#include "widgets/message_dialog.h"
#include "widgets/sidebar_section.h"
#include "widgets/spinner.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

HomeScreen::HomeScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_layout(new QVBoxLayout(this)), m_topBarArea(new QWidget),
      m_body(new QStackedWidget)
{
    setObjectName(QStringLiteral("homeScreen"));
    setAccessibleName(QStringLiteral("Accueil"));
    connect(&m_context.videoService(), &VideoService::languageOfflineChanged, this, &HomeScreen::languageKeptOffline);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // The top bar's place; the bar itself is built by its own view.
    m_topBarArea->setObjectName(QStringLiteral("topBarArea"));
    auto *topBarLayout = new QVBoxLayout(m_topBarArea);
    topBarLayout->setContentsMargins(0, 0, 0, 0);
    CustomAppBar::Actions actions;
    actions.onReload = [this] {
        auto reload = [](QPointer<HomeScreen> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->_handleActualiser();
            } catch (...) {
            }
        };
        reload(this);
    };
    actions.onShowCodes = [this] { _handleShowCodes(); };
    actions.onOpenSettings = [this] { openSettings(); };
    actions.onOpenCategory = [this](const PanneauCategory &category) { openCategory(category); };
    actions.onUpdateAvailable = [this](const UpdateInfo &info) { _showUpdateDialog(info); };
    m_topBar = new CustomAppBar(appBarServices(m_context), std::move(actions), m_isPreloading);
    topBarLayout->addWidget(m_topBar);
    m_layout->addWidget(m_topBarArea);

    // Start view, until the first selection is settled.
    auto *start = new QWidget;
    start->setObjectName(QStringLiteral("startView"));
    auto *startLayout = new QVBoxLayout(start);
    startLayout->addStretch(1);
    startLayout->addWidget(new Spinner(40, AppColors::primary), 0, Qt::AlignHCenter);
    startLayout->addSpacing(16);
    auto *startText = new QLabel(QStringLiteral("Initialisation..."));
    startText->setObjectName(QStringLiteral("startText"));
    startText->setStyleSheet(QStringLiteral("font-size: 16px; color: #49454F;"));
    startLayout->addWidget(startText, 0, Qt::AlignHCenter);
    startLayout->addStretch(1);
    m_body->addWidget(start);
    m_layout->addWidget(m_body, 1);

    auto initialize = [](QPointer<HomeScreen> self) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->_initializeLanguage();
        } catch (...) {
        }
    };
    initialize(this);

    // The first lesson's player needs the video engine: it starts loading
    // once the window is on screen (before, the window's first picture would
    // wait for it), while the lists are fetched.
    auto preload = [](QPointer<HomeScreen> self) -> QCoro::Task<void> {
        co_await VireloApp::windowOnScreen(self);
        if (self)
            MpvEngine::preload();
    };
    preload(this);

    QTimer::singleShot(updateCheckDelayMs, this, [this] {
        auto check = [](QPointer<HomeScreen> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->_checkForUpdate();
            } catch (...) {
            }
        };
        check(this);
    });
    installKeys();
}

HomeScreen::~HomeScreen() = default;

CustomAppBar *HomeScreen::topBar() const
{
    return m_topBar.data();
}

SidebarSection *HomeScreen::sidebar() const
{
    return m_sidebar.data();
}

LanguageBar *HomeScreen::languageBar() const
{
    return m_languageBar.data();
}

PreloadProgressIndicator *HomeScreen::progressView() const
{
    return m_progressView;
}

QString HomeScreen::sidebarIdentity() const
{
    return QStringLiteral("sidebar_%1_%2_%3")
        .arg(m_isSpecialSubject ? QStringLiteral("true") : QStringLiteral("false"), m_selectedLanguage)
        .arg(m_refreshCount);
}

QuestionGridParams HomeScreen::gridParams() const
{
    // While the learner has paused the download every card can be chosen: a
    // lesson not stored yet is then fetched on its own.
    return QuestionGridParams{m_selectedSubject, m_isSpecialSubject, m_selectedLanguage, m_isPreloading,
                              m_progress.paused ? QSet<QString>() : m_cachedSubjectKeys, m_hasSpecialSubjects,
                              m_hasStandardSubjects};
}

QCoro::Task<void> HomeScreen::_initializeLanguage()
{
    QPointer<HomeScreen> self(this);
    VideoService &videos = m_context.videoService();
    QString language = QStringLiteral("FRANÇAIS");
    int subject = 1;
    bool special = true;
    LanguageSubjects lists;
    bool ok = true;
    try {
        const LanguageStatusList statuses = co_await videos.getLanguagesWithStatus();
        const auto first = std::find_if(statuses.cbegin(), statuses.cend(),
                                        [](const auto &entry) { return entry.second.hasSubjects; });
        if (first == statuses.cend())
            logWarning(QStringLiteral("⚠️ Aucune langue avec des sujets, utilisation de FRANÇAIS par défaut"));
        else
            language = first->first;
        logInfo(QStringLiteral("✅ Langue initiale sélectionnée: ") + language);

        lists = co_await videos.getAllSubjectsForLanguage(language);
        if (!lists.special.isEmpty()) {
            subject = lists.special.first().numero_sujet;
            logInfo(QStringLiteral("✅ Premier sujet chargé (spécial): %1").arg(subject));
        } else if (!lists.standard.isEmpty()) {
            subject = lists.standard.first().numero_sujet;
            special = false;
            logInfo(QStringLiteral("✅ Pas de spéciaux, premier sujet standard chargé: %1").arg(subject));
        } else {
            logWarning(QStringLiteral("⚠️ Aucun sujet disponible pour ") + language);
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors de l'initialisation de la langue: ") + errorText(e));
        language = QStringLiteral("FRANÇAIS");
        subject = 1;
        special = true;
        ok = false;
    }
    if (!self)
        co_return;
    m_selectedLanguage = language;
    m_selectedSubject = subject;
    m_isSpecialSubject = special;
    m_isInitialized = true;
    if (ok) {
        m_hasSpecialSubjects = !lists.special.isEmpty();
        m_hasStandardSubjects = !lists.standard.isEmpty();
    }
    showReadyLayout();
    emit initialized();
    if (!ok)
        co_return;
    // The lesson on screen comes first: the background download starts once
    // it is shown (or has failed), so that both do not share the disk, the
    // processor and the link while the learner waits for it; a few seconds
    // at most, as a lesson that downloads on its own may take long.
    if (m_player && m_player->isLoading()) {
        m_downloadDue = true;
        co_await signalOrGone(m_player.data(), &VideoPlayerSection::loadSettled, firstLessonWait);
        if (!self)
            co_return;
        m_downloadDue = false;
    }
    co_await runBackgroundDownload(self, m_context, false);
}

void HomeScreen::showReadyLayout()
{
    auto *ready = new QWidget;
    ready->setObjectName(QStringLiteral("readyView"));
    auto *column = new QVBoxLayout(ready);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The download progress view's place (shown while downloading).
    m_progressArea = new QWidget;
    m_progressArea->setObjectName(QStringLiteral("progressArea"));
    new QVBoxLayout(m_progressArea);
    m_progressArea->layout()->setContentsMargins(0, 0, 0, 0);
    m_progressView = new PreloadProgressIndicator;
    m_progressView->setProgress(m_progress);
    connect(m_progressView, &PreloadProgressIndicator::pauseRequested, this, &HomeScreen::pauseDownload);
    connect(m_progressView, &PreloadProgressIndicator::resumeRequested, this, &HomeScreen::resumeDownload);
    // On a low window the band scrolls rather than pushing the player and the
    // language bar off the screen.
    auto *progressScroll = new QScrollArea;
    progressScroll->setObjectName(QStringLiteral("progressScroll"));
    progressScroll->setFrameShape(QFrame::NoFrame);
    progressScroll->setWidgetResizable(true);
    progressScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    progressScroll->setWidget(m_progressView);
    m_progressArea->layout()->addWidget(progressScroll);
    m_progressArea->setVisible(m_isPreloading);
    column->addWidget(m_progressArea);

    m_mainRow = new QHBoxLayout;
    m_mainRow->setContentsMargins(0, 0, 0, 0);
    m_mainRow->setSpacing(0);
    // The video player's place, taking all the remaining width.
    m_playerArea = new QWidget;
    m_playerArea->setObjectName(QStringLiteral("playerArea"));
    new QVBoxLayout(m_playerArea);
    m_playerArea->layout()->setContentsMargins(0, 0, 0, 0);
    m_player = new VideoPlayerSection(videoPlayerServices(m_context));
    showFullscreenPages(m_player);
    connect(m_player, &VideoPlayerSection::refreshRequested, this, [this] {
        auto refresh = [](QPointer<HomeScreen> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->_handleRefresh();
            } catch (...) {
            }
        };
        refresh(this);
    });
    // A lesson newly started or watched: its card, the status line and the
    // language's count show it.
    connect(m_player, &VideoPlayerSection::progressChanged, this, [this] {
        if (m_sidebar)
            m_sidebar->refreshProgress();
        if (m_languageBar)
            m_languageBar->refreshProgress();
    });
    m_playerArea->layout()->addWidget(m_player);
    m_mainRow->addWidget(m_playerArea, 1);
    column->addLayout(m_mainRow, 1);

    m_languageBar = new LanguageBar(m_context.videoService(), m_context.preferences(), m_selectedLanguage,
                                    [this](const QString &language) {
                                        auto select = [](QPointer<HomeScreen> self, QString chosen) -> QCoro::Task<void> {
                                            try {
                                                if (self)
                                                    co_await self->onLanguageSelected(chosen);
                                            } catch (...) {
                                            }
                                        };
                                        select(this, language);
                                    });
    column->addWidget(m_languageBar);

    m_body->addWidget(ready);
    m_body->setCurrentWidget(ready);
    rebuild();
}

void HomeScreen::rebuild()
{
    if (!m_isInitialized || !m_mainRow)
        return;
    const QString identity = sidebarIdentity();
    if (m_sidebar && identity == m_sidebarIdentity) {
        m_sidebar->setParams(gridParams());
    } else {
        // A new identity: a new sidebar and grid, which load their lists anew.
        if (m_sidebar) {
            m_mainRow->removeWidget(m_sidebar);
            m_sidebar->deleteLater();
        }
        m_sidebar = new SidebarSection(questionGridServices(m_context), gridParams(),
                                       [this](int number, bool special) { onQuestionSelected(number, special); });
        m_sidebarIdentity = identity;
        m_mainRow->addWidget(m_sidebar);
    }
    if (m_languageBar)
        m_languageBar->setSelectedLanguage(m_selectedLanguage);
    if (m_player)
        m_player->setSubject(m_selectedLanguage, m_selectedSubject, m_isSpecialSubject);
    setProperty("selection", QStringLiteral("%1/%2/%3").arg(m_selectedLanguage).arg(m_selectedSubject).arg(m_isSpecialSubject));
    emit selectionChanged();
}

QCoro::Task<void> HomeScreen::onLanguageSelected(QString language)
{
    QPointer<HomeScreen> self(this);
    m_selectedLanguage = language;
    rebuild();

    int subject = 1;
    bool special = true;
    try {
        const LanguageSubjects lists = co_await m_context.videoService().getAllSubjectsForLanguage(language);
        if (!lists.special.isEmpty()) {
            subject = lists.special.first().numero_sujet;
            logInfo(QStringLiteral("✅ Changement de langue: Premier sujet spécial %1").arg(subject));
        } else if (lists.standard.isEmpty()) {
            logWarning(QStringLiteral("⚠️ Aucun sujet disponible pour ") + language);
        } else {
            subject = lists.standard.first().numero_sujet;
            special = false;
            logInfo(QStringLiteral("✅ Pas de spéciaux, premier sujet standard %1").arg(subject));
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors du changement de langue: ") + errorText(e));
        subject = 1;
        special = true;
    }
    if (!self)
        co_return;
    m_selectedSubject = subject;
    m_isSpecialSubject = special;
    rebuild();
}

void HomeScreen::onQuestionSelected(int number, bool special)
{
    m_selectedSubject = number;
    m_isSpecialSubject = special;
    rebuild();
}

QCoro::Task<void> HomeScreen::_checkForUpdate()
{
    QPointer<HomeScreen> self(this);
    const std::optional<UpdateInfo> info = co_await m_context.updateService().checkForUpdate();
    if (info && self)
        _showUpdateDialog(*info);
}

void HomeScreen::_showUpdateDialog(const UpdateInfo &info)
{
    UpdateDialog::showFor(this, m_context.updateService(), info);
}

void HomeScreen::_handleShowCodes()
{
    auto *dialog = new MessageDialog(this, QStringLiteral("Codes pour la feuille électronique"), QString());
    dialog->setObjectName(QStringLiteral("codesDialog"));
    dialog->setAccessibleName(QStringLiteral("Codes pour la feuille électronique"));
    dialog->setRichBody(QStringLiteral(
        "<p style='color:#7B1FA2; font-weight:700; font-size:14pt'>★ Sujets spéciaux</p>"
        "<p style='font-size:13pt'>Le code de connexion pour le sujet 1 (Spécial) sur la feuille électronique dans votre "
        "application Virelo Bénin est *60918274*0001#. Pour le sujet 2, *60918274*0002# ainsi de suite jusqu'à "
        "*60918274*0050# pour le sujet 50.</p>"
        "<p style='color:#1565C0; font-weight:700; font-size:14pt'>☰ Sujets standards</p>"
        "<p style='font-size:13pt'>Le code de connexion pour le sujet 1 (Standard) sur la feuille électronique dans votre "
        "application Virelo Bénin est *60918274*0051#. Pour le sujet 2, *60918274*0052# ainsi de suite jusqu'à "
        "*60918274*0075# pour le sujet 25.</p>"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->present();
}

// --- background download ------------------------------------------------------------

void HomeScreen::setProgress(const PreloadProgress &progress)
{
    m_progress = progress;
    if (m_progressView)
        m_progressView->setProgress(progress);
    showBandIfNeeded();
}

void HomeScreen::showBandIfNeeded()
{
    // Shown while the download runs, and while it stays stopped (paused, or
    // for want of room) so that the learner sees why and can go on.
    if (m_progressArea)
        m_progressArea->setVisible(m_isPreloading || m_progress.paused || !m_progress.notice.isEmpty());
}

bool HomeScreen::isDownloadPaused() const
{
    return m_context.videoService().isPreloadPaused();
}

void HomeScreen::pauseDownload()
{
    logInfo(QStringLiteral("⏸️ Téléchargement mis en pause par l'utilisateur"));
    try {
        m_context.videoService().setPreloadPaused(true);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Impossible d'enregistrer la pause: ") + errorText(e));
    }
    PreloadProgress progress = m_progress;
    progress.paused = true;
    setProgress(progress);
    rebuild();
    if (m_cancel)
        m_cancel->cancel();
}

void HomeScreen::resumeDownload()
{
    logInfo(QStringLiteral("▶️ Reprise du téléchargement"));
    try {
        m_context.videoService().setPreloadPaused(false);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Impossible d'enregistrer la reprise: ") + errorText(e));
    }
    PreloadProgress progress = m_progress;
    progress.paused = false;
    progress.notice.clear();
    setProgress(progress);
    startBackgroundDownload();
}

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
    if (m_downloadRunning) {
        // The run walks it after its other languages, unless it is past them.
        if (!m_languagesJoined.contains(language))
            m_languagesJoined.append(language);
        return;
    }
    logInfo(QStringLiteral("Téléchargement des vidéos de %1").arg(language));
    startBackgroundDownload();
}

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

QCoro::Task<void> HomeScreen::runBackgroundDownload(QPointer<HomeScreen> self, AppContext &context, bool smartRefresh)
{
    if (!self)
        co_return;
    // One run at a time: both would write the same progress fields.
    while (self && self->m_downloadRunning)
        co_await signalOrGone(self.data(), &HomeScreen::downloadRunEnded);
    if (!self)
        co_return;
    if (self->isDownloadPaused()) {
        // Paused by the learner, maybe in an earlier sitting: nothing runs
        // until "Reprendre".
        PreloadProgress progress = self->m_progress;
        progress.paused = true;
        self->setProgress(progress);
        co_return;
    }
    self->m_downloadRunning = true;
    auto cancel = std::make_shared<Cancellation>();
    self->m_cancel = cancel;
    co_await _preloadAllVideos(self, context, smartRefresh, cancel);
    const bool stopped = cancel->isCancelled() || (self && !self->m_progress.notice.isEmpty());
    if (!stopped)
        co_await _preloadAllPanneaux(self, context);
    else if (self)
        self->setPreloading(false);
    if (!self)
        co_return;
    if (self->m_cancel == cancel)
        self->m_cancel.reset();
    self->m_downloadRunning = false;
    emit self->downloadRunEnded();
    // Languages switched on once the run was past its videos: one more run
    // takes them (what is stored already is passed over).
    const bool again = !stopped && !self->m_languagesJoined.isEmpty();
    self->m_languagesJoined.clear();
    if (again)
        self->startBackgroundDownload();
}

QCoro::Task<void> HomeScreen::_preloadAllVideos(QPointer<HomeScreen> self, AppContext &context, bool smartRefresh,
                                               std::shared_ptr<Cancellation> cancel)
{
    logInfo(QStringLiteral("Début du chargement de tous les sujets..."));
    if (self) {
        PreloadProgress progress = self->m_progress;
        progress.phase = PreloadPhase::videos;
        progress.processedSubjects = 0;
        progress.notice.clear();
        self->setProgress(progress);
        self->setPreloading(true);
    }
    // The run's own counters.
    auto processed = std::make_shared<int>(0);
    VideoService &videos = context.videoService();

    VideoService::LanguageProgress onLanguage = [self, processed](const QString &language, int index, int count, int total) {
        logInfo(QStringLiteral("Langue %1/%2: %3").arg(index).arg(count).arg(language));
        if (!self)
            return;
        self->m_languagesJoined.removeAll(language);
        PreloadProgress progress = self->m_progress;
        progress.preloadLanguage = language;
        progress.languageIndex = index;
        progress.languageCount = count;
        progress.globalSubjectTotal = total;
        progress.subjectPosition = 0;
        progress.subjectsInLanguage = 0;
        progress.processedSubjects = *processed;
        self->setProgress(progress);
    };
    VideoService::SubjectProgress onSubject = [self, processed, &videos](const QString &language, int position, int count) {
        logInfo(QStringLiteral("%1: %2/%3 sujets chargés").arg(language).arg(position).arg(count));
        ++*processed;
        if (!self)
            return;
        PreloadProgress progress = self->m_progress;
        progress.subjectPosition = position;
        progress.subjectsInLanguage = count;
        progress.processedSubjects = *processed;
        self->setProgress(progress);
        self->m_cachedSubjectKeys = videos.cachedSubjectKeys;
        self->rebuild();
    };
    VideoService::VideoProgress onVideo = [self](int number, double fraction) {
        if (!self)
            return;
        PreloadProgress progress = self->m_progress;
        progress.downloadingSubject = number;
        progress.downloadProgress = fraction;
        self->setProgress(progress);
    };

    try {
        const PreloadResult result = co_await videos.preloadAllVideos(onLanguage, onSubject, onVideo, smartRefresh, cancel);
        if (!result.diskFull.isEmpty() && self) {
            logWarning(QStringLiteral("⚠️ Téléchargement arrêté: ") + result.diskFull);
            PreloadProgress progress = self->m_progress;
            progress.notice = result.diskFull;
            self->setProgress(progress);
        }
        if (result.paused) {
            logInfo(QStringLiteral("⏸️ Téléchargement en pause: %1 sujets téléchargés").arg(result.totalVideos));
        } else if (result.success) {
            logInfo(QStringLiteral("Chargement terminé: %1 sujets au total").arg(result.totalVideos));
            for (const auto &[language, count] : result.videosPerLanguage)
                logInfo(QStringLiteral("   - %1: %2 sujets").arg(language).arg(count));
            if (self) {
                if (VireloApp *app = VireloApp::of(self))
                    app->showSnack(QStringLiteral("Tous les sujets ont été chargés (%1 sujets)").arg(result.totalVideos),
                                   QColor(0x2E, 0x7D, 0x32), 3000);
            }
        } else {
            logWarning(QStringLiteral("Erreur lors du chargement: ") + result.error);
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Erreur lors du chargement: ") + errorText(e));
    }
    if (self) {
        self->m_cachedSubjectKeys = videos.cachedSubjectKeys;
        self->rebuild();
    }
}

QCoro::Task<void> HomeScreen::_preloadAllPanneaux(QPointer<HomeScreen> self, AppContext &context)
{
    logInfo(QStringLiteral("Début du chargement des panneaux..."));
    try {
        const QList<PanneauCategory> categories = co_await context.panneauCategoryService().getCategories();
        QStringList urls;
        for (const PanneauCategory &category : categories)
            urls += category.imageUrls;
        if (!urls.isEmpty()) {
            logInfo(QStringLiteral("%1 images de panneaux à charger...").arg(urls.size()));
            co_await context.panneauImageService().cleanOrphanCache(urls);
            if (self) {
                PreloadProgress progress = self->m_progress;
                progress.phase = PreloadPhase::panneaux;
                progress.panneauxTotal = int(urls.size());
                progress.panneauxLoaded = 0;
                self->setProgress(progress);
                self->setPreloading(true);
            }
            PanneauImageService::ImageProgress onImage = [self](int done, int total) {
                if (!self)
                    return;
                PreloadProgress progress = self->m_progress;
                progress.panneauxLoaded = done;
                progress.panneauxTotal = total;
                self->setProgress(progress);
            };
            co_await context.panneauImageService().preloadImages(urls, onImage);
            logInfo(QStringLiteral("✅ Panneaux chargés"));
        }
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("⚠️ Erreur chargement panneaux (non bloquant): ") + errorText(e));
    }
    if (self) {
        PreloadProgress progress = self->m_progress;
        progress.phase = PreloadPhase::videos;
        self->setProgress(progress);
        self->setPreloading(false);
    }
}

// --- refresh --------------------------------------------------------------------------

bool HomeScreen::isNetworkFailure(const std::exception &error)
{
    if (const auto *network = dynamic_cast<const NetworkError *>(&error); network && network->isConnectivityFailure())
        return true;
    const QString text = QString::fromUtf8(error.what());
    static const QStringList words = {
        QStringLiteral("SocketException"),   QStringLiteral("Failed host lookup"), QStringLiteral("Network is unreachable"),
        QStringLiteral("Connection refused"), QStringLiteral("ClientException"),   QStringLiteral("TimeoutException"),
        QStringLiteral("Connection timed out"),
    };
    return std::any_of(words.cbegin(), words.cend(), [&](const QString &word) { return text.contains(word); });
}

HomeScreen::RefreshMessage HomeScreen::refreshMessage(const RefreshResult &result, const QString &language)
{
    auto joined = [](const QList<int> &numbers) {
        QStringList texts;
        for (int n : numbers)
            texts << QString::number(n);
        return texts.join(QStringLiteral(", "));
    };
    // One line per section that has any, so that special 12 and standard 12
    // are never taken for each other.
    auto sections = [&](const QString &what, const QList<int> &special, const QList<int> &standard) {
        QString lines;
        if (!special.isEmpty())
            lines += QStringLiteral("\nSujets spéciaux%1 : %2").arg(what, joined(special));
        if (!standard.isEmpty())
            lines += QStringLiteral("\nSujets standards%1 : %2").arg(what, joined(standard));
        return lines;
    };
    const QColor green(0x2E, 0x7D, 0x32);
    const QColor orange(0xF5, 0x7C, 0x00);
    const QColor blue(0x19, 0x76, 0xD2);
    const auto &added = result.addedSubjects;
    const auto &removed = result.removedSubjects;
    if (result.newSubjects.isEmpty())
        return {QStringLiteral("Aucun sujet disponible pour ") + language, orange};
    if (result.hasChanges && !added.isEmpty() && removed.isEmpty())
        return {QStringLiteral("%1 nouveau(x) sujet(s) ajouté(s) pour %2!").arg(added.size()).arg(language)
                    + sections(QString(), result.addedSpecial, result.addedStandard),
                green};
    if (result.hasChanges && added.isEmpty() && !removed.isEmpty())
        return {QStringLiteral("%1 sujet(s) supprimé(s) pour %2").arg(removed.size()).arg(language)
                    + sections(QString(), result.removedSpecial, result.removedStandard),
                orange};
    if (result.hasChanges)
        return {QStringLiteral("Mise à jour: +%1 ajouté(s), -%2 supprimé(s)").arg(added.size()).arg(removed.size())
                    + sections(QStringLiteral(" ajoutés"), result.addedSpecial, result.addedStandard)
                    + sections(QStringLiteral(" supprimés"), result.removedSpecial, result.removedStandard),
                blue};
    return {QStringLiteral("%1 sujet(s) disponible(s) pour %2\nAucune modification détectée").arg(result.newSubjects.size()).arg(language),
            blue};
}

QCoro::Task<void> HomeScreen::_handleActualiser()
{
    co_await _handleRefresh();
}

QCoro::Task<void> HomeScreen::_handleRefresh()
{
    if (m_isRefreshing)
        co_return;
    QPointer<HomeScreen> self(this);
    AppContext &context = m_context;
    m_isRefreshing = true;
    if (VireloApp *app = VireloApp::of(this))
        app->showSnack(QStringLiteral("Vérification des nouveaux sujets..."), QColor(0x19, 0x76, 0xD2), 3000);

    QString failure;
    bool networkFailure = false;
    try {
        co_await refreshTopBar();
        if (!self)
            co_return;
        const QString language = m_selectedLanguage;
        const RefreshResult result = co_await context.videoService().refreshAndDetectNewSubjects(language);
        if (!result.success) {
            const QString error = result.error.isEmpty() ? QStringLiteral("Erreur inconnue") : result.error;
            logWarning(QStringLiteral("❌ Actualisation échouée (backend): ") + error);
            // The catalogue's text already reads "Exception: …".
            const QString message = error.startsWith(QStringLiteral("Exception: ")) ? error.mid(11) : error;
            if (result.networkFailure)
                throw NetworkError(QNetworkReply::UnknownNetworkError, message);
            throw AppError(message);
        }
        auto numbers = [](const QList<int> &list) {
            QStringList texts;
            for (int n : list)
                texts << QString::number(n);
            return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
        };
        logInfo(QStringLiteral("Sujets récupérés depuis le backend: ") + numbers(result.newSubjects));
        logInfo(QStringLiteral("Nouveaux sujets ajoutés: ") + numbers(result.addedSubjects));
        logInfo(QStringLiteral("Sujets supprimés: ") + numbers(result.removedSubjects));
        if (!self)
            co_return;

        if (m_languageBar) {
            auto reload = [](QPointer<LanguageBar> bar) -> QCoro::Task<void> {
                try {
                    if (bar)
                        co_await bar->refresh();
                } catch (...) {
                }
            };
            reload(m_languageBar);
        }
        ++m_refreshCount;
        rebuild();

        co_await reloadPlayer();
        co_await runBackgroundDownload(self, context, true);
        if (self) {
            const RefreshMessage message = refreshMessage(result, m_selectedLanguage);
            if (VireloApp *app = VireloApp::of(this)) {
                app->hideSnack();
                app->showSnack(message.text, message.background, 4000);
            }
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
        networkFailure = isNetworkFailure(e);
        logWarning(QStringLiteral("Erreur lors de l'actualisation: ") + failure);
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        if (VireloApp *app = VireloApp::of(this)) {
            app->hideSnack();
            if (networkFailure) {
                app->showSnack(QStringLiteral("Pas de connexion internet.\nVérifiez votre Wi-Fi ou vos données mobiles, puis réessayez."),
                               QColor(0xE6, 0x51, 0x00), 4000, Icons::pixmap(Icons::Shape::NoNetwork, Qt::white, 22));
            } else {
                QString details = failure;
                const qsizetype at = details.indexOf(QStringLiteral("Exception: "));
                if (at >= 0)
                    details.remove(at, 11);
                app->showSnack(QStringLiteral("Une erreur est survenue lors de l'actualisation.\n") + details, QColor(0xD3, 0x2F, 0x2F),
                               4000, Icons::pixmap(Icons::Shape::Error, Qt::white, 22));
            }
        }
    }
    m_isRefreshing = false;
    emit refreshEnded();
}

QCoro::Task<void> HomeScreen::refreshTopBar()
{
    if (QPointer<CustomAppBar> bar = m_topBar)
        co_await bar->refresh();
}

void HomeScreen::openCategory(const PanneauCategory &category)
{
    if (VireloApp *app = VireloApp::of(this))
        app->push(new PanneauListScreen(m_context, category));
}

void HomeScreen::openSettings()
{
    if (VireloApp *app = VireloApp::of(this))
        app->push(new SettingsScreen(m_context));
}

QCoro::Task<void> HomeScreen::reloadPlayer()
{
    QPointer<VideoPlayerSection> player = m_player;
    if (!player)
        co_return;
    // Waited for, but never longer than playerReloadLimitMs: the refresh and
    // the background download after it must not hang on one video.
    auto done = std::make_shared<bool>(false);
    auto load = [](QPointer<VideoPlayerSection> section, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
        try {
            if (section)
                co_await section->loadVideo(false, true);
        } catch (...) {
        }
        *finished = true;
    };
    load(player, done);
    QElapsedTimer waited;
    waited.start();
    while (!*done && waited.elapsed() < playerReloadLimitMs)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (!*done)
        logWarning(QStringLiteral("⚠️ Rechargement de la vidéo trop long, actualisation poursuivie"));
}

VideoPlayerSection *HomeScreen::playerSection() const
{
    return m_player.data();
}
