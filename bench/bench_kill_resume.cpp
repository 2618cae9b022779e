// Reliability of the encrypted store under brutal stops: the real program is
// killed (SIGKILL) at random moments during its background download, then
// started again, 20 times. After every start no stored file may be corrupt,
// and the last run must complete the download.
//
//   build/bin/bench_kill_resume [kills]   (default 20; needs a display and a keyring:
//                                          scripts/bench provides both)

#include "bench_support.h"
#include "fake_server.h"
#include "platform/app_dirs.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/media_cipher.h"
#include "services/media_file_naming.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <csignal>

namespace {

constexpr int subjectCount = 40;
constexpr int videoBytes = 3 * 1024 * 1024;

struct Program {
    QProcess process;
    QString console;

    void start(const QString &serverBase, const QString &dataDir)
    {
        console.clear();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/virelo"),
                      {QStringLiteral("--server-base"), serverBase, QStringLiteral("--data-dir"), dataDir});
        process.waitForStarted(10000);
    }
    bool waitFor(const QString &line, int timeoutMs)
    {
        return testing::spinUntil(
            [&] {
                console += QString::fromUtf8(process.readAll());
                return console.contains(line);
            },
            timeoutMs);
    }
    void kill()
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(10000);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int kills = argc > 1 ? QByteArray(argv[1]).toInt() : 20;

    // A server whose videos take a while to arrive, so that kills land in
    // the middle of downloads.
    fake::FakeContentServer server;
    server.start();
    QList<QByteArray> videos;
    QList<fake::Subject> subjects;
    for (int n = 1; n <= subjectCount; ++n) {
        videos << testing::randomBytes(videoBytes + n * 7, quint32(n));
        const QString path = QStringLiteral("videos/fr/sujet_%1.mp4").arg(n);
        server.setStaticFile(path, videos.last(), "video/mp4");
        server.script("GET", QStringLiteral("/storage/") + path, {.dripChunkBytes = 64 * 1024, .dripDelayMs = 20});
        subjects << fake::Subject{n, path};
    }
    server.setSpecialSubjects(QStringLiteral("francais"), subjects);

    // A signed-in learner: the program goes straight to its home screen and
    // starts downloading.
    testing::TempProfile profile;
    const AppDirs dirs(profile.dataDir());
    dirs.ensureExist();
    JsonPreferencesStore(dirs.preferencesFile()).setBool(QStringLiteral("is_logged_in"), true);
    KeychainSecureStore keychain(dirs.keychainService());
    testing::runTask(keychain.write(QStringLiteral("auth_token"), fake::FakeContentServer::defaultAccount().token));

    auto checkStore = [&](int *corrupt, int *complete) {
        const auto key = testing::runTask(keychain.read(QStringLiteral("encryption_key")));
        const auto iv = testing::runTask(keychain.read(QStringLiteral("encryption_iv")));
        if (!key.ok() || !iv.ok() || !key.value->has_value() || !iv.value->has_value())
            return;
        const MediaCipher cipher(QByteArray::fromBase64(key.value->value().toLatin1()), QByteArray::fromBase64(iv.value->value().toLatin1()));
        const QString cache = dirs.appSupportDir() + QStringLiteral("/encrypted_cache");
        for (int n = 1; n <= subjectCount; ++n) {
            const QString name = MediaFileNaming::encryptedFileName(QStringLiteral("x.mp4"), QStringLiteral("special_FRANÇAIS_%1").arg(n));
            QFile file(cache + QLatin1Char('/') + name);
            if (!file.exists())
                continue;
            file.open(QIODevice::ReadOnly);
            try {
                if (cipher.forFile(name).decrypt(file.readAll()) == videos.at(n - 1))
                    ++*complete;
                else
                    ++*corrupt;
            } catch (...) {
                ++*corrupt;
            }
        }
    };

    QRandomGenerator random(20261216);
    int corruptSeen = 0;
    int killsDone = 0;
    int filesAtKill = 0;
    for (int i = 0; i < kills; ++i) {
        Program program;
        program.start(server.baseUrl(), profile.dataDir());
        if (!program.waitFor(QStringLiteral("👤 Utilisateur connecté"), 30000)) {
            std::fprintf(stderr, "le programme n'a pas démarré :\n%s\n", qPrintable(program.console));
            return 1;
        }
        // After a start (and its clean-up), nothing stored may be damaged.
        int corrupt = 0, complete = 0;
        checkStore(&corrupt, &complete);
        corruptSeen += corrupt;
        filesAtKill = complete;
        std::printf("démarrage %d : %d vidéos complètes, %d corrompues\n", i + 1, complete, corrupt);
        std::fflush(stdout);
        testing::spinUntil([] { return false; }, 300 + int(random.bounded(1500)));
        program.kill();
        ++killsDone;
    }

    // Last start: left to finish.
    Program program;
    QElapsedTimer clock;
    clock.start();
    program.start(server.baseUrl(), profile.dataDir());
    const bool finished = program.waitFor(QStringLiteral("Chargement terminé"), 300000);
    int corrupt = 0, complete = 0;
    checkStore(&corrupt, &complete);
    corruptSeen += corrupt;
    program.kill();
    std::printf("dernier démarrage : %s en %.1f s, %d/%d vidéos complètes, %d corrompues (avant : %d)\n",
                finished ? "téléchargement terminé" : "NON TERMINÉ", clock.elapsed() / 1000.0, complete, subjectCount, corrupt,
                filesAtKill);

    bench::figure("kill_resume_corrupt_files", corruptSeen, "files", 0, 0, "0_after_every_start", corruptSeen == 0);
    bench::figure("kill_resume_completed_videos", complete, "videos", subjectCount, double(complete) / subjectCount,
                  "all_after_restart", finished && complete == subjectCount);
    // What the kills cost the learner's data plan: the bytes the server sent
    // for the videos over all the starts, against the videos' size.
    const double sentMiB = double(server.storageBytesSent()) / (1 << 20);
    const double mediaMiB = double(subjectCount) * videoBytes / (1 << 20);
    bench::figure("kill_resume_bytes_sent", sentMiB, "MiB", mediaMiB, sentMiB / mediaMiB, "report", true);
    std::printf("arrêts brutaux : %d\n", killsDone);
    return corruptSeen == 0 && complete == subjectCount ? 0 : 1;
}
