// The update: the manifest check, the installer's download, and the hand-over
// to a trusted installer.

#include "services/update_service.h"

#include "platform/app_dirs.h"
#include "platform/app_error.h"
#include "platform/french_units.h"
#include "platform/held_file.h"
#include "platform/code_signature.h"
#include "platform/durable_file.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/private_folder.h"
#include "platform/process_launcher.h"
#include "platform/program_version.h"
#include "platform/settings.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStorageInfo>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

const QString tag = QStringLiteral("[Update] ");

// Writes all of `file`, synced, then puts it in place of its target.
void commitSynced(QSaveFile &file)
{
    // The order matters: committing renames the temporary file over the target, so data not yet on
    // the disk could leave a damaged file there after a power cut.
    if (!syncToDisk(file)) {
        throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(file.fileName(), file.errorString()));
    }
    if (!file.commit()) {
        throw AppError(QStringLiteral("Impossible de mettre le fichier en place (%1) : %2")
                           .arg(file.fileName(), file.errorString()));
    }
}

void openForWriting(QSaveFile &file)
{
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("Impossible d'écrire %1 : %2").arg(file.fileName(), file.errorString()));
}

// A part such as "3-beta" is not a number as a whole, so it gives 0, not 3.
qlonglong versionPart(const QString &part)
{
    bool ok = false;
    const qlonglong value = part.toLongLong(&ok);
    return ok ? value : 0;
}

// Tells whether the received byte count can be compared with the announced length. No header means
// no encoding; case and surrounding spaces do not matter.
bool isIdentityEncoded(const HttpResponse &response)
{
    const QByteArray encoding = response.header("Content-Encoding").value_or(QByteArray()).trimmed().toLower();
    return encoding.isEmpty() || encoding == "identity";
}

QString unknownErrorText()
{
    return QStringLiteral("Exception: erreur inconnue");
}

} // namespace

InstallError::InstallError(Reason reason, QString message)
    : AppError(std::move(message)), m_reason(reason)
{
}

UpdateService::UpdateService(HttpClient &http, const Settings &settings, const AppDirs &dirs, InstallHooks hooks,
                             UpdateLimits limits)
    : m_http(http), m_settings(settings), m_dirs(dirs), m_hooks(std::move(hooks)), m_limits(limits)
{
    // Empty hooks are filled in here once, so installUpdate can call both without a test; calling
    // an empty std::function would throw.
    if (!m_hooks.start)
        m_hooks.start = &ProcessLauncher::startInstaller;
    if (!m_hooks.quit)
        m_hooks.quit = &ProcessLauncher::endProgram;
}

QString UpdateService::manifestUrl() const
{
    return m_settings.storageBase() + QStringLiteral("/exe/update_manifest.json");
}

QString UpdateService::installerDir() const
{
    return m_dirs.localDir() + QStringLiteral("/update");
}

QString UpdateService::installerPath() const
{
    return installerDir() + QStringLiteral("/virelo_update.exe");
}

// A version "1.4.2+57" gives "1.4.2"; without a "+" the whole text is returned.
QString UpdateService::localVersion()
{
    return programVersion().section(QLatin1Char('+'), 0, 0);
}

// The first differing part decides, from the left: "1.10.0" is newer than "1.9.3" because 10 is
// compared with 9 as a number, where a text comparison would say the opposite. Equal versions give
// false, so the running version is not offered again.
bool UpdateService::_isNewer(const QString &remote, const QString &local)
{
    const QStringList remoteParts = remote.split(QLatin1Char('.'));
    const QStringList localParts = local.split(QLatin1Char('.'));
    const qsizetype compared = std::min(remoteParts.size(), localParts.size());
    for (qsizetype i = 0; i < compared; ++i) {
        const qlonglong r = versionPart(remoteParts.at(i));
        const qlonglong l = versionPart(localParts.at(i));
        if (r != l)
            return r > l;
    }
    return false;
}

// --- check --------------------------------------------------------------------

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkForUpdate()
{
    const UpdateCheck check = co_await checkForUpdateOutcome();
    co_return check.info;
}

// Exceptions from the request, the parsing or the manifest's members are caught here and become
// Failed, so callers need no handler of their own for them.
QCoro::Task<UpdateCheck> UpdateService::checkForUpdateOutcome()
{
    QString failure;
    try {
        const HttpHeaders noHeaders;
        const HttpResponse response = co_await m_http.get(QUrl(manifestUrl()), noHeaders, m_limits.manifestMs);
        if (response.status != 200)
            co_return UpdateCheck{UpdateCheck::Outcome::Failed, std::nullopt};
        const QJsonDocument document = response.json();
        if (!document.isObject())
            throw AppError(QStringLiteral("Manifeste de mise à jour invalide : ce n'est pas un objet JSON"));
        const QJsonObject manifest = document.object();
        const QString remote = UpdateInfo::requiredText(manifest, QStringLiteral("version"));
        const QString local = localVersion();
        logInfo(tag + QStringLiteral("Version locale: ") + local + QStringLiteral(" | Distante: ") + logSafe(remote));
        // Only the version has been read so far. The other members are parsed below once it proves
        // newer, so a fault in them cannot turn an up-to-date program into a failed check.
        if (!_isNewer(remote, local))
            co_return UpdateCheck{UpdateCheck::Outcome::UpToDate, std::nullopt};
        co_return UpdateCheck{UpdateCheck::Outcome::Available, UpdateInfo::fromJson(manifest)};
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = unknownErrorText();
    }
    logWarning(tag + QStringLiteral("Erreur vérification : ") + failure);
    co_return UpdateCheck{UpdateCheck::Outcome::Failed, std::nullopt};
}

