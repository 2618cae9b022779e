#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class MpvPlayer;
class PlaybackCopier;
class PreferencesStore;
class QLabel;
class QSlider;
class QStackedLayout;
class QTimer;
class QToolButton;
class SecureMediaCache;
class StudyProgress;
class VideoResumeChoice;
class VideoService;
class VideoSurface;

// What a lesson panel uses, given by its screen: the lesson catalogue (a
// subject's encrypted file), the encrypted store (the playback copy, the check
// of a file that failed), the learner's preferences (the positions kept) and
// the folder of the playback copies.
struct VideoPlayerServices {
    VideoService &videos;
    SecureMediaCache &cache;
    PreferencesStore &preferences;
    QString tempDir;
};

// The panel that plays the lesson video of the selected subject.
//
// Embedded (the home screen's player area): the panel creates and owns its
// player. Its owner gives it the subject with setSubject(); the first call
// loads the video, and every later call that changes the language (compared
// as text), the number or the special flag loads again; the same subject
// again does nothing. A load asks the lesson catalogue for the encrypted
// file (downloading it when needed), makes or reuses the plain playback
// copy and opens it paused on its first frame.
// Failures become views: "Sujet non disponible", "Pas de connexion
// internet", or the error view with the failure's text.
//
//     auto *player = new VideoPlayerSection(services);
//     connect(player, &VideoPlayerSection::refreshRequested, owner, startSubjectRefresh);
//     connect(player, &VideoPlayerSection::fullscreenRequested, owner, showAboveTheScreen);
//     player->setSubject(language, number, isSpecial);   // whenever the selection changes
//     co_await player->loadVideo(false, true);           // after a subject refresh (or not awaited)
//
// Full screen (built by FullscreenVideoPage only, which the embedded panel
// builds and hands to its owner through fullscreenRequested): the panel shows
// a player that the embedded panel owns, loads nothing and has no full-screen
// control and no keyboard handling of its own (the page handles the keys). It shows
// the player through the embedded panel's own surface, borrowed while the
// panel is shown and given back when it is hidden: the player keeps its one
// render context, so the file is never ended, reloaded or sought by the move,
// and it keeps playing or stays paused as it was, both ways. (Freeing a render
// context makes mpv drop the video track: with no audio output the file then
// ends, and taking the track back seeks.)
//
// Lifecycle: the embedded panel pauses the player when it is hidden (another
// page is pushed above its screen, or it is taken out of view), except for
// its own full-screen page, and when the application becomes inactive. The
// embedded panel releases its player when it is destroyed; a shared player is
// left to its owner.
class VideoPlayerSection : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlayerSection(const VideoPlayerServices &services, QWidget *parent = nullptr);
    VideoPlayerSection(const VideoPlayerServices &services, MpvPlayer &sharedPlayer, const QString &language,
                       int subjectNumber, bool isSpecial, QWidget *parent = nullptr);
    ~VideoPlayerSection() override;

    // --- inputs ------------------------------------------------------------------
    void setSubject(const QString &language, int subjectNumber, bool isSpecial);
    QString language() const { return m_language; }
    int subjectNumber() const { return m_subjectNumber; }
    bool isSpecial() const { return m_isSpecial; }
    bool isFullscreen() const { return m_isFullscreen; }

    // Loads the subject's video. Never throws: failures become views. A load
    // started while another runs takes over: the earlier one stops at its next
    // wait without touching the player or the view.
    QCoro::Task<void> loadVideo(bool forceRefresh = false, bool smartRefresh = false);

    // --- state -------------------------------------------------------------------
    bool isLoading() const { return _isLoading; }
    bool videoNotFound() const { return _videoNotFound; }
    bool isNetworkError() const { return _isNetworkError; }
    std::optional<QString> errorMessage() const { return _errorMessage; }
    bool isPaused() const { return _isPaused; }
    bool isHovering() const { return _isHovering; }
    bool keyboardActive() const { return _keyboardActive; }
    double volumeLevel() const { return _volumeLevel; }
    bool volumeIndicatorShown() const { return _showVolumeIndicator; }
    int redecryptCount() const;
    // The view shown: "loadingView", "notFoundView", "networkErrorView",
    // "errorView" or "playerView".
    QString currentView() const;
    MpvPlayer *player() const;
    // The surface showing the player here (the full-screen panel's is the
    // embedded panel's, while it is shown).
    VideoSurface *surface() const;

    // --- actions -----------------------------------------------------------------
    // Pauses when the player plays, else plays.
    void _togglePlayPause();
    // Sets the player's volume (0 to 100) and shows the indicator for 2 s.
    void _showVolume(double value);
    // Whole minutes modulo 60 and seconds, "MM:SS"; hours are not shown.
    static QString _formatDuration(double seconds);

    // --- the learner's progress ---------------------------------------------------
    // A lesson left part-way opens paused where it was left, with the choice
    // "Reprendre à MM:SS" (Entrée) / "Recommencer" (Début); playing in any way
    // takes the first. Positions played are kept for the signed-in learner.
    bool resumeOffered() const;
    VideoResumeChoice *resumeChoice() const { return m_resumeChoice; }
    void _resume();
    void _restart();
    // A key of the video area, from wherever it comes (the home screen passes
    // on M and F). Returns whether the key was the player's.
    bool pressKey(int key, Qt::KeyboardModifiers modifiers = {}) { return handleKey(key, modifiers); }

