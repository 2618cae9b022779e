/*
 * Builds what a player test runs on, in steps that depend on each other: clips are made and handed
 * to the server, a context is built over a new profile and signed in, then a window is shown over
 * that context. The server's address is read when the context is made, and both window methods
 * dereference the context, so startContext() comes before them. Clips and server stay through
 * reset(), so one set can serve several contexts.
 */
#include "player_fixture.h"

#include "context_setup.h"

#include "services/app_context.h"
#include "app/navigator.h"
#include "app/virelo_app.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "player/mpv_player.h"
#include "screens/widget_wiring.h"
#include "services/secure_media_cache.h"
#include "widgets/video_player_section.h"

#include <QTest>

namespace testing {

PlayerFixture::PlayerFixture() = default;

PlayerFixture::~PlayerFixture()
{
    reset();
}

bool PlayerFixture::serveClip(const QString &name, int seconds, QSize size, bool withSound)
{
    if (!media.isValid())
        return false;
    const QByteArray clip = makeClip(media.filePath(name), seconds, size, withSound);
    if (clip.isEmpty())
        return false;
    server.setStaticFile(QStringLiteral("videos/") + name, clip, "video/mp4");
    return true;
}

void PlayerFixture::playOnSurfaceWithoutSound()
{
    MpvPlayer::setDefaultOptions({.videoSurface = true, .audioOutput = QStringLiteral("null")});
}

bool PlayerFixture::startContext(Preferences preferences)
{
    // Call reset() before starting again: this assignment destroys a former profile, and its
    // folder, before the former context is replaced.
    profile = std::make_unique<TempProfile>();
    if (preferences == Preferences::InProfileFile)
        context = std::make_unique<AppContext>(profile->settings(server.baseUrl()),
                                               std::make_unique<JsonPreferencesStore>(profile->dataDir() + QStringLiteral("/prefs.json")),
                                               std::make_unique<MemorySecureStore>());
    else
        context = memoryContext(profile->settings(server.baseUrl()));
    // The order counts: sign-in is tried only once the media cache is ready, as && stops at the
    // first failure.
    return runTask(context->mediaCache().init()).ok() && signIn(*context);
}

bool PlayerFixture::showWindow(QSize size)
{
    window = std::make_unique<VireloApp>(*context, false);
    window->resize(size);
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
}

VideoPlayerSection *PlayerFixture::showSection(QSize size)
{
    window = std::make_unique<VireloApp>(*context, false);
    window->resize(size);
    auto *section = new VideoPlayerSection(videoPlayerServices(*context));
    // As the home screen does: its full-screen pages go above it.
    QObject::connect(section, &VideoPlayerSection::fullscreenRequested, &window->navigator(), &Navigator::openPage);
    window->replace(section);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        return nullptr;
    return section;
}

void PlayerFixture::reset()
{
    // Users go before what they use: the window was built on a reference to the context, and the
    // context's data directory is the profile's temporary folder.
    window.reset();
    context.reset();
    profile.reset();
}

} // namespace testing
