// The player over one libmpv handle: creating it with our options, the
// requests (open, play, pause, seek, volume) and the awaiting of their
// outcome, the drain of mpv's events into Qt signals, and the render context
// lent to a video surface. About 600 lines on purpose: the requests, the
// events and the render context share the handle's life and its pending
// requests, which no other file should reach.

#include "player/mpv_player.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/wake_lock.h"
#include "player/mpv_engine.h"
#include "player/video_surface.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <clocale>
#include <coroutine>
#include <utility>

namespace {

// reply_userdata of the observed properties; requests use numbers above these.
enum Observed : quint64 { PauseProperty = 1, TimePosProperty, DurationProperty, VolumeProperty, FirstRequest = 100 };

// The audio outputs tried, in order: the platform's own sound systems only.
// mpv's full list goes on to JACK, SDL and others, which on a computer
// without a sound device cost a quarter of a second at every lesson opened
// before the lesson plays without sound anyway.
const char *platformAudioOutputs()
{
#if defined(Q_OS_WIN)
    return "wasapi";
#elif defined(Q_OS_MACOS)
    return "coreaudio";
#else
    return "pipewire,pulse,alsa";
#endif
}

MpvPlayer::Options &defaults()
{
    static MpvPlayer::Options options;
    return options;
}

// What the learner reads when the engine fails: French words for the
// engine's error code. The engine's own text goes to the log only.
QString playbackFailure(int code, const QString &path = {})
{
    logWarning(QStringLiteral("[Lecteur] ❌ Échec du moteur vidéo (libmpv %1 : %2)%3")
                   .arg(code)
                   .arg(QString::fromUtf8(MpvEngine::api().error_string(code)), path.isEmpty() ? QString() : QStringLiteral(" pour ") + path));
    switch (code) {
    case MPV_ERROR_LOADING_FAILED:
    case MPV_ERROR_UNKNOWN_FORMAT:
    case MPV_ERROR_NOTHING_TO_PLAY:
        if (!path.isEmpty() && !QFileInfo::exists(path))
            return QStringLiteral("Fichier introuvable");
        return QStringLiteral("Fichier vidéo illisible");
    case MPV_ERROR_VO_INIT_FAILED:
        return QStringLiteral("Affichage de la vidéo impossible");
    case MPV_ERROR_AO_INIT_FAILED:
        return QStringLiteral("Sortie audio indisponible");
    case MPV_ERROR_NOMEM:
        return QStringLiteral("Mémoire insuffisante pour lire la vidéo");
    case MPV_ERROR_UNSUPPORTED:
        return QStringLiteral("Format vidéo non pris en charge");
    default:
        return QStringLiteral("Erreur du lecteur vidéo");
    }
}

} // namespace

// A wait for something mpv reports later. Settled once, with an empty text on
// success; the waiting coroutine is resumed from the event loop, never from
// inside the code that settles it (which may be a destructor).
struct MpvPlayer::Pending {
    enum class Kind { RenderContext, Open, Property };
    Kind kind;
    quint64 request = 0; // reply_userdata of the request
    qint64 entry = -1;   // open: the playlist entry mpv gave the file
    bool untilFirstFrame = false; // open: settled by the first frame, not the load
    bool settled = false;
    QString failure;
    std::coroutine_handle<> waiter;
};

class MpvPlayer::Awaiter {
public:
    explicit Awaiter(std::shared_ptr<Pending> pending) : m_pending(std::move(pending)) {}
    bool await_ready() const noexcept { return m_pending->settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_pending->waiter = handle; }
    QString await_resume() const { return m_pending->failure; }

private:
    std::shared_ptr<Pending> m_pending;
};

void MpvPlayer::setDefaultOptions(const Options &options)
{
    defaults() = options;
}

MpvPlayer::Options MpvPlayer::defaultOptions()
{
    return defaults();
}

MpvPlayer::MpvPlayer(QObject *parent)
    : MpvPlayer(defaults(), parent)
{
}

MpvPlayer::MpvPlayer(const Options &options, QObject *parent)
    : QObject(parent), m_videoSurface(options.videoSurface), m_audioOutput(options.audioOutput),
      m_nextRequest(FirstRequest),
      m_wakeLock(std::make_unique<WakeLock>(QStringLiteral("Lecture d'une vidéo de leçon")))
{
    // libmpv refuses to start under a locale whose decimal separator is not ".".
    std::setlocale(LC_NUMERIC, "C");
    if (MpvEngine::isLoaded()) {
        createHandle();
        return;
    }
    // The engine loads now, while the lesson's file is being found and
    // prepared; open() waits for it. A failure here is reported by open().
    [](QPointer<MpvPlayer> self) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->ensureHandle();
        } catch (...) {
            if (self && !MpvEngine::isLoaded())
                self->m_engineLoadFailed = true;
        }
    }(this);
}