signals:
    // "Actualiser" was pressed: the owner's subject refresh, started without
    // waiting for it (the panel then reloads with smartRefresh).
    void refreshRequested();
    // The shown lesson became started or watched.
    void progressChanged();
    // A load ended: the lesson is shown paused on its first frame, or one of
    // the failure views is.
    void loadSettled();
    // The learner asked for the lesson over the whole window (the control or
    // F): `page`, a FullscreenVideoPage on this panel's player, is for the
    // owner to show above its screen and to take away when the page emits
    // closed(). Without a receiver, nothing opens.
    void fullscreenRequested(QWidget *page);

protected:
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Area; // the video area: surface, overlays, pointer and keys
    void build();
    QWidget *buildPlayerView();
    QWidget *buildExplanation(const QString &name, QWidget *icon, const QString &title, const QString &text,
                              const QList<QWidget *> &buttons);
    void connectPlayer();
    void updateView();
    void updateOverlays();
    void updateTimes();
    void updateMuteIcon();
    void layoutOverlays();
    bool handleKey(int key, Qt::KeyboardModifiers modifiers = {});
    void seekBy(double seconds);
    void pauseIfPlaying();
    void openFullscreen();
    void borrowSurface();
    void returnSurface();
    void startLoad(bool forceRefresh, bool smartRefresh);
    void offerResume();
    void hideResumeChoice();
    void trackPosition(bool force);
    void stopTracking();

    VideoPlayerServices m_services;
    const bool m_isFullscreen;
    QString m_language;
    int m_subjectNumber = 0;
    bool m_isSpecial = false;
    bool m_hasSubject = false;

    std::unique_ptr<MpvPlayer> m_ownedPlayer;
    QPointer<MpvPlayer> _player;
    QPointer<VideoSurface> _videoController;
    // Full screen: where the borrowed surface came from.
    QPointer<QWidget> m_surfaceHome;
    // Embedded: the full-screen page opened from this panel, while it is open.
    QPointer<QWidget> m_fullscreenPage;
    std::unique_ptr<PlaybackCopier> m_copier;
    bool m_freshCopy = false; // the next load makes the playback copy again ("Réessayer")
    quint64 m_loadGeneration = 0;
    // The lesson whose positions are kept: set once its load has ended.
    std::unique_ptr<StudyProgress> m_studyProgress;
    bool m_tracking = false;
    int m_trackedState = 0;
    VideoResumeChoice *m_resumeChoice = nullptr;

    bool _isLoading = true;
    bool m_settledShown = false; // the view shown is the outcome of a load
    bool _isHovering = false;
    bool _isPaused = false;
    std::optional<QString> _errorMessage;
    bool _videoNotFound = false;
    bool _isNetworkError = false;
    bool _keyboardActive = false;
    QTimer *_keyboardTimer = nullptr;
    double _volumeLevel = 100;
    bool _showVolumeIndicator = false;
    QTimer *_volumeTimer = nullptr;

    // Views.
    QStackedLayout *m_views = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_notFoundView = nullptr;
    QWidget *m_networkView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_playerView = nullptr;
    QWidget *m_area = nullptr;
    QWidget *m_playOverlay = nullptr;
    QWidget *m_progressBar = nullptr;
    QSlider *m_slider = nullptr;
    QToolButton *m_playPauseButton = nullptr;
    QToolButton *m_muteButton = nullptr;
    QLabel *m_progressTime = nullptr;
    QWidget *m_volumeIndicator = nullptr;
    QLabel *m_volumeIcon = nullptr;
    QLabel *m_volumeText = nullptr;
    QLabel *m_infoTitle = nullptr;
    QLabel *m_infoTime = nullptr;
};
