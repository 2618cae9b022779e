// The keychain module (see platform/keychain_module.h).

#include "platform/keychain_module.h"

#include <QObject>
#include <QString>
#include <qt6keychain/keychain.h>

// Sets the job up fully before starting it; once ended, it goes to vireloKeychainOutcome. An
// unknown operation returns null, and finished is then not called.
extern "C" Q_DECL_EXPORT QObject *vireloKeychainStart(int operation, const QString *service, const QString *key,
                                                      const QString *text, void (*finished)(void *), void *context)
{
    QKeychain::Job *job = nullptr;
    switch (operation) {
    case KeychainModule::Read:
        job = new QKeychain::ReadPasswordJob(*service);
        break;
    case KeychainModule::Write: {
        auto *write = new QKeychain::WritePasswordJob(*service);
        write->setTextData(*text);
        job = write;
        break;
    }
    case KeychainModule::Remove:
        job = new QKeychain::DeletePasswordJob(*service);
        break;
    default:
        return nullptr;
    }
    job->setKey(*key);
    // Owned by the caller, so that it outlives the signal that ends it.
    job->setAutoDelete(false);
    // Without a usable system keychain the job fails rather than storing the secret unencrypted.
    job->setInsecureFallback(false);
    // Queued, so that finished runs from the event loop even if the job ends inside start(). With
    // the job as context object, deleting it drops a call still pending.
    QObject::connect(job, &QKeychain::Job::finished, job, [finished, context] { finished(context); },
                     Qt::QueuedConnection);
    job->start();
    return job;
}

extern "C" Q_DECL_EXPORT int vireloKeychainOutcome(QObject *object, QString *text, QString *errorText)
{
    // The cast is unchecked: the object must come from vireloKeychainStart.
    auto *job = static_cast<QKeychain::Job *>(object);
    switch (job->error()) {
    case QKeychain::NoError:
        // Only a read job carries a value; after a write or a removal, text is left as it was.
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            *text = read->textData();
        return KeychainModule::Done;
    case QKeychain::EntryNotFound:
        return KeychainModule::EntryNotFound;
    default:
        *errorText = job->errorString();
        return KeychainModule::Failed;
    }
}
