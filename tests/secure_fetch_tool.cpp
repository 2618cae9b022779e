// A separate program that fetches one media into a profile's encrypted store,
// printing its progress: the resume tests kill it in the middle.
//
//   secure_fetch_tool DATA_DIR URL CACHE_KEY

#include "services/app_context.h"
#include "platform/app_error.h"
#include "services/secure_media_cache.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

// Exits with 2 when the three arguments are not given, 0 once the file is stored and its path
// printed, and 1 after an exception.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    Settings settings;
    settings.serverBase = QUrl(QStringLiteral("http://127.0.0.1"));
    settings.supportNumber = QStringLiteral("22990000000");
    settings.dataDir = args.at(1);
    AppContext context(settings);

    int status = 1;
    // The lambda has a name because its coroutine reaches the captures through it after each wait;
    // a temporary would be gone by then.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await context.mediaCache().init();
            context.mediaCache().cleanCorruptedFiles();
            SecureFetchOptions options{.cacheKey = args.at(3), .onProgress = [](double f) {
                std::printf("progress %.4f\n", f);
                // Output to a pipe is buffered: without the flush, a kill would lose the progress
                // already printed.
                std::fflush(stdout);
            }};
            const QString path = co_await context.mediaCache().getSecureFile(args.at(2), std::move(options));
            std::printf("done %s\n", qPrintable(path));
            status = 0;
        } catch (const std::exception &e) {
            std::printf("error %s\n", qPrintable(errorText(e)));
        }
        std::fflush(stdout);
        QCoreApplication::exit(status);
    };
    std::optional<QCoro::Task<void>> task;
    // Started from the event loop, because an exit() called before exec() would be forgotten and
    // the program would never end.
    QTimer::singleShot(0, &app, [&] { task.emplace(run()); });
    return app.exec();
}