// --- download -------------------------------------------------------------------

bool UpdateService::fitsOnDisk(qint64 incoming, qint64 available, qint64 margin)
{
    // Negative figures are refused first, because the subtraction below relies on them being
    // absent.
    if (incoming < 0 || available < 0 || margin < 0)
        return false;
    // Subtracts instead of adding: incoming + margin could pass the largest qint64, while
    // available - incoming cannot go below 0 once the first test holds. With 100 available and a
    // margin of 30, 70 fits and 71 does not.
    return incoming <= available && margin <= available - incoming;
}

// The installer is put in place first and its signature fetched after, both under fixed names,
// which is why two downloads must not overlap. The parameters are taken by value so that they live
// in the coroutine across its waits. Failures are logged and returned, not thrown.
QCoro::Task<UpdateDownload> UpdateService::downloadUpdate(UpdateInfo info, std::function<void(double)> onProgress)
{
    const QString path = installerPath();
    const QString signaturePath = CodeSignature::detachedSignaturePath(path);
    QString failure;
    QString shown;
    try {
        if (info.downloadUrl.isEmpty())
            throw AppError(QStringLiteral("Le manifeste ne donne pas l'adresse de l'installateur"));
        // A folder only this user can write: in a shared temporary folder (or
        // a data folder that inherits rights from a drive's root) another
        // account could put its own program in the installer's place.
        QString why;
        if (!QDir().mkpath(m_dirs.localDir()) || !PrivateFolder::create(installerDir(), &why))
            throw AppError(QStringLiteral("Impossible de préparer le dossier privé %1 : %2").arg(installerDir(), why));
        // A signature never outlives the download it came with.
        QFile::remove(signaturePath);
        // Never more than the manifest announces, and never more than any
        // installer can be.
        const qint64 bound = info.size >= 0 ? info.size : UpdateInfo::maxInstallerBytes;

        // Written under a temporary name; replaces the previous installer only
        // once whole and synced. Left unfinished, it is discarded.
        QSaveFile out(path);
        // Makes checkAnswer run once: before the first piece is written, or after the exchange
        // when no piece came. These locals are captured by reference and stay valid during the
        // wait, as they live in the coroutine's frame.
        bool checked = false;
        qint64 received = 0;
        auto checkAnswer = [&](const HttpResponse &head) {
            checked = true;
            // Checked before anything is written, so an error page never becomes the installer.
            if (head.status < 200 || head.status >= 300)
                throw AppError(QStringLiteral("Le serveur n'a pas envoyé l'installateur (erreur %1).").arg(head.status));
            if (head.contentLength > bound)
                throw AppError(QStringLiteral("L'installateur annoncé est trop grand (%1 octets, au plus %2 attendus).")
                                   .arg(head.contentLength)
                                   .arg(bound));
            const QStorageInfo storage(installerDir());
            // A negative length means that none was announced. The disk then only needs the free
            // margin, and the limit given to getStreamed below bounds what is really received.
            const qint64 incoming = head.contentLength >= 0 ? head.contentLength : 0;
            if (storage.isValid() && !fitsOnDisk(incoming, storage.bytesAvailable(), minFreeBytes))
                throw AppError(QStringLiteral("Espace disque insuffisant pour télécharger la mise à jour (%1 nécessaires).")
                                   .arg(frenchSize(incoming)));
            // Opened last, so a refused answer creates no temporary file.
            openForWriting(out);
        };
        const ChunkHandler writeChunk = [&](const QByteArray &chunk, const HttpResponse &head) {
            if (!checked)
                checkAnswer(head);
            if (out.write(chunk) != chunk.size())
                throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(path, out.errorString()));
            received += chunk.size();
            // Without an announced length there is no share to report. The cap covers a compressed
            // body, whose decoded bytes can outnumber the announced ones.
            if (onProgress && head.contentLength > 0)
                onProgress(std::min(1.0, double(received) / double(head.contentLength)));
        };
        const HttpHeaders noHeaders;
        StreamLimits limits;
        limits.idleTimeoutMs = m_limits.downloadIdleMs;
        limits.maxBytes = bound;
        const HttpResponse response = co_await m_http.getStreamed(QUrl(info.downloadUrl), noHeaders, writeChunk, limits);
        // An answer without a body never reaches writeChunk. Checking it here reports its error
        // status rather than an empty installer.
        if (!checked)
            checkAnswer(response);
        // A connection closed early can end the exchange without an error:
        // the announced length tells (when the body is not compressed, as
        // the received bytes are then the decoded ones).
        if (response.contentLength >= 0 && received != response.contentLength && isIdentityEncoded(response)) {
            throw AppError(QStringLiteral("Téléchargement incomplet : %1 octets reçus sur %2 annoncés")
                               .arg(received)
                               .arg(response.contentLength));
        }
        if (received == 0)
            throw AppError(QStringLiteral("Le serveur a envoyé un installateur vide."));
        commitSynced(out);

        // Comes after the commit, so the signature is stored only beside a complete installer. If
        // this throws, the download is reported as failed although the new installer is already in
        // place, without a signature.
        co_await fetchSignature(info.downloadUrl, signaturePath);
        co_return UpdateDownload{path, QString()};
    } catch (const NetworkError &e) {
        failure = errorText(e); // a connection that failed: the dialog's own advice says it
    } catch (const std::exception &e) {
        failure = errorText(e);
        // An AppError carries a message written for the user. The text of other exceptions goes to
        // the log only, and the user gets the general wording.
        shown = dynamic_cast<const AppError *>(&e) ? static_cast<const AppError &>(e).message() : unknownErrorText();
    } catch (...) {
        failure = unknownErrorText();
        shown = failure;
    }
    logWarning(tag + QStringLiteral("Erreur téléchargement : ") + failure);
    co_return UpdateDownload{std::nullopt, shown};
}

