#pragma once

// The home screen. Its code is by job: home_screen.cpp (the frame and
// layout), home_selection.cpp (language and subject), home_background_download.cpp
// (the download of every video and sign, and its band), home_refresh.cpp
// ("Actualiser") and home_keys.cpp (the keys).

#include "screens/screen_host.h"
#include "services/background_download_report.h"
#include "widgets/preload_progress_indicator.h"

#include <chrono>
#include <functional>
#include <memory>
#include "widgets/sectioned_question_grid.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QColor>
#include <QWidget>

class AppContext;
class CustomAppBar;
class VideoPlayerSection;
class LanguageBar;
class Cancellation;
class PreloadProgressIndicator;
struct RefreshResult;
class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;
class SidebarSection;
struct PanneauCategory;
struct UpdateInfo;

// The main screen: the selection (language, subject, section), the player
// area, the sidebar with the subject grid and the language bar.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(AppContext &context, QWidget *parent = nullptr);
    ~HomeScreen() override;

    // The state the views are drawn from.
    QString selectedLanguage() const { return m_selectedLanguage; }
    int selectedSubject() const { return m_selectedSubject; }
    bool isSpecialSubject() const { return m_isSpecialSubject; }
    bool isInitialized() const { return m_isInitialized; }
    bool isPreloading() const { return m_isPreloading; }
    int refreshCount() const { return m_refreshCount; }
    bool hasSpecialSubjects() const { return m_hasSpecialSubjects; }
    bool hasStandardSubjects() const { return m_hasStandardSubjects; }
    QSet<QString> cachedSubjectKeys() const { return m_cachedSubjectKeys; }
    // "sidebar_" + special flag + "_" + language + "_" + refresh count.
    QString sidebarIdentity() const;

    CustomAppBar *topBar() const;
    VideoPlayerSection *playerSection() const;
    SidebarSection *sidebar() const;
    LanguageBar *languageBar() const;

    const PreloadProgress &progress() const { return m_progress; }
    PreloadPhase preloadPhase() const { return m_progress.phase; }
    bool isRefreshing() const { return m_isRefreshing; }
    // Whether a background download (videos then signs) is under way, or
    // due: at the screen's start it waits for the first lesson to show.
    bool isDownloadRunning() const { return m_downloadRunning || m_downloadDue; }
    // The learner's pause of the background download ("Mettre en pause" /
    // "Reprendre" on the band), kept in the preferences across starts. While
    // paused, the screen behaves as when no download runs.
    bool isDownloadPaused() const;
    void pauseDownload();
    void resumeDownload();
    // A language the learner now keeps on this PC joins the background
    // download at once (after "Reprendre" when paused).
    void languageKeptOffline(const QString &language, bool offline);
    PreloadProgressIndicator *progressView() const;

    QCoro::Task<void> onLanguageSelected(QString language);
    void onQuestionSelected(int number, bool special);
    void _handleShowCodes();

    // Background download of every video, then of every sign picture. A
    // closed screen's run goes on to its end, downloading and logging only.
    static QCoro::Task<void> _preloadAllVideos(QPointer<HomeScreen> self, AppContext &context, bool smartRefresh = false,
                                               std::shared_ptr<Cancellation> cancel = {});
    static QCoro::Task<void> _preloadAllPanneaux(QPointer<HomeScreen> self, AppContext &context);

    // Fetches the subject lists again and says what changed.
    QCoro::Task<void> _handleRefresh();
    QCoro::Task<void> _handleActualiser();

    // The message that ends a refresh.
    struct RefreshMessage {
        QString text;
        QColor background;
    };
    static RefreshMessage refreshMessage(const RefreshResult &result, const QString &language);

    // Delay of the update check after the screen opens.
    static constexpr int updateCheckDelayMs = 4000;
    // How long the background download waits for the first lesson to show.
    static constexpr std::chrono::seconds firstLessonWait{5};
    // Longest wait for the player's reload during a refresh.
    static constexpr int playerReloadLimitMs = 15000;

signals:
    void initialized();
    void selectionChanged();
    void downloadRunEnded();
    void refreshEnded();
    // What the learner asked to open above this screen.
    void settingsRequested();
    void categoryRequested(const PanneauCategory &category);
    // A page above the screen (the lesson in full screen), which the page
    // itself says when to take away.
    void pageRequested(QWidget *page);
    void messageRequested(const ScreenMessage &message);

private:
    QCoro::Task<void> _initializeLanguage();
    QCoro::Task<void> _checkForUpdate();
    void _showUpdateDialog(const UpdateInfo &info);
    void openCategory(const PanneauCategory &category);
    void openSettings();
    void showReadyLayout();
    void rebuild();
    QuestionGridParams gridParams() const;
    // Both runs, one after the other; a run asked for while another goes on
    // waits for it to end first.
    static QCoro::Task<void> runBackgroundDownload(QPointer<HomeScreen> self, AppContext &context, bool smartRefresh);
    void setProgress(const PreloadProgress &progress);
    // Some fields of the progress changed, then shown.
    void changeProgress(const std::function<void(PreloadProgress &)> &change);
    // The learner's pause or resume, kept in the preferences and shown on the band.
    void storeDownloadPause(bool paused);
    // The top bar's and the player's parts of a refresh (skipped when they
    // are not on screen).
    QCoro::Task<void> refreshTopBar();
    QCoro::Task<void> reloadPlayer();
    void setPreloading(bool preloading);
    void showBandIfNeeded();
    // The screen's keys (home_keys.cpp).
    void installKeys();

    AppContext &m_context;
    std::shared_ptr<Cancellation> m_cancel; // of the run under way

    QString m_selectedLanguage = QStringLiteral("FRANÇAIS");
    int m_selectedSubject = 1;
    bool m_isSpecialSubject = true;
    bool m_isInitialized = false;
    bool m_isRefreshing = false;
    int m_refreshCount = 0;
    bool m_isPreloading = false;
    QSet<QString> m_cachedSubjectKeys;
    bool m_hasSpecialSubjects = false;
    bool m_hasStandardSubjects = false;
    PreloadProgress m_progress;
    void startBackgroundDownload();
    bool m_downloadRunning = false;
    // Languages switched on for offline use while a run was under way, and
    // not yet walked by it.
    QStringList m_languagesJoined;
    bool m_downloadDue = false;
    // The band on the taskbar and in a notification, once the window is shown.
    std::unique_ptr<BackgroundDownloadReport> m_downloadReport;

    QVBoxLayout *m_layout;
    QWidget *m_topBarArea;
    QStackedWidget *m_body;
    QWidget *m_progressArea = nullptr;
    PreloadProgressIndicator *m_progressView = nullptr;
    QWidget *m_playerArea = nullptr;
    QHBoxLayout *m_mainRow = nullptr;
    QPointer<SidebarSection> m_sidebar;
    QString m_sidebarIdentity;
    QPointer<LanguageBar> m_languageBar;
    QPointer<CustomAppBar> m_topBar;
    QPointer<VideoPlayerSection> m_player;
};
