// The start-up clean-up over 10,000 files and 1,000 lookups by cache key in a
// directory of 2,000 files, against `find DIR -type f -size -16c` over the
// same directories.
//
//   build/bin/bench_cache_scan

#include "services/app_context.h"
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

    // Five rounds of each, with the reference's in the same round; a round of
    // clean-up has its damaged files written again first.
    constexpr int rounds = 5;
    const auto findSmall = [](const QString &dir) {
        return bench::timeCommandMs(QStringLiteral("find"),
                                    {dir, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-size"), QStringLiteral("-16c")});
    };

    // --- clean-up over 10,000 files (1,000 damaged) ---------------------------
    testing::TempProfile big;
    auto bigContext = context(big);
    const QString bigDir = bigContext->mediaCache().cacheDirectory();
    QList<double> cleans, findsBig;
    int removed = 0;
    for (int round = 0; round < rounds; ++round) {
        fill(bigDir, 10000, 10);
        findsBig << findSmall(bigDir);
        QElapsedTimer timer;
        timer.start();
        removed = bigContext->mediaCache().cleanCorruptedFiles();
        cleans << timer.nsecsElapsed() / 1e6;
        if (removed != 1000)
            break;
    }

    // --- 1,000 lookups in 2,000 files -------------------------------------------
    testing::TempProfile small;
    auto smallContext = context(small);
    const QString smallDir = smallContext->mediaCache().cacheDirectory();
    fill(smallDir, 2000, 0);
    QList<double> lookups, findsSmall;
    int found = 0;
    for (int round = 0; round < rounds; ++round) {
        findsSmall << findSmall(smallDir);
        found = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 1000; ++i)
            found += smallContext->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_%1").arg(i * 2)).has_value() ? 1 : 0;
        lookups << timer.nsecsElapsed() / 1e6;
    }
    const bench::Spread clean = bench::spread(cleans), findBig = bench::spread(findsBig);
    const bench::Spread lookup = bench::spread(lookups), findOne = bench::spread(findsSmall);
    const double cleanMs = clean.median, findBigMs = findBig.median, lookupMs = lookup.median, findSmallMs = findOne.median;

    std::printf("nettoyage de 10 000 fichiers : %.1f ms (%d supprimés) ; find : %.1f ms\n", cleanMs, removed, findBigMs);
    std::printf("1 000 recherches dans 2 000 fichiers : %.1f ms (%d trouvés, %.3f ms chacune) ; un find : %.1f ms\n", lookupMs,
                found, lookupMs / 1000, findSmallMs);
    bench::figure("cache_clean_10000", clean, "ms", findBig, "report", removed == 1000);
    bench::figure("cache_lookup_1000_in_2000", lookup, "ms", findOne, "<=3x_one_find", found == 1000 && lookupMs <= 3 * findSmallMs);
    return 0;
}