QCoro::Task<void> MpvPlayer::ensureHandle()
{
    if (m_handle)
        co_return;
    if (std::exchange(m_engineLoadFailed, false))
        throw AppError(MpvEngine::unavailableText());
    QPointer<MpvPlayer> self(this);
    co_await MpvEngine::load();
    if (!self)
        throw AppError(QStringLiteral("Le lecteur vidéo a été fermé"));
    if (m_handle)
        co_return;
    const QString failure = createHandle();
    if (!failure.isEmpty())
        throw AppError(failure);
}

QString MpvPlayer::createHandle()
{
    const MpvEngine::Api &mpv = MpvEngine::api();
    std::setlocale(LC_NUMERIC, "C");
    m_handle = mpv.create();
    if (!m_handle) {
        logWarning(QStringLiteral("[Lecteur] ❌ Le moteur vidéo (libmpv) n'a pas pu être créé"));
        return QStringLiteral("Lecteur vidéo indisponible : le moteur vidéo n'a pas pu démarrer");
    }
    mpv.set_option_string(m_handle, "config", "no");
    mpv.set_option_string(m_handle, "terminal", "no");
    mpv.set_option_string(m_handle, "input-default-bindings", "no");
    mpv.set_option_string(m_handle, "input-vo-keyboard", "no");
    mpv.set_option_string(m_handle, "osc", "no");
    // None of mpv's built-in scripts is used (each would start a Lua
    // interpreter on its own thread when the engine starts).
    mpv.set_option_string(m_handle, "load-scripts", "no");
    mpv.set_option_string(m_handle, "ytdl", "no");
    mpv.set_option_string(m_handle, "load-stats-overlay", "no");
    mpv.set_option_string(m_handle, "load-osd-console", "no");
    mpv.set_option_string(m_handle, "load-auto-profiles", "no");
    mpv.set_option_string(m_handle, "vo", m_videoSurface ? "libmpv" : "null");
    mpv.set_option_string(m_handle, "hwdec", "no");
    // Decoding stays in software: no need to probe the GPU decoders' interop.
    mpv.set_option_string(m_handle, "gpu-hwdec-interop", "no");
    mpv.set_option_string(m_handle, "keep-open", "yes");
    mpv.set_option_string(m_handle, "idle", "yes");
    mpv.set_option_string(m_handle, "ao",
                          m_audioOutput.isEmpty() ? platformAudioOutputs() : m_audioOutput.toUtf8().constData());
    // A volume set while the engine was loading.
    if (m_volume != 100)
        mpv.set_option_string(m_handle, "volume", QByteArray::number(m_volume, 'f', 3).constData());
    const int status = mpv.initialize(m_handle);
    if (status < 0) {
        logWarning(QStringLiteral("[Lecteur] ❌ Le moteur vidéo (libmpv) n'a pas pu démarrer : ")
                   + QString::fromUtf8(mpv.error_string(status)));
        mpv.terminate_destroy(m_handle);
        m_handle = nullptr;
        return QStringLiteral("Lecteur vidéo indisponible : le moteur vidéo n'a pas pu démarrer");
    }
    mpv.observe_property(m_handle, PauseProperty, "pause", MPV_FORMAT_FLAG);
    mpv.observe_property(m_handle, TimePosProperty, "time-pos", MPV_FORMAT_DOUBLE);
    mpv.observe_property(m_handle, DurationProperty, "duration", MPV_FORMAT_DOUBLE);
    mpv.observe_property(m_handle, VolumeProperty, "volume", MPV_FORMAT_DOUBLE);
    // Called on mpv's threads: it only queues the drain on this object's thread.
    mpv.set_wakeup_callback(
        m_handle, [](void *player) { static_cast<MpvPlayer *>(player)->scheduleEvents(); }, this);
    emit engineStarted();
    return {};
}

