#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <list>
#include <memory>

struct mpv_handle;
struct mpv_render_context;
struct mpv_render_param;
class VideoSurface;
class WakeLock;

// One libmpv player: the handle, its observed properties and its events.
//
// mpv calls back from its own threads; those callbacks only queue a call to
// this object's thread, which drains the events and turns them into Qt
// signals. Frames are drawn by a VideoSurface bound to the player; one
// surface at a time holds the player's render context (see VideoSurface).
// While a file plays, the display is kept awake.
//
// The engine library is loaded when the first player is created (see
// MpvEngine), off the interface thread: until it is there the player has no
// handle, open() waits for it, and a volume set meanwhile is applied when the
// handle is made. A player made once the library is loaded gets its handle at
// once.
class MpvPlayer : public QObject {
    Q_OBJECT
public:
    struct Options {
        // false: no video output at all (vo=null), for player logic without a surface.
        bool videoSurface = true;
        // mpv's audio output; empty: the platform's sound systems
        // (PipeWire, PulseAudio then ALSA; WASAPI; Core Audio).
        QString audioOutput;
    };
    // The options of players created without explicit ones (tests set ao=null).
    static void setDefaultOptions(const Options &options);
    static Options defaultOptions();

    explicit MpvPlayer(QObject *parent = nullptr);
    explicit MpvPlayer(const Options &options, QObject *parent = nullptr);
    ~MpvPlayer() override;
    MpvPlayer(const MpvPlayer &) = delete;
    MpvPlayer &operator=(const MpvPlayer &) = delete;

    enum class Start { Playing, PausedOnFirstFrame };
    // Opens a file as the only item, from the start. Playing: completes once
    // the file is loaded and plays on. PausedOnFirstFrame: the file opens
    // paused and the call completes once its first frame is decoded and
    // handed to the surface (no sound is heard meanwhile). Throws AppError
    // when the engine cannot be loaded ("Lecteur vidéo indisponible : …"),
    // when the file cannot be played, when another open replaces it first,
    // or when the player is destroyed. With a video surface, waits first for
    // a surface to give the player its render context (mpv cannot load a
    // file without one).
    QCoro::Task<void> open(QString path, Start start = Start::Playing);
    // Sets "pause" and completes once mpv has applied it.
    QCoro::Task<void> setPausedAndWait(bool paused);

    void play();
    void pause();
    // Absolute position in seconds.
    void seek(double seconds);
    // 0 to 100.
    void setVolume(double volume);

    // Playing: a file is loaded and not paused.
    bool isPlaying() const { return m_fileLoaded && !m_paused; }
    double position() const { return m_position; }
    double duration() const { return m_duration; } // 0 until the file is known
    double volume() const { return m_volume; }
    QString currentPath() const { return m_path; }
    bool hasRenderContext() const { return m_render != nullptr; }
    // The engine is loaded and this player's handle made.
    bool hasEngine() const { return m_handle != nullptr; }
    // The surface that holds the render context and draws the frames, if any.
    VideoSurface *renderSurface() const;
    // The audio output mpv opened ("pulse", "alsa", "null", …); empty while
    // none is open (no file, or no output works on this machine).
    QString audioOutputInUse() const;

signals:
    void playingChanged(bool playing);
    void positionChanged(double seconds);
    void durationChanged(double seconds);
    // The file given to open() is loaded (its first frames follow).
    void fileLoaded();
    void volumeChanged(double volume);
    // Every seek asked of the player, with its absolute target in seconds.
    void seekRequested(double seconds);
    // A new frame is ready for the surface that holds the render context.
    void frameReady();
    void renderContextChanged(bool present);
    // The engine is loaded and the handle made: a surface may take the render context.
    void engineStarted();
    // The file that was playing stopped on an engine failure (French text;
    // the engine's own words are in the log).
    void playbackFailed(const QString &failure);

private:
    friend class VideoSurface;
    struct Pending;
    class Awaiter;

    mpv_handle *handle() const { return m_handle; }
    // Loads the engine if needed, then makes the handle; throws AppError.
    QCoro::Task<void> ensureHandle();
    // Makes the handle with the engine loaded; an empty text or why not.
    QString createHandle();
    // Called by a surface (through OpenGL, its GL context current): creates
    // the render context for it with its render API's parameters, first
    // taking it from the surface that held it.
    // The engine's words go to `refusal` when it refuses the render context.
    bool attachSurface(VideoSurface *surface, mpv_render_param *apiParams, QString *refusal = nullptr);
    // Called by the holding surface (its GL context current, through OpenGL)
    // before its context goes.
    void detachSurface(VideoSurface *surface);
    mpv_render_context *renderContext() const { return m_render; }
    void freeRenderContext();

    void scheduleEvents();
    void drainEvents();
    void scheduleFrame();
    void setPlayingState(bool fileLoaded, bool paused);
    void settle(std::shared_ptr<Pending> pending, const QString &failure);
    void settleOpens(const QString &failure, qint64 exceptEntry = -1);
    // The open has reached what it waits for: its file loaded, and its first
    // frame shown when it waits for that.
    bool isOpened(const Pending &open) const;
    // Settles, successfully, every open that isOpened.
    void settleOpened();

    mpv_handle *m_handle = nullptr;
    bool m_videoSurface = true;
    QString m_audioOutput;
    // The load started at creation failed: the next open() reports it
    // instead of trying again at once (the one after tries again).
    bool m_engineLoadFailed = false;
    mpv_render_context *m_render = nullptr;
    QPointer<VideoSurface> m_renderSurface;
    QString m_savedVid; // the video track to select again after the render context moved

    bool m_fileLoaded = false;
    bool m_paused = false;
    double m_position = 0;
    double m_duration = 0;
    double m_volume = 100;
    QString m_path;
    qint64 m_currentEntry = -1; // playlist entry being played
    bool m_restarted = false;   // the current entry has shown its first frame

    quint64 m_nextRequest = 1;
    std::list<std::shared_ptr<Pending>> m_pending;

    std::atomic_bool m_eventsQueued{false};
    std::atomic_bool m_frameQueued{false};
    std::unique_ptr<WakeLock> m_wakeLock;
};
