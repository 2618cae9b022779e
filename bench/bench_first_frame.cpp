// Time from loadVideo to the paused first frame, for a subject whose playback
// copy is reused, against the mpv player opening the same plain file paused to
// its first frame, in the same run. Then, for a lesson of realistic size, the
// same time when its copy must be made again (it was removed when the player
// left it), against the same lesson whose copy is reused. Needs the mpv player
// and a display (it starts itself under xvfb-run when there is none).
//
//   build/bin/bench_first_frame [rounds] [MiB]   # default 7 rounds, a 100 MiB lesson

#include "services/app_context.h"
#include "bench_programs.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "player/mpv_player.h"
#include "player/playback_copy.h"
#include "player/video_surface.h"
#include "services/secure_media_cache.h"
#include "test_support.h"
#include "screens/widget_wiring.h"
#include "widgets/video_player_section.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Processor time of this process (all its threads) so far.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    // The surface needs a real display: without one (scripts/bench runs
    // offscreen), start again under a virtual one.
    if (!bench::ensureDisplay(argc, argv, qgetenv("QT_QPA_PLATFORM") == "offscreen"))
        return 1;

    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;
    const int largeMiB = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 100;

    bench::LessonServer lesson;
    if (!lesson.start(largeMiB))
        return 1;
    fake::FakeContentServer &server = lesson.server;

    testing::TempProfile profile;
    AppContext context(profile.settings(server.baseUrl()), std::make_unique<MemoryPreferencesStore>(),
                       std::make_unique<MemorySecureStore>());
    if (!testing::runTask(context.mediaCache().init()).ok()
        || !testing::runTask(context.secureStore().write(QStringLiteral("auth_token"),
                                                         fake::FakeContentServer::defaultAccount().token))
                .ok()) {
        std::printf("profile set-up failed\n");
        return 1;
    }
    qInstallMessageHandler(quiet);
    MpvPlayer::setDefaultOptions({.videoSurface = true, .audioOutput = QStringLiteral("null")});

    QWidget window;
    window.resize(1100, 660);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new VideoPlayerSection(videoPlayerServices(context));
    layout->addWidget(section);
    window.show();

    // The first load downloads and decrypts; the measured ones reuse the copy.
    section->setSubject(QStringLiteral("FRANÇAIS"), 1, true);
    if (!testing::spinUntil([&] { return !section->isLoading(); }, 60000) || section->currentView() != QStringLiteral("playerView")) {
        std::printf("first load failed\n");
        return 1;
    }
    const QString copy = section->player()->currentPath();

    // Ours: from the call to the load's end (paused) with a frame drawn; -1
    // when the load failed. `drawnAt`: when the first frame was drawn.
    const auto firstFrameMs = [&](double *drawnAt = nullptr) -> double {
        std::optional<double> frameAt;
        bool loadedFile = false;
        QElapsedTimer timer;
        const auto fileConnection = QObject::connect(section->player(), &MpvPlayer::fileLoaded, [&] { loadedFile = true; });
        const auto connection = QObject::connect(section->surface(), &VideoSurface::frameShown, [&] {
            if (!frameAt && loadedFile)
                frameAt = timer.nsecsElapsed() / 1e6;
        });
        timer.start();
        const auto loaded = testing::runTask(section->loadVideo(), 120000);
        const double doneAt = timer.nsecsElapsed() / 1e6;
        testing::spinUntil([&] { return frameAt.has_value(); }, 5000);
        QObject::disconnect(connection);
        QObject::disconnect(fileConnection);
        if (!loaded.ok() || !frameAt || section->player()->isPlaying())
            return -1;
        if (drawnAt)
            *drawnAt = *frameAt;
        return std::max(doneAt, *frameAt);
    };

    QList<double> ours, reference;
    for (int round = 0; round < rounds; ++round) {
        double drawnAt = 0;
        const double oursMs = firstFrameMs(&drawnAt);
        if (oursMs < 0 || section->redecryptCount() != 1) {
            std::printf("measured load failed\n");
            return 1;
        }

        const double mpvMs = bench::mpvFirstFrameMs(copy, 10000);
        if (mpvMs < 0) {
            std::printf("mpv did not report its first frame\n");
            return 1;
        }
        std::printf("round %d: loadVideo to the paused first frame %.0f ms (first frame drawn at %.0f ms), mpv %.0f ms\n",
                    round + 1, oursMs, drawnAt, mpvMs);
        ours << oursMs;
        reference << mpvMs;
    }

    const bench::Spread oursSpread = bench::spread(ours), mpvSpread = bench::spread(reference);
    bench::figure("first_frame_reused_copy", oursSpread, "ms", mpvSpread, "<=mpv+300ms",
                  oursSpread.median <= mpvSpread.median + 300);

    // Playback: frames shown per second of play, in the window and full
    // screen, against the clip's 25 frames per second.
    const char *rendering =
        section->surface()->rendering() == VideoSurface::Rendering::Software ? "software" : "OpenGL";
    for (const QSize size : {QSize(1100, 660), QSize(1920, 1080)}) {
        window.resize(size);
        section->player()->seek(0);
        section->player()->play();
        testing::spinUntil([&] { return section->player()->position() > 1.0; }, 10000); // settled
        const quint64 from = section->surface()->framesDrawn();
        const double start = section->player()->position();
        const double cpuFrom = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        testing::spinUntil([] { return false; }, 8000);
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double cpu = (processCpuSeconds() - cpuFrom) / seconds;
        const double shown = (section->surface()->framesDrawn() - from) / seconds;
        const double played = (section->player()->position() - start) / seconds;
        section->player()->pause();
        std::printf("playback %dx%d (%s): %.1f frames shown per second, %.2f s of video per second, "
                    "processor %.0f %% of one core\n",
                    size.width(), size.height(), rendering, shown, played, cpu * 100);
        bench::figure(size.width() > 1100 ? "playback_fps_1080p" : "playback_fps_window", shown, "fps", 25, shown / 25,
                      ">=0.95x_clip_rate", shown >= 0.95 * 25);
    }

    // The large lesson: downloaded and decrypted once, then loaded in turns
    // with its copy removed (as when the player left it beyond the copies it
    // keeps) and with its copy kept.
    section->setSubject(QStringLiteral("FRANÇAIS"), 2, true);
    if (!testing::spinUntil([&] { return !section->isLoading(); }, 120000)
        || section->currentView() != QStringLiteral("playerView")) {
        std::printf("large lesson: first load failed\n");
        return 1;
    }
    const QString largeCopy = section->player()->currentPath();
    std::printf("large lesson copy: %.1f MiB\n", QFileInfo(largeCopy).size() / 1048576.0);
    QList<double> remade, kept;
    const int decryptionsBefore = section->redecryptCount();
    // Round 0 warms up and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        PlaybackCopier::waitForMarkers();
        QFile::remove(PlaybackCopier::markerPath(largeCopy));
        QFile::remove(largeCopy);
        const double remadeMs = firstFrameMs();
        const double keptMs = firstFrameMs();
        if (remadeMs < 0 || keptMs < 0) {
            std::printf("large lesson: measured load failed\n");
            return 1;
        }
        std::printf("round %d%s: %d MiB lesson, copy made again %.0f ms, copy kept %.0f ms\n", round,
                    round == 0 ? " (warm-up, not counted)" : "", largeMiB, remadeMs, keptMs);
        if (round == 0)
            continue;
        remade << remadeMs;
        kept << keptMs;
    }
    const int decryptions = section->redecryptCount() - decryptionsBefore;
    std::printf("large lesson: %d decryptions in %d rounds (one per copy made again)\n", decryptions, rounds + 1);
    const bench::Spread remadeSpread = bench::spread(remade), keptSpread = bench::spread(kept);
    // Making the copy again reads and writes the whole lesson: it may cost
    // what cp of the lesson costs, not seconds.
    bench::figure("first_frame_copy_made_again", remadeSpread, "ms", keptSpread, "<=kept+500ms_one_decryption_each",
                  remadeSpread.median <= keptSpread.median + 500 && decryptions == rounds + 1);
    return 0;
}