MpvPlayer::~MpvPlayer()
{
    const QString closed = QStringLiteral("Le lecteur vidéo a été fermé");
    const auto pending = m_pending;
    for (const auto &p : pending)
        settle(p, closed);

    // The render context goes before the core, with its GL context current.
    if (m_render) {
        if (VideoSurface *surface = m_renderSurface)
            surface->releaseRenderContext();
        else
            freeRenderContext();
    }
    if (m_handle) {
        MpvEngine::api().set_wakeup_callback(m_handle, nullptr, nullptr);
        MpvEngine::api().terminate_destroy(m_handle);
    }
}

// --- requests -------------------------------------------------------------------------

QCoro::Task<void> MpvPlayer::open(QString path, Start start)
{
    QPointer<MpvPlayer> self(this);
    co_await ensureHandle();
    if (!self)
        throw AppError(QStringLiteral("Le lecteur vidéo a été fermé"));

    if (m_videoSurface && !m_render) {
        auto ready = std::make_shared<Pending>(Pending{Pending::Kind::RenderContext});
        m_pending.push_back(ready);
        const QString failure = co_await Awaiter(ready);
        if (!failure.isEmpty())
            throw AppError(failure);
        if (!self) // destroyed between the settling and this resumption
            throw AppError(QStringLiteral("Le lecteur vidéo a été fermé"));
    }

    // A newer open replaces any that has not loaded yet.
    settleOpens(QStringLiteral("Ouverture remplacée par une autre vidéo"));

    auto opening = std::make_shared<Pending>(Pending{Pending::Kind::Open, m_nextRequest++});
    opening->untilFirstFrame = start == Start::PausedOnFirstFrame;
    m_pending.push_back(opening);
    m_path = path;
    const bool paused = start == Start::PausedOnFirstFrame;
    setPlayingState(m_fileLoaded, paused);

    // Set before the load, so that a file opened paused never plays a moment.
    int pauseFlag = paused ? 1 : 0;
    MpvEngine::api().set_property_async(m_handle, 0, "pause", MPV_FORMAT_FLAG, &pauseFlag);
    const QByteArray file = path.toUtf8();
    mpv_node items[2];
    items[0].format = MPV_FORMAT_STRING;
    items[0].u.string = const_cast<char *>("loadfile");
    items[1].format = MPV_FORMAT_STRING;
    items[1].u.string = const_cast<char *>(file.constData());
    mpv_node_list list{2, items, nullptr};
    mpv_node command;
    command.format = MPV_FORMAT_NODE_ARRAY;
    command.u.list = &list;
    const int status = MpvEngine::api().command_node_async(m_handle, opening->request, &command);
    if (status < 0)
        settle(opening, playbackFailure(status, path));

    const QString failure = co_await Awaiter(opening);
    if (!failure.isEmpty())
        throw AppError(failure);
}

QCoro::Task<void> MpvPlayer::setPausedAndWait(bool paused)
{
    if (!m_handle)
        co_return;
    auto setting = std::make_shared<Pending>(Pending{Pending::Kind::Property, m_nextRequest++});
    m_pending.push_back(setting);
    setPlayingState(m_fileLoaded, paused);
    int flag = paused ? 1 : 0;
    const int status = MpvEngine::api().set_property_async(m_handle, setting->request, "pause", MPV_FORMAT_FLAG, &flag);
    if (status < 0)
        settle(setting, playbackFailure(status));
    co_await Awaiter(setting);
}

