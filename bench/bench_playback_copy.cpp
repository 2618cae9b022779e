// The playback copy of a large encrypted video: decrypted into the temporary
// directory on the background worker, against cp of the same encrypted file in
// the same run; then the reuse of a valid copy, which must decrypt nothing.
//
//   build/bin/bench_playback_copy [MiB]     # default 512

#include "services/app_context.h"
#include "bench_support.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "player/playback_copy.h"
#include "services/media_cipher.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The same pseudo-random media for the writing and the checking.
void fillSlice(QByteArray &slice, qint64 index)
{
    QRandomGenerator generator(quint32(index * 2654435761u + 7));
    generator.fillRange(reinterpret_cast<quint32 *>(slice.data()), slice.size() / 4);
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const qint64 plainSize = sizeMiB * MiB - 5; // not a multiple of 16: real padding

    testing::TempProfile profile;
    AppContext context(profile.settings(), std::make_unique<MemoryPreferencesStore>(), std::make_unique<MemorySecureStore>());
    if (!testing::runTask(context.mediaCache().init()).ok()) {
        std::printf("cache init failed\n");
        return 1;
    }
    qInstallMessageHandler(quiet);

    // The encrypted video, as the store writes it.
    const QString encPath = profile.dataDir() + QStringLiteral("/lesson.mp4.enc");
    {
        QFile out(encPath);
        out.open(QIODevice::WriteOnly);
        auto stream = context.mediaCache().cipher().forFile(QFileInfo(encPath).fileName()).encryptor();
        QByteArray slice(MiB, Qt::Uninitialized), encrypted;
        for (qint64 done = 0, index = 0; done < plainSize; ++index) {
            fillSlice(slice, index);
            const qint64 n = std::min<qint64>(MiB, plainSize - done);
            encrypted.resize(0);
            stream->update(slice.constData(), n, encrypted);
            out.write(encrypted);
            done += n;
        }
        out.write(stream->finish());
    }
    const qint64 encSize = QFileInfo(encPath).size();
    std::printf("encrypted video: %lld bytes (%lld MiB)\n", encSize, sizeMiB);

    const QString tempDir = context.dirs().tempDir();
    const QString copyPath = PlaybackCopier(tempDir).copyPath(PlaybackCopier::subjectTag(QStringLiteral("FRANÇAIS"), true, 1));
    const QString cpPath = tempDir + QStringLiteral("/cp_reference.enc");
    // Both start from a file in the page cache.
    bench::timeCommandMs(QStringLiteral("cat"), {encPath});

    const qint64 rssBefore = bench::peakResidentKiB();
    QList<double> ours, oursDurable, cp, durableCp;
    // Each copy starts with nothing left to write back, so that neither pays
    // for the other's dirty pages.
    const auto settle = [] { bench::timeCommandMs(QStringLiteral("sync"), {}); };
    // Round 0 warms up and is not counted: on this virtual machine the first
    // large copy of a process pays for first-touched memory (printed anyway).
    for (int round = 0; round <= 7; ++round) {
        QFile::remove(cpPath);
        settle();
        const double cpMs = bench::timeCommandMs(QStringLiteral("cp"), {encPath, cpPath});
        // cp's copy made as durable as ours: its own sync, timed apart.
        const double cpSyncMs = bench::timeCommandMs(QStringLiteral("sync"), {cpPath});
        QFile::remove(cpPath);

        QFile::remove(copyPath);
        QFile::remove(PlaybackCopier::markerPath(copyPath));
        PlaybackCopier copier(tempDir);
        settle();
        QElapsedTimer timer;
        timer.start();
        const auto outcome =
            testing::runTask(copier.prepare(context.mediaCache(), encPath, QStringLiteral("FRANÇAIS"), true, 1), 600000);
        const double copyMs = timer.nsecsElapsed() / 1e6;
        // Then on the disk, with its marker: what a later run may reuse.
        PlaybackCopier::waitForMarkers();
        const double durableMs = timer.nsecsElapsed() / 1e6;
        if (!outcome.ok() || copier.redecryptCount() != 1 || !PlaybackCopier::isCopyValid(copyPath, encPath)) {
            std::printf("copy failed: %s\n", qPrintable(outcome.errorText));
            return 1;
        }
        std::printf("round %d%s: playback copy %.0f ms (marked %.0f ms), cp %.0f ms then sync of its copy %.0f ms\n", round,
                    round == 0 ? " (warm-up, not counted)" : "", copyMs, durableMs, cpMs, cpSyncMs);
        if (round == 0)
            continue;
        ours << copyMs;
        oursDurable << durableMs;
        cp << cpMs;
        durableCp << cpMs + cpSyncMs;
    }
    const qint64 rssGrowthMiB = (bench::peakResidentKiB() - rssBefore) / 1024;

    // The copy holds exactly the media bytes.
    {
        QFile copy(copyPath);
        copy.open(QIODevice::ReadOnly);
        bool same = copy.size() == plainSize;
        QByteArray slice(MiB, Qt::Uninitialized);
        for (qint64 index = 0; same && !copy.atEnd(); ++index) {
            fillSlice(slice, index);
            const QByteArray read = copy.read(MiB);
            same = read == slice.left(read.size());
        }
        std::printf("copy matches the media: %s\n", same ? "yes" : "NO");
        if (!same)
            return 1;
    }

    // Reusing the valid copy: the marker test, no worker.
    QList<double> reuse;
    PlaybackCopier copier(tempDir);
    for (int round = 0; round < 20; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto outcome =
            testing::runTask(copier.prepare(context.mediaCache(), encPath, QStringLiteral("FRANÇAIS"), true, 1));
        reuse << timer.nsecsElapsed() / 1e6;
        if (!outcome.ok())
            return 1;
    }
    std::printf("reuse: %d decryptions in %lld loads, median %.3f ms\n", copier.redecryptCount(), qint64(reuse.size()),
                bench::median(reuse));
    std::printf("peak memory growth during the copies: %lld MiB\n", rssGrowthMiB);

    const bench::Spread oursSpread = bench::spread(ours), cpSpread = bench::spread(cp);
    const double oursMs = oursSpread.median, cpMs = cpSpread.median;
    bench::figure("playback_copy", oursSpread, "ms", cpSpread, "<=1.10xcp", oursMs <= 1.10 * cpMs);
    // Like for like: the copy on the disk with its marker, against cp's copy
    // synced.
    const bench::Spread oursDurableSpread = bench::spread(oursDurable), durableSpread = bench::spread(durableCp);
    bench::figure("playback_copy_marked_vs_durable_cp", oursDurableSpread, "ms", durableSpread, "<=1.10x_cp+sync",
                  oursDurableSpread.median <= 1.10 * durableSpread.median);
    bench::figure("playback_copy_reuse", bench::median(reuse), "ms", oursMs, bench::median(reuse) / oursMs, "no_decryption",
                  copier.redecryptCount() == 0);
    bench::figure("playback_copy_memory_growth", double(rssGrowthMiB), "MiB", double(sizeMiB), double(rssGrowthMiB) / sizeMiB,
                  "<=16MiB", rssGrowthMiB <= 16);
    return 0;
}
