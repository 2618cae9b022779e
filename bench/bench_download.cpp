// getSecureFile of a large file from a loopback nginx, against `curl -o` of
// the same file from the same server, with the program's peak memory.
//
//   build/bin/bench_download [MiB]   (default 512)
//
// Runs inside a private D-Bus session with a keyring (scripts/bench does it).

#include "services/app_context.h"
#include "bench_support.h"
#include "nginx_server.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <openssl/rand.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;

    testing::NginxServer nginx;
    if (!nginx.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(nginx.error()));
        return 1;
    }
    {
        // Written piece by piece: this process never holds the file.
        QFile file(nginx.root() + QStringLiteral("/lecon.mp4"));
        file.open(QIODevice::WriteOnly);
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            RAND_bytes(reinterpret_cast<unsigned char *>(piece.data()), piece.size());
            file.write(piece);
        }
    }
    const QString url = nginx.url(QStringLiteral("lecon.mp4"));

    testing::TempProfile profile;
    AppContext context(profile.settings());
    auto init = testing::runTask(context.mediaCache().init());
    if (!init.ok()) {
        std::fprintf(stderr, "init: %s\n", qPrintable(init.errorText));
        return 1;
    }

    // Both write a new 512 MiB file each round and remove it afterwards, so
    // that neither lands on memory the other has already made ready; the
    // first round warms the server's page cache and is not counted.
    QTemporaryDir curlDir;
    const QString curlOut = curlDir.filePath(QStringLiteral("lecon.mp4"));
    const SecureFetchOptions options{.cacheKey = QStringLiteral("special_FRANÇAIS_1")};
    const qint64 idleKiB = bench::residentKiB();
    constexpr int rounds = 9;
    QList<double> ours, curls, durableCurls;
    for (int round = 0; round <= rounds; ++round) {
        const double curlMs = bench::timeCommandMs(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), curlOut, url});
        // curl's file made as durable as ours: its own sync, timed apart.
        const double syncMs = bench::timeCommandMs(QStringLiteral("sync"), {curlOut});
        QFile::remove(curlOut);
        QElapsedTimer timer;
        timer.start();
        auto outcome = testing::runTask(context.mediaCache().getSecureFile(url, options), 600000);
        const double oursMs = timer.nsecsElapsed() / 1e6;
        if (!outcome.ok() || curlMs < 0) {
            std::fprintf(stderr, "getSecureFile: %s\n", outcome.ok() ? "curl a échoué" : qPrintable(outcome.errorText));
            return 1;
        }
        QFile::remove(*outcome.value);
        std::printf("tour %d : getSecureFile %.0f ms ; curl -o %.0f ms, puis sync du fichier %.0f ms\n", round, oursMs, curlMs,
                    syncMs);
        if (round > 0) {
            ours.append(oursMs);
            curls.append(curlMs);
            durableCurls.append(curlMs + syncMs);
        }
    }
    const qint64 peakKiB = bench::peakResidentKiB();
    const bench::Spread oursSpread = bench::spread(ours), curlSpread = bench::spread(curls);
    const double oursMs = oursSpread.median;
    const double curlMs = curlSpread.median;

    std::printf("getSecureFile %lld Mio : médiane %.0f ms ; curl -o : médiane %.0f ms ; mémoire au repos %lld Kio, pic %lld Kio (+%lld Kio)\n",
                mib, oursMs, curlMs, idleKiB, peakKiB, peakKiB - idleKiB);
    // Reported: curl -o leaves its file in memory, to be written back later.
    bench::figure("download_time", oursSpread, "ms", curlSpread, "report", true);
    // The goal, like for like: the program's file is on the disk when it is
    // renamed, curl's once synced.
    const bench::Spread durableSpread = bench::spread(durableCurls);
    bench::figure("download_time_vs_durable_curl", oursSpread, "ms", durableSpread, "<=1.10x_curl+sync",
                  oursMs <= 1.10 * durableSpread.median);
    const double extraMiB = (peakKiB - idleKiB) / 1024.0;
    bench::figure("download_peak_extra_memory", extraMiB, "MiB", 32, extraMiB / 32, "<=32MiB_above_idle", extraMiB <= 32);
    return 0;
}