void MpvPlayer::play()
{
    if (!m_handle)
        return;
    setPlayingState(m_fileLoaded, false);
    int flag = 0;
    MpvEngine::api().set_property_async(m_handle, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvPlayer::pause()
{
    if (!m_handle)
        return;
    setPlayingState(m_fileLoaded, true);
    int flag = 1;
    MpvEngine::api().set_property_async(m_handle, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvPlayer::seek(double seconds)
{
    if (!m_handle)
        return;
    emit seekRequested(seconds);
    const QByteArray target = QByteArray::number(seconds, 'f', 3);
    const char *args[] = {"seek", target.constData(), "absolute", nullptr};
    MpvEngine::api().command_async(m_handle, 0, args);
    // Shown at once; mpv's own position follows when the seek is done.
    if (m_position != seconds) {
        m_position = seconds;
        emit positionChanged(m_position);
    }
}

void MpvPlayer::setVolume(double volume)
{
    // Without a handle yet, the volume is given to the engine when it starts.
    if (m_handle)
        MpvEngine::api().set_property_async(m_handle, 0, "volume", MPV_FORMAT_DOUBLE, &volume);
    if (m_volume != volume) {
        m_volume = volume;
        emit volumeChanged(m_volume);
    }
}

QString MpvPlayer::audioOutputInUse() const
{
    if (!m_handle)
        return {};
    char *name = MpvEngine::api().get_property_string(m_handle, "current-ao");
    if (!name)
        return {};
    const QString value = QString::fromUtf8(name);
    MpvEngine::api().free(name);
    return value;
}

// --- events ---------------------------------------------------------------------------

void MpvPlayer::scheduleEvents()
{
    // Any thread. Many wakeups make one queued drain.
    if (!m_eventsQueued.exchange(true))
        QMetaObject::invokeMethod(this, &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

void MpvPlayer::scheduleFrame()
{
    if (!m_frameQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_frameQueued = false;
                emit frameReady();
            },
            Qt::QueuedConnection);
}

void MpvPlayer::drainEvents()
{
    m_eventsQueued = false;
    if (!m_handle)
        return;
    QPointer<MpvPlayer> self(this);
    for (;;) {
        mpv_event *event = MpvEngine::api().wait_event(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        switch (event->event_id) {
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto *property = static_cast<mpv_event_property *>(event->data);
            const bool known = property->format != MPV_FORMAT_NONE && property->data;
            switch (event->reply_userdata) {
            case PauseProperty:
                if (property->format == MPV_FORMAT_FLAG && known)
                    setPlayingState(m_fileLoaded, *static_cast<int *>(property->data) != 0);
                break;
            case TimePosProperty: {
                const double value = known ? *static_cast<double *>(property->data) : 0.0;
                if (value != m_position) {
                    m_position = value;
                    emit positionChanged(value);
                }
                break;
            }
            case DurationProperty: {
                const double value = known ? *static_cast<double *>(property->data) : 0.0;
                if (value != m_duration) {
                    m_duration = value;
                    emit durationChanged(value);
                }
                break;
            }
            case VolumeProperty:
                if (known && *static_cast<double *>(property->data) != m_volume) {
                    m_volume = *static_cast<double *>(property->data);
                    emit volumeChanged(m_volume);
                }
                break;
            default:
                break;
            }
            break;
        }
        case MPV_EVENT_COMMAND_REPLY: {
            const auto *reply = static_cast<mpv_event_command *>(event->data);
            for (const auto &p : m_pending) {
                if (p->kind != Pending::Kind::Open || p->request != event->reply_userdata || p->settled)
                    continue;
                if (event->error < 0) {
                    settle(p, playbackFailure(event->error, m_path));
                    break;
                }
                if (reply->result.format == MPV_FORMAT_NODE_MAP) {
                    const mpv_node_list *map = reply->result.u.list;
                    for (int i = 0; i < map->num; ++i) {
                        if (qstrcmp(map->keys[i], "playlist_entry_id") == 0 && map->values[i].format == MPV_FORMAT_INT64)
                            p->entry = map->values[i].u.int64;
                    }
                }
                if (isOpened(*p))
                    settle(p, {});
                break;
            }
            break;
        }
        case MPV_EVENT_SET_PROPERTY_REPLY:
            for (const auto &p : m_pending) {
                if (p->kind == Pending::Kind::Property && p->request == event->reply_userdata && !p->settled) {
                    settle(p, event->error < 0 ? playbackFailure(event->error) : QString());
                    break;
                }
            }
            break;
        case MPV_EVENT_START_FILE:
            m_currentEntry = static_cast<mpv_event_start_file *>(event->data)->playlist_entry_id;
            m_restarted = false;
            setPlayingState(false, m_paused);
            break;
        case MPV_EVENT_FILE_LOADED: {
            setPlayingState(true, m_paused);
            emit fileLoaded();
            if (!self)
                return;
            settleOpened();
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            // The first frame after the load (or after a seek) is ready.
            if (!m_fileLoaded || std::exchange(m_restarted, true))
                break;
            settleOpened();
            break;
        case MPV_EVENT_END_FILE: {
            const auto *end = static_cast<mpv_event_end_file *>(event->data);
            if (end->playlist_entry_id == m_currentEntry)
                setPlayingState(false, m_paused);
            bool waited = false;
            for (const auto &p : m_pending)
                waited = waited || (p->kind == Pending::Kind::Open && !p->settled && p->entry == end->playlist_entry_id);
            if (end->reason == MPV_END_FILE_REASON_ERROR && !waited && end->playlist_entry_id == m_currentEntry) {
                // The file that played stopped on an error.
                emit playbackFailed(playbackFailure(end->error, m_path));
                break;
            }
            const QString failure = end->reason == MPV_END_FILE_REASON_ERROR
                ? playbackFailure(end->error, m_path)
                : QStringLiteral("Ouverture remplacée par une autre vidéo");
            const auto pending = m_pending;
            for (const auto &p : pending) {
                if (p->kind == Pending::Kind::Open && !p->settled && p->entry == end->playlist_entry_id)
                    settle(p, failure);
            }
            break;
        }
        default:
            break;
        }
        // A signal's receiver may have destroyed this player.
        if (!self)
            return;
    }
}

void MpvPlayer::setPlayingState(bool fileLoaded, bool paused)
{
    const bool wasPlaying = isPlaying();
    m_fileLoaded = fileLoaded;
    m_paused = paused;
    const bool playing = isPlaying();
    if (playing == wasPlaying)
        return;
    m_wakeLock->setActive(playing);
    emit playingChanged(playing);
}

void MpvPlayer::settle(std::shared_ptr<Pending> pending, const QString &failure)
{
    if (pending->settled)
        return;
    pending->settled = true;
    pending->failure = failure;
    m_pending.remove(pending);
    if (!pending->waiter)
        return;
    // Resumed from the event loop: whoever settles (a destructor included)
    // finishes first.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [pending] { pending->waiter.resume(); }, Qt::QueuedConnection);
}

bool MpvPlayer::isOpened(const Pending &open) const
{
    return open.entry >= 0 && open.entry == m_currentEntry && m_fileLoaded && (!open.untilFirstFrame || m_restarted);
}

void MpvPlayer::settleOpened()
{
    const auto pending = m_pending;
    for (const auto &p : pending) {
        if (p->kind == Pending::Kind::Open && !p->settled && isOpened(*p))
            settle(p, {});
    }
}

void MpvPlayer::settleOpens(const QString &failure, qint64 exceptEntry)
{
    const auto pending = m_pending;
    for (const auto &p : pending) {
        if (p->kind == Pending::Kind::Open && (exceptEntry < 0 || p->entry != exceptEntry))
            settle(p, failure);
    }
}

// --- render context ---------------------------------------------------------------------

bool MpvPlayer::attachSurface(VideoSurface *surface, mpv_render_param *apiParams, QString *refusal)
{
    if (!m_handle || !m_videoSurface)
        return false;
    if (m_render && m_renderSurface == surface)
        return true;
    if (m_render) {
        // One render context per player: the surface that held it lets it go
        // (with its own GL context current), then this one takes over.
        if (VideoSurface *previous = m_renderSurface)
            previous->releaseRenderContext();
        else
            freeRenderContext();
        surface->resumeCurrent();
    }

    if (const int error = MpvEngine::api().render_context_create(&m_render, m_handle, apiParams); error < 0) {
        m_render = nullptr;
        if (refusal)
            *refusal = QString::fromUtf8(MpvEngine::api().error_string(error));
        return false;
    }
    MpvEngine::api().render_context_set_update_callback(
        m_render, [](void *player) { static_cast<MpvPlayer *>(player)->scheduleFrame(); }, this);
    m_renderSurface = surface;

    // Freeing the former context deselected the video track: select it again.
    if (!m_savedVid.isEmpty()) {
        const QByteArray vid = m_savedVid.toUtf8();
        const char *value = vid.constData();
        MpvEngine::api().set_property_async(m_handle, 0, "vid", MPV_FORMAT_STRING, &value);
        m_savedVid.clear();
    }

    const auto pending = m_pending;
    for (const auto &p : pending) {
        if (p->kind == Pending::Kind::RenderContext)
            settle(p, {});
    }
    emit renderContextChanged(true);
    return true;
}

VideoSurface *MpvPlayer::renderSurface() const
{
    return m_renderSurface;
}

void MpvPlayer::detachSurface(VideoSurface *surface)
{
    if (m_render && m_renderSurface == surface)
        freeRenderContext();
}

void MpvPlayer::freeRenderContext()
{
    if (!m_render)
        return;
    if (m_handle) {
        if (char *vid = MpvEngine::api().get_property_string(m_handle, "vid")) {
            const QString value = QString::fromUtf8(vid);
            MpvEngine::api().free(vid);
            bool numeric = false;
            value.toInt(&numeric);
            if (numeric)
                m_savedVid = value;
        }
    }
    MpvEngine::api().render_context_free(m_render);
    m_render = nullptr;
    m_renderSurface = nullptr;
    emit renderContextChanged(false);
}
