#pragma once

#include "models/update_info.h"
#include "platform/app_error.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class AppDirs;
class HttpClient;
struct Settings;

// Why installUpdate did not hand over to the installer.
class InstallError : public AppError {
public:
    enum class Reason {
        SignatureRefused, // no valid, trusted signature: the file was deleted
        NotStarted,       // trusted, but the process could not be started
    };
    InstallError(Reason reason, QString message);
    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

// How a trusted installer is handed over. Empty members take the real ones
// (ProcessLauncher): the detached start, then the end of the program with
// status 0. Tests put their own in so that the test process goes on.
struct InstallHooks {
    // Starts the installer without waiting for it; false and *error (French)
    // when it could not be started.
    std::function<bool(const QString &path, QString *error)> start;
    // Ends the program with exit status 0.
    std::function<void()> quit;
};

// Time limits of the update's exchanges, in milliseconds.
struct UpdateLimits {
    int manifestMs = 10000;     // the whole manifest request, body included
    int downloadIdleMs = 60000; // an installer download that receives nothing this long is given up
    int signatureMs = 30000;    // the whole request of the detached signature
};

// What a download of the installer gave: its path, or why not (French).
struct UpdateDownload {
    std::optional<QString> path;
    QString error; // empty when the connection failed (or the download succeeded)
};

// What a check found, for the caller that must tell a failed check from a
// program that is up to date.
struct UpdateCheck {
    enum class Outcome {
        UpToDate,  // the manifest was read and names nothing newer
        Available, // `info` is the newer version
        Failed,    // no usable manifest (unreachable, error status, invalid)
    };
    Outcome outcome = Outcome::Failed;
    std::optional<UpdateInfo> info;
};

// Finds out whether a newer version of the program is published on the
// content server, downloads its installer and hands over to it. Keeps no
// state between calls; checks may run side by side, downloads one at a time
// (they share the installer file). Must outlive the tasks it returns.
class UpdateService {
public:
    UpdateService(HttpClient &http, const Settings &settings, const AppDirs &dirs, InstallHooks hooks = {},
                  UpdateLimits limits = {});

    // storage base + "/exe/update_manifest.json"
    QString manifestUrl() const;
    // The folder of the downloaded installer: private to this user, in the
    // local application data (never the shared temporary folder).
    QString installerDir() const;
    // "virelo_update.exe" in installerDir().
    QString installerPath() const;
    // The program's own version, as the update check compares it: the build's
    // version up to the first "+".
    static QString localVersion();

    // The offered version when the manifest names a newer one than ours, and
    // nothing otherwise. Never fails: a failed check logs its cause and gives
    // nothing, like a check that found nothing newer.
    QCoro::Task<std::optional<UpdateInfo>> checkForUpdate();
    // The same check, saying whether it failed.
    QCoro::Task<UpdateCheck> checkForUpdateOutcome();

    // Downloads info.downloadUrl to installerPath() and gives that path, or
    // nothing on failure (its cause is logged). The response's status is not
    // examined: whatever body comes is the file, and the signature check of
    // installUpdate decides. onProgress gets received / announced size once per
    // piece, only when the server announces the size; it may throw to abandon
    // the download. Where installers carry a detached signature, it is fetched
    // from downloadUrl + ".sig" and kept next to the file (none published:
    // the file will be refused at installation).
    QCoro::Task<UpdateDownload> downloadUpdate(UpdateInfo info, std::function<void(double)> onProgress = {});
    // Whether `incoming` bytes fit in `available` with `margin` to spare,
    // without overflow whatever the figures (a length near 2^63 does not fit).
    static bool fitsOnDisk(qint64 incoming, qint64 available, qint64 margin);
    // Room left on the disk after the installer, at the least.
    static constexpr qint64 minFreeBytes = 32 * 1024 * 1024;

    // Checks the signature of the installer at `path` as the release of
    // `version` (the version it was offered as), starts it and ends the
    // program. The file is held open from the check until it has started, so
    // that nobody can change or replace it in between. Returns only through InstallError: the file was refused (and
    // deleted, with its signature) or could not be started (the program keeps
    // running). With test hooks whose quit does not end, it returns normally
    // once the installer has started.
    QCoro::Task<void> installUpdate(QString path, QString version);

    // Whether the dotted version `remote` is newer than `local`: parts compare
    // as integers (a part that is not one counts as 0), positions beyond the
    // shorter of the two are not compared.
    static bool _isNewer(const QString &remote, const QString &local);

private:
    QCoro::Task<void> fetchSignature(QString installerUrl, QString signaturePath);

    HttpClient &m_http;
    const Settings &m_settings;
    const AppDirs &m_dirs;
    InstallHooks m_hooks;
    UpdateLimits m_limits;
};
