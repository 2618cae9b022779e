// The panel's inputs and loading: the subject to show, its video found or
// downloaded, its playback copy made and opened, and what a failure shows
// (no such subject, no connection, any other error).

#include "widgets/video_player_section.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "player/mpv_player.h"
#include "player/playback_copy.h"
#include "services/secure_media_cache.h"
#include "services/video_service.h"

#include <QPointer>

namespace {

// The failure counts as a lost connection: the HTTP client could not reach
// the server at all, or its words say so.
bool isNetworkFailure(std::exception_ptr failure)
{
    const auto hasWords = [](const QString &text) {
        for (const char *words : {"SocketException", "Connection refused", "Network is unreachable", "Failed host lookup"}) {
            if (text.contains(QLatin1String(words)))
                return true;
        }
        return false;
    };
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError &e) {
        return e.isConnectivityFailure() || hasWords(e.text());
    } catch (const std::exception &e) {
        return hasWords(errorText(e));
    } catch (...) {
        return false;
    }
}

} // namespace

void VideoPlayerSection::setSubject(const QString &language, int subjectNumber, bool isSpecial)
{
    if (m_isFullscreen)
        return;
    const bool changed = !m_hasSubject || language != m_language || subjectNumber != m_subjectNumber
        || isSpecial != m_isSpecial;
    m_language = language;
    m_subjectNumber = subjectNumber;
    m_isSpecial = isSpecial;
    m_hasSubject = true;
    if (changed) {
        stopTracking();
        startLoad(false, false);
    }
    else
        updateView();
}

void VideoPlayerSection::startLoad(bool forceRefresh, bool smartRefresh)
{
    // loadVideo never throws; the task runs on by itself.
    loadVideo(forceRefresh, smartRefresh);
}

QCoro::Task<void> VideoPlayerSection::loadVideo(bool forceRefresh, bool smartRefresh)
{
    if (m_isFullscreen || !m_hasSubject || !_player)
        co_return;
    QPointer<VideoPlayerSection> self(this);
    const quint64 generation = ++m_loadGeneration;
    // A later load took over, or the panel is gone: stop without a trace.
    const auto superseded = [&] { return !self || generation != m_loadGeneration; };
    QPointer<MpvPlayer> player = _player;

    const QString language = m_language;
    const int number = m_subjectNumber;
    const bool special = m_isSpecial;

    try {
        if (player->isPlaying())
            co_await player->setPausedAndWait(true);
    } catch (...) {
    }
    if (superseded())
        co_return;

    stopTracking();
    _isLoading = true;
    _errorMessage.reset();
    _videoNotFound = false;
    _isNetworkError = false;
    hideResumeChoice();
    updateView();

    std::exception_ptr failure;
    std::optional<QString> copiedFrom; // the stored file whose copy failed
    try {
        std::function<void(double)> noProgress; // named: no braced temporary inside co_await
        const std::optional<QString> encrypted = co_await m_services.videos.getVideoPath(
            language, number, special, forceRefresh, smartRefresh, std::move(noProgress));
        if (superseded())
            co_return;
        if (!encrypted) {
            _isLoading = false;
            _videoNotFound = true;
            updateView();
            co_return;
        }

        copiedFrom = encrypted;
        const bool freshCopy = forceRefresh || std::exchange(m_freshCopy, false);
        const QString copy =
            co_await m_copier->prepare(m_services.cache, *encrypted, language, special, number, freshCopy);
        copiedFrom.reset();
        if (superseded())
            co_return;

        co_await player->open(copy, MpvPlayer::Start::PausedOnFirstFrame);
        // The engine holds this copy now and has let the one before go: that
        // one is kept for a quick return or removed (the copier decides).
        if (self)
            m_copier->setInUse(copy);
        if (superseded())
            co_return;

        _isLoading = false;
        offerResume();
        updateView();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // A load that was taken over (or whose panel is gone) reports nothing.
    if (superseded())
        co_return;
    // A stored lesson that does not decrypt (damaged, or written with other
    // keys) is forgotten, so that "Réessayer" / "Actualiser" download it again.
    if (copiedFrom) {
        const StoredFileCheck check = co_await m_services.cache.checkStoredFile(*copiedFrom);
        if (superseded())
            co_return;
        if (check.damaged())
            m_services.videos.forgetDamagedVideo(language, number, special);
    }
    const QString text = currentExceptionText(failure);
    logWarning(QStringLiteral("Erreur de chargement du sujet : ") + text);
    const bool network = isNetworkFailure(failure);
    _isLoading = false;
    _isNetworkError = network;
    if (network)
        _errorMessage.reset();
    else
        _errorMessage = QStringLiteral("Impossible de charger le sujet %1 en %2.\n\nErreur: %3").arg(number).arg(language, text);
    updateView();
}
