// A lesson over a link that drops: getSecureFile of a 300 MiB file from a
// loopback server that cuts the connection every 20 MiB, against the same
// download uninterrupted, in one run; and how many bytes the server sent.
//
//   build/bin/bench_resume [MiB] [cut MiB]   (defaults 300 and 20)
//
// Runs inside a private D-Bus session with a keyring (scripts/bench does it).

#include "services/app_context.h"
#include "bench_support.h"
#include "fake_server.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <openssl/rand.h>

// Writes one random file, serves it from loopback, then fetches it through the same media cache
// with and without cuts and compares the medians. A failed init or measured round ends the run
// with 1; a missed target is only reported through its figure, and the exit code stays 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300;
    const qint64 cutMiB = argc > 2 ? QByteArray(argv[2]).toLongLong() : 20;
    const qint64 size = mib << 20;

    QTemporaryDir storage;
    {
        QDir().mkpath(storage.filePath(QStringLiteral("videos")));
        // The enclosing block closes the file, flushing its buffered writes before the server has
        // to read it.
        QFile file(storage.filePath(QStringLiteral("videos/lecon.mp4")));
        file.open(QIODevice::WriteOnly);
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            RAND_bytes(reinterpret_cast<unsigned char *>(piece.data()), piece.size());
            file.write(piece);
        }
    }
    fake::FakeContentServer server;
    server.setStorageDirectory(storage.path());
    server.start();
    const QString url = server.storageUrl(QStringLiteral("videos/lecon.mp4"));

    testing::TempProfile profile;
    AppContext context(profile.settings());
    if (!testing::runTask(context.mediaCache().init()).ok()) {
        std::fprintf(stderr, "init impossible\n");
        return 1;
    }

    // Returns the elapsed milliseconds, or -1 when the fetch fails or the stored length is wrong.
    // A cutEvery of 0 is the uninterrupted case. On a failed fetch *sent keeps its earlier value.
    auto download = [&](qint64 cutEvery, qint64 *sent) -> double {
        server.setCutEvery(cutEvery);
        server.clearRequests();
        QElapsedTimer timer;
        timer.start();
        const SecureFetchOptions options{.cacheKey = QStringLiteral("special_FRANÇAIS_1")};
        auto outcome = testing::runTask(context.mediaCache().getSecureFile(url, options), 900000);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!outcome.ok()) {
            std::fprintf(stderr, "getSecureFile : %s\n", qPrintable(outcome.errorText));
            return -1;
        }
        *sent = server.storageBytesSent();
        // The length has to be read before the removal, which keeps this round's result from being
        // there for the next one.
        const qint64 stored = QFileInfo(*outcome.value).size();
        QFile::remove(*outcome.value);
        // Block padding adds 1 to 16 bytes, so a size that is already a multiple of 16 grows by a
        // whole block: 300 MiB is 314572800 bytes and must be stored as 314572816. Only the length
        // is compared, not the content.
        return stored == (size / 16 + 1) * 16 ? ms : -1;
    };

    // Warm-up (the server's page cache), then both in turn, five times each.
    qint64 sent = 0;
    download(0, &sent);
    QList<double> whole, cut;
    // Declared outside the loop because the bytes figure uses it afterwards; it then holds the
    // count of the last round, not a median.
    qint64 sentCut = 0;
    for (int round = 0; round < 5; ++round) {
        qint64 sentWhole = 0;
        const double a = download(0, &sentWhole);
        const double b = download(cutMiB << 20, &sentCut);
        if (a < 0 || b < 0)
            return 1;
        std::printf("tour %d : sans coupure %.0f ms ; coupé tous les %lld Mio %.0f ms, %lld octets envoyés\n", round, a,
                    cutMiB, b, sentCut);
        whole.append(a);
        cut.append(b);
    }
    const bench::Spread wholeSpread = bench::spread(whole), cutSpread = bench::spread(cut);
    const double wholeMs = wholeSpread.median;
    const double cutMs = cutSpread.median;
    const double bytesRatio = double(sentCut) / double(size);
    std::printf("%lld Mio : sans coupure %.0f ms ; coupé tous les %lld Mio %.0f ms ; envoyé %.3f × la taille\n", mib, wholeMs,
                cutMiB, cutMs, bytesRatio);
    // A constant pass: a round with a failed fetch or a wrong length has already returned 1 above.
    bench::figure("resume_completes", 1, "file", 1, 1, "byte-exact_length", true);
    // With the defaults the limit is 315 MiB, so all the cuts together may cost at most 15 MiB
    // sent again, less than one 20 MiB stretch.
    bench::figure("resume_bytes_sent", double(sentCut) / (1 << 20), "MiB", double(size) / (1 << 20), bytesRatio, "<=1.05x_size",
                  bytesRatio <= 1.05);
    bench::figure("resume_time", cutSpread, "ms", wholeSpread, "<=1.3x_uninterrupted", cutMs <= 1.3 * wholeMs);
    return 0;
}
