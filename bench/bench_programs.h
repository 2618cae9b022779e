#pragma once

// What the benchmarks that start programs and watch their windows share: a
// virtual display when there is none, the mpv player's first frame (the
// reference for ours), another process's memory, and the one-lesson server
// they play from.

#include "bench_support.h"
#include "fake_server.h"
#include "test_support.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace bench {

// Without a display (or with `force`, e.g. when Qt was asked to draw
// offscreen), starts this benchmark again under xvfb-run and does not return;
// returns false only when xvfb-run cannot be started. Returns true at once
// when a display is there, or when this is already the run under xvfb-run.
inline bool ensureDisplay(int argc, char **argv, bool force = false)
{
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if ((!noDisplay && !force) || qEnvironmentVariableIsSet("VIRELO_BENCH_DISPLAY"))
        return true;
    qputenv("VIRELO_BENCH_DISPLAY", "xvfb");
    qunsetenv("QT_QPA_PLATFORM");
    std::vector<char *> args{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"), const_cast<char *>("-s"),
                             const_cast<char *>("-screen 0 1920x1080x24")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::printf("xvfb-run is needed to run this benchmark without a display\n");
    return false;
}

// mpv, paused, from its start until it reports its first frame on screen; -1
// on failure or after `timeoutMs` without output.
inline double mpvFirstFrameMs(const QString &file, int timeoutMs = 20000)
{
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    mpv.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--pause"), QStringLiteral("--vo=gpu"),
                                      QStringLiteral("--gpu-context=x11egl"), QStringLiteral("--gpu-sw"),
                                      QStringLiteral("--hwdec=no"), QStringLiteral("--ao=null"), QStringLiteral("--osc=no"),
                                      QStringLiteral("--geometry=1100x620"), QStringLiteral("-v"), file});
    QByteArray output;
    double shown = -1;
    while (shown < 0 && mpv.waitForReadyRead(timeoutMs)) {
        output += mpv.readAll();
        if (output.contains("first video frame after restart shown"))
            shown = timer.nsecsElapsed() / 1e6;
    }
    mpv.kill();
    mpv.waitForFinished(5000);
    return shown;
}

// Resident memory of process `pid` now, in KiB (Linux); -1 when unknown.
inline qint64 residentKiBOf(qint64 pid)
{
    return statusKiB(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
}

// A 20-second 1280×720 lesson (a plain clip in a temporary folder), served
// by a fake content server as special subject 1 in French.
struct LessonServer {
    QTemporaryDir media;
    QString clipPath = media.filePath(QStringLiteral("lecon.mp4"));
    fake::FakeContentServer server;

    // False (with a line printed) when ffmpeg could not make the clip.
    bool start()
    {
        const QByteArray clip = testing::makeClip(clipPath, 20, QSize(1280, 720));
        if (clip.isEmpty()) {
            std::printf("ffmpeg failed\n");
            return false;
        }
        server.setStaticFile(QStringLiteral("videos/lecon.mp4"), clip, "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), {fake::Subject{1, QStringLiteral("videos/lecon.mp4")}});
        server.start();
        return true;
    }
};

} // namespace bench
