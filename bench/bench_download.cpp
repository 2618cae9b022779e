// getSecureFile of a large file from a loopback nginx, against `curl -o` of
// the same file from the same server, with the program's peak memory.
//
//   build/bin/bench_download [MiB]   (default 512)
//
// Runs inside a private D-Bus session with a keyring (scripts/bench does it).

#include "app/app_context.h"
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

    QTemporaryDir curlDir;
    // Warm the page cache the same way for both.
    bench::timeCommandMs(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), curlDir.filePath(QStringLiteral("warm")), url});
    QFile::remove(curlDir.filePath(QStringLiteral("warm")));

    const qint64 idleKiB = bench::residentKiB();
    QElapsedTimer timer;
    timer.start();
    auto outcome = testing::runTask(context.mediaCache().getSecureFile(url, {.cacheKey = QStringLiteral("special_FRANÇAIS_1")}),
                                    600000);
    const double oursMs = timer.nsecsElapsed() / 1e6;
    const qint64 peakKiB = bench::peakResidentKiB();
    if (!outcome.ok()) {
        std::fprintf(stderr, "getSecureFile: %s\n", qPrintable(outcome.errorText));
        return 1;
    }
    const double curlMs = bench::timeCommandMs(QStringLiteral("curl"),
                                               {QStringLiteral("-sS"), QStringLiteral("-o"), curlDir.filePath(QStringLiteral("lecon.mp4")), url});

    std::printf("getSecureFile %lld Mio : %.0f ms ; curl -o : %.0f ms ; mémoire au repos %lld Kio, pic %lld Kio (+%lld Kio)\n",
                mib, oursMs, curlMs, idleKiB, peakKiB, peakKiB - idleKiB);
    bench::figure("download_time", oursMs, "ms", curlMs, oursMs / curlMs, "<=1.3x_curl", oursMs <= 1.3 * curlMs);
    const double extraMiB = (peakKiB - idleKiB) / 1024.0;
    bench::figure("download_peak_extra_memory", extraMiB, "MiB", 64, extraMiB / 64, "<=64MiB_above_idle", extraMiB <= 64);
    return 0;
}