// An answer other than 200 ends quietly, without a signature file, whereas a failed request or
// write throws and makes downloadUpdate fail. The caller has already removed the previous
// signature, so none from an earlier download can remain.
QCoro::Task<void> UpdateService::fetchSignature(QString installerUrl, QString signaturePath)
{
    const HttpHeaders noHeaders;
    const HttpResponse response =
        co_await m_http.get(QUrl(installerUrl + QStringLiteral(".sig")), noHeaders, m_limits.signatureMs);
    // None published: nothing is kept, and the installer will be refused.
    if (response.status != 200)
        co_return;
    QSaveFile out(signaturePath);
    openForWriting(out);
    // A short write has to throw before the commit: half a signature would otherwise be put in
    // place as if it were whole.
    if (out.write(response.body) != response.body.size())
        throw AppError(QStringLiteral("Écriture impossible dans %1 : %2").arg(signaturePath, out.errorString()));
    commitSynced(out);
}

// --- installation -------------------------------------------------------------------

QCoro::Task<void> UpdateService::installUpdate(QString path, QString version)
{
    // Held from the first byte checked until the installer has started: the
    // file checked is the file started, whoever else can reach its folder.
    auto installer = std::make_shared<HeldFile>();
    QString openError;
    SignatureVerdict verdict;
    if (installer->open(path, &openError)) {
        // A large installer takes a moment to check: not on the interface's thread.
        const QString publicKey = m_settings.updatePublicKey;
        // (named first: g++ 12 may destroy a temporary with captures inside
        // a co_await expression twice)
        const auto check = [installer, publicKey, version] {
            // The lambda has its own share of the held file and copies of both texts, so the
            // worker thread depends on nothing in the coroutine's frame.
            return CodeSignature::verifyInstaller(*installer, publicKey, version);
        };
        verdict = co_await QtConcurrent::run(check);
    } else {
        // A file that cannot be opened is treated as a refused one, with the opening error as the
        // reason, and takes the same path below.
        verdict = {false, openError};
    }
    if (!verdict.trusted) {
        // Closed before the removal, since Windows does not normally delete a file that is still
        // open. The signature goes too, as it belongs to this installer only.
        installer->close();
        QFile::remove(path);
        QFile::remove(CodeSignature::detachedSignaturePath(path));
        logWarning(tag + QStringLiteral("❌ Installateur refusé : ") + verdict.reason);
        throw InstallError(InstallError::Reason::SignatureRefused,
                           QStringLiteral("L'installateur a été refusé : ") + verdict.reason);
    }

    QString error;
    // Called while the file is still held; closing it earlier would leave a gap between the check
    // and the start.
    const bool started = m_hooks.start(path, &error);
    // Once started, the system holds the running program's file itself.
    installer->close();
    // Unlike a refusal, this leaves the installer and its signature on the disk, and the program
    // goes on running.
    if (!started) {
        logWarning(tag + QStringLiteral("❌ Impossible de lancer l'installateur : ") + error);
        throw InstallError(InstallError::Reason::NotStarted,
                           QStringLiteral("Impossible de lancer l'installateur : ") + error);
    }
    logInfo(tag + QStringLiteral("✅ Installateur lancé, fermeture du programme"));
    // The default hook ends the program here, so closing the file and writing the log line have to
    // come before it.
    m_hooks.quit();
}
