/*
 * Reads, writes and deletes named secrets through two stores with one interface: an in-memory hash
 * and the platform keychain. The keychain calls live in a separately loaded module: module()
 * resolves its two functions, runJob() starts a job with them and suspends until the module
 * reports the end, and the store turns the outcome code into a value, an empty result or an
 * AppError. On Unix desktops a separate check asks D-Bus whether a secret service is running or
 * can be started.
 */
#include "platform/secure_store.h"

#include "platform/app_error.h"
#include "platform/keychain_module.h"
#include "platform/log.h"
#include "platform/runtime_library.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QStringList>
#include <memory>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#endif

static AppError unavailable()
{
    return AppError(QStringLiteral("Le trousseau sécurisé n'est pas disponible"));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    // Thrown inside a coroutine, so the task holds the error and the caller gets it at its
    // co_await, not at the call.
    if (failing)
        throw unavailable();
    const auto it = values.constFind(key);
    if (it == values.cend())
        co_return std::nullopt;
    co_return QString(*it); // a copy: QCoro moves from an lvalue given to co_return
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value)
{
    if (failing)
        throw unavailable();
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key)
{
    if (failing)
        throw unavailable();
    // QHash::remove does nothing for an absent key, so deleting twice succeeds here too.
    values.remove(key);
    co_return;
}

// --- platform keychain -------------------------------------------------------

std::optional<QString> missingKeychain()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return QStringLiteral("aucune session de bureau D-Bus n'est ouverte, donc aucun service de secrets (Secret Service)");
    // The names the keychain library talks to: the Secret Service (GNOME
    // Keyring, KeePassXC…) or KWallet.
    const QStringList providers = {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                   QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    const QDBusReply<QStringList> running = bus.interface()->registeredServiceNames();
    // Services that D-Bus can launch on demand: an installed but idle KWallet shows up here and
    // not among the running names.
    const QDBusReply<QStringList> startable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    for (const QString &name : providers) {
        // An invalid reply counts as an empty list, so one failed query does not hide a provider
        // that the other one found.
        if ((running.isValid() && running.value().contains(name)) || (startable.isValid() && startable.value().contains(name)))
            return std::nullopt;
    }
    return QStringLiteral("aucun service de secrets (Secret Service) n'est installé ni démarré sur ce bureau");
#else
    return std::nullopt;
#endif
}

namespace {

// The keychain module, loaded at the first keychain operation (interface
// thread only). Throws AppError when it cannot be loaded; the loader's words
// go to the log.
struct Module {
    KeychainModule::StartFunction start = nullptr;
    KeychainModule::OutcomeFunction outcome = nullptr;
};

QStringList moduleFiles()
{
    const QString dir = QCoreApplication::applicationDirPath();
#if defined(Q_OS_WIN)
    return {dir + QStringLiteral("/virelo_keychain.dll"), dir + QStringLiteral("/libvirelo_keychain.dll")};
#elif defined(Q_OS_MACOS)
    return {dir + QStringLiteral("/libvirelo_keychain.so"), dir + QStringLiteral("/../Frameworks/libvirelo_keychain.so")};
#else
    // Beside the program in the build tree, under lib/virelo once installed.
    return {dir + QStringLiteral("/libvirelo_keychain.so"), dir + QStringLiteral("/../lib/virelo/libvirelo_keychain.so")};
#endif
}

const Module &module()
{
    static Module loaded;
    static QString failure;
    // Three states: neither set means not tried yet, start set means ready, failure set means a
    // past attempt failed. That failure lasts until the program ends, with no second attempt.
    if (loaded.start || !failure.isEmpty()) {
        if (!loaded.start)
            throw AppError(QStringLiteral("Le trousseau sécurisé n'est pas disponible : réinstallez Virelo"));
        return loaded;
    }
    failure = RuntimeLibrary::loadFirst(moduleFiles(), [](QLibrary &library) {
        Module found;
        RuntimeLibrary::Resolver resolve(library);
        resolve(found.start, KeychainModule::startSymbol);
        resolve(found.outcome, KeychainModule::outcomeSymbol);
        // Published only when both symbols resolved, so testing loaded.start alone is enough to
        // know that outcome is usable too.
        if (resolve.failure().isEmpty())
            loaded = found;
        return resolve.failure();
    });
    if (loaded.start)
        return loaded;
    logWarning(QStringLiteral("❌ Module du trousseau introuvable : ") + logSafe(failure));
    throw AppError(QStringLiteral("Le trousseau sécurisé n'est pas disponible : réinstallez Virelo"));
}

// Told by the module when a job has ended.
class JobEnd : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    // A plain function pointer with a context, as the module expects. The flag is set before the
    // signal, so runJob() can also detect an end that came before it began to wait.
    static void notify(void *context)
    {
        auto *end = static_cast<JobEnd *>(context);
        end->ended = true;
        emit end->reached();
    }
signals:
    void reached();
};

// Runs a keychain job to its end: its outcome, with the value read or the
// keychain's own words.
QCoro::Task<int> runJob(KeychainModule::Operation operation, const QString &service, const QString &key,
                        const QString &value, QString *text, QString *errorText)
{
    // The references must stay valid while this coroutine is suspended: callers hold key and value
    // in their own frames, and the store must outlive the operation because m_service is passed by
    // reference.
    const Module &keychain = module();
    // Declared before the job and so destroyed after it: the module is given this object's
    // address.
    JobEnd end;
    const std::unique_ptr<QObject> job(keychain.start(operation, &service, &key, &value, &JobEnd::notify, &end));
    if (!job)
        throw unavailable();
    // The job may end inside start(), before anyone listens; waiting then for a signal already
    // emitted would never finish.
    if (!end.ended)
        co_await qCoro(&end, &JobEnd::reached);
    // Read while the job still exists; the unique_ptr deletes it when this frame ends.
    co_return keychain.outcome(job.get(), text, errorText);
}

AppError keychainFailure(const QString &action, const QString &key, const QString &errorText)
{
    // One arg() call fills all three places at once, so a "%1" inside the key or the keychain's
    // words is left as it is.
    return AppError(QStringLiteral("Le trousseau sécurisé n'a pas pu %1 « %2 » : %3").arg(action, key, errorText));
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    QString text, errorText;
    const int outcome = co_await runJob(KeychainModule::Read, m_service, key, {}, &text, &errorText);
    if (outcome == KeychainModule::EntryNotFound)
        co_return std::nullopt;
    if (outcome != KeychainModule::Done)
        throw keychainFailure(QStringLiteral("lire"), key, errorText);
    co_return text;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
    QString text, errorText;
    const int outcome = co_await runJob(KeychainModule::Write, m_service, key, value, &text, &errorText);
    // Unlike in read and remove, EntryNotFound is a failure here.
    if (outcome != KeychainModule::Done)
        throw keychainFailure(QStringLiteral("enregistrer"), key, errorText);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    QString text, errorText;
    const int outcome = co_await runJob(KeychainModule::Remove, m_service, key, {}, &text, &errorText);
    if (outcome != KeychainModule::Done && outcome != KeychainModule::EntryNotFound)
        throw keychainFailure(QStringLiteral("supprimer"), key, errorText);
}

#include "secure_store.moc"
