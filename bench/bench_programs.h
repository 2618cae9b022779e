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
#include <QFile>
#include <QList>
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
// by a fake content server as special subject 1 in French; with
// `largeLessonMiB`, also a lesson of about that size as special subject 2.
struct LessonServer {
    QTemporaryDir media;
    QString clipPath = media.filePath(QStringLiteral("lecon.mp4"));
    QString largePath = media.filePath(QStringLiteral("grande_lecon.mp4"));
    fake::FakeContentServer server;

    // False (with a line printed) when ffmpeg could not make the clips.
    bool start(int largeLessonMiB = 0)
    {
        const QByteArray clip = testing::makeClip(clipPath, 20, QSize(1280, 720));
        if (clip.isEmpty()) {
            std::printf("ffmpeg failed\n");
            return false;
        }
        server.setStaticFile(QStringLiteral("videos/lecon.mp4"), clip, "video/mp4");
        QList<fake::Subject> subjects{fake::Subject{1, QStringLiteral("videos/lecon.mp4")}};
        if (largeLessonMiB > 0) {
            const QByteArray large = makeLargeLesson(largeLessonMiB);
            if (large.isEmpty()) {
                std::printf("ffmpeg failed (large lesson)\n");
                return false;
            }
            std::printf("large lesson: %.1f MiB\n", large.size() / 1048576.0);
            server.setStaticFile(QStringLiteral("videos/grande_lecon.mp4"), large, "video/mp4");
            subjects << fake::Subject{2, QStringLiteral("videos/grande_lecon.mp4")};
        }
        server.setSpecialSubjects(QStringLiteral("francais"), subjects);
        server.start();
        return true;
    }

    // 1280×720 at 25 frames per second, 20 Mbit/s (noise keeps the encoder
    // at its rate): about `mib` MiB, as long as a real lesson of that size
    // at a high rate.
    QByteArray makeLargeLesson(int mib)
    {
        const int seconds = int(mib * 8.0 * 1.048576 / 20.0 + 0.5);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc2=duration=%1:size=1280x720:rate=25,noise=alls=30:allf=t").arg(seconds),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                      QStringLiteral("-b:v"), QStringLiteral("20M"), QStringLiteral("-maxrate"), QStringLiteral("20M"),
                      QStringLiteral("-bufsize"), QStringLiteral("20M"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                      QStringLiteral("-movflags"), QStringLiteral("+faststart"), largePath});
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
            return {};
        QFile file(largePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace bench
