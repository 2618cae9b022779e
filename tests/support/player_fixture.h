#pragma once

// What the player tests share: lesson clips made with ffmpeg and served by the
// fake content server, a signed-in context over a fresh profile, and the
// window that shows a player section.
//
//     QVERIFY2(player.serveClip(QStringLiteral("court.mp4"), 5), "ffmpeg …");   // initTestCase()
//     player.server.start();
//     testing::PlayerFixture::playOnSurfaceWithoutSound();
//     QVERIFY(player.startContext());                                        // init()
//     section = player.showSection(QSize(1100, 700));
//     player.reset();                                                        // cleanup()

#include "fake_server.h"
#include "test_support.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class AppContext;
class VideoPlayerSection;
class VireloApp;

namespace testing {

class PlayerFixture {
public:
    PlayerFixture();
    ~PlayerFixture();
    PlayerFixture(const PlayerFixture &) = delete;
    PlayerFixture &operator=(const PlayerFixture &) = delete;

    // Where the clips are made.
    QTemporaryDir media;
    fake::FakeContentServer server;
    std::unique_ptr<TempProfile> profile;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<VireloApp> window;

    // Makes a clip named `name` in `media` (see makeClip) and serves it at
    // videos/<name>; false when ffmpeg could not make it.
    bool serveClip(const QString &name, int seconds, QSize size = QSize(640, 360), bool withSound = true);
    // Players made from now on draw on a video surface and play their sound
    // nowhere (the engine's null output).
    static void playOnSurfaceWithoutSound();

    enum class Preferences { InMemory, InProfileFile };
    // A fresh profile and a context over it against the server, with the
    // keychain in memory: the media cache ready and the server's account
    // signed in. False when either step failed.
    bool startContext(Preferences preferences = Preferences::InMemory);
    // The window (no signed-in screens) at `size`, shown; false when it was
    // never exposed.
    bool showWindow(QSize size);
    // A player section (its full-screen page wired) as the window's screen,
    // the window at `size`, shown and active; null when it was not.
    VideoPlayerSection *showSection(QSize size);
    // The window, the context and the profile go, in that order.
    void reset();
};

} // namespace testing
