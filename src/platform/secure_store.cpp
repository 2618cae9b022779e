#include "platform/secure_store.h"

#include "platform/app_error.h"

#include <QCoro/QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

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
    const QDBusReply<QStringList> startable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    for (const QString &name : providers) {
        if ((running.isValid() && running.value().contains(name)) || (startable.isValid() && startable.value().contains(name)))
            return std::nullopt;
    }
    return QStringLiteral("aucun service de secrets (Secret Service) n'est installé ni démarré sur ce bureau");
#else
    return std::nullopt;
#endif
}

namespace {

// Runs a keychain job to its end. The job is owned here (auto-delete off), so
// it outlives the signal that resumes us.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

AppError keychainFailure(const QString &action, const QString &key, const QKeychain::Job &job)
{
    return AppError(QStringLiteral("Le trousseau sécurisé n'a pas pu %1 « %2 » : %3")
                        .arg(action, key, job.errorString()));
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw keychainFailure(QStringLiteral("lire"), key, *job);
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw keychainFailure(QStringLiteral("enregistrer"), key, *job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw keychainFailure(QStringLiteral("supprimer"), key, *job);
}
