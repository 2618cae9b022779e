// The start-up clean-up over 10,000 files and 1,000 lookups by cache key in a
// directory of 2,000 files, against `find DIR -type f -size -16c` over the
// same directories.
//
//   build/bin/bench_cache_scan

#include "app/app_context.h"
#include "bench_support.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/media_file_naming.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Files as a real cache holds them: mostly sound lengths, a few damaged.
void fill(const QString &dir, int count, int damagedEvery)
{
    for (int i = 0; i < count; ++i) {
        const QString name = QString::number(MediaFileNaming::hash30(QStringLiteral("special_FRANÇAIS_%1").arg(i)))
            + QStringLiteral(".mp4.enc");
        QFile file(dir + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        const int size = (damagedEvery > 0 && i % damagedEvery == 0) ? 7 : 16 * (1 + i % 8);
        file.write(QByteArray(size, 'x'));
    }
}

std::unique_ptr<AppContext> context(const testing::TempProfile &profile)
{
    auto c = std::make_unique<AppContext>(profile.settings(), std::make_unique<MemoryPreferencesStore>(),
                                          std::make_unique<MemorySecureStore>());
    testing::runTask(c->mediaCache().init());
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}); // one line per damaged file

    // --- clean-up over 10,000 files (1,000 damaged) ---------------------------
    testing::TempProfile big;
    auto bigContext = context(big);
    const QString bigDir = bigContext->mediaCache().cacheDirectory();
    fill(bigDir, 10000, 10);
    const double findBigMs = bench::timeCommandMs(QStringLiteral("find"), {bigDir, QStringLiteral("-type"), QStringLiteral("f"),
                                                                          QStringLiteral("-size"), QStringLiteral("-16c")});
    QElapsedTimer timer;
    timer.start();
    const int removed = bigContext->mediaCache().cleanCorruptedFiles();
    const double cleanMs = timer.nsecsElapsed() / 1e6;

    // --- 1,000 lookups in 2,000 files -------------------------------------------
    testing::TempProfile small;
    auto smallContext = context(small);
    const QString smallDir = smallContext->mediaCache().cacheDirectory();
    fill(smallDir, 2000, 0);
    const double findSmallMs = bench::timeCommandMs(QStringLiteral("find"), {smallDir, QStringLiteral("-type"), QStringLiteral("f"),
                                                                            QStringLiteral("-size"), QStringLiteral("-16c")});
    int found = 0;
    timer.restart();
    for (int i = 0; i < 1000; ++i)
        found += smallContext->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_%1").arg(i * 2)).has_value() ? 1 : 0;
    const double lookupMs = timer.nsecsElapsed() / 1e6;

    std::printf("nettoyage de 10 000 fichiers : %.1f ms (%d supprimés) ; find : %.1f ms\n", cleanMs, removed, findBigMs);
    std::printf("1 000 recherches dans 2 000 fichiers : %.1f ms (%d trouvés, %.3f ms chacune) ; un find : %.1f ms\n", lookupMs,
                found, lookupMs / 1000, findSmallMs);
    bench::figure("cache_clean_10000", cleanMs, "ms", findBigMs, cleanMs / findBigMs, "report", removed == 1000);
    bench::figure("cache_lookup_1000_in_2000", lookupMs, "ms", findSmallMs, lookupMs / findSmallMs, "<=3x_one_find",
                  found == 1000 && lookupMs <= 3 * findSmallMs);
    return 0;
}
