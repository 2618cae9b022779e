// The secure credential store against the real secret service (gnome-keyring
// in the private D-Bus session that scripts/test starts). Run with the
// argument "unavailable" and no session bus, it checks the failure instead.

#include "platform/app_dirs.h"
#include "platform/secure_store.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h: it relies on its types.
#include <wincred.h>

// What the Credential Manager holds under `target`, read without the program.
static std::optional<QByteArray> credentialBlob(const QString &target)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(reinterpret_cast<LPCWSTR>(target.utf16()), CRED_TYPE_GENERIC, 0, &credential))
        return std::nullopt;
    const QByteArray blob(reinterpret_cast<const char *>(credential->CredentialBlob), qsizetype(credential->CredentialBlobSize));
    CredFree(credential);
    return blob;
}
#endif

class TestSecureStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("VIRELO_EXPECT_NO_KEYCHAIN"))
            return;
#ifndef Q_OS_WIN
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run through scripts/test: it provides a private session bus with an unlocked keyring");
#endif
    }

#ifdef Q_OS_WIN
    // Each profile's secrets are credentials of its own, named after the
    // profile's service and the entry: an entry "auth_token" of another
    // program, or of another profile, is never read or overwritten.
    void windowsCredentialsOfTheProfileOnly()
    {
        testing::TempProfile profile;
        const QString service = AppDirs(profile.dataDir()).keychainService();
        KeychainSecureStore store(service);
        const QString target = service + QStringLiteral("/auth_token");

        // Another program's entry under the bare name.
        const std::wstring foreignTarget = L"auth_token";
        QByteArray foreignBlob("jeton d'un autre programme");
        CREDENTIALW foreign = {};
        foreign.Type = CRED_TYPE_GENERIC;
        foreign.TargetName = const_cast<wchar_t *>(foreignTarget.c_str());
        foreign.CredentialBlobSize = DWORD(foreignBlob.size());
        foreign.CredentialBlob = reinterpret_cast<LPBYTE>(foreignBlob.data());
        foreign.Persist = CRED_PERSIST_LOCAL_MACHINE;
        QVERIFY(CredWriteW(&foreign, 0));

        QVERIFY(!testing::runTask(store.read(QStringLiteral("auth_token"))).value->has_value());
        const QString secret = QStringLiteral("jeton-éàü-") + QString(1500, QLatin1Char('x'));
        const auto written = testing::runTask(store.write(QStringLiteral("auth_token"), secret));
        QVERIFY2(written.ok(), qPrintable(written.errorText));
        QCOMPARE(credentialBlob(target).value_or(QByteArray()), secret.toUtf8());
        QCOMPARE(credentialBlob(QStringLiteral("auth_token")).value_or(QByteArray()), foreignBlob);

        // Past what one credential can hold: a French failure, nothing written.
        auto tooLong = testing::runTask(store.write(QStringLiteral("saved_password"), QString(3000, QLatin1Char('y'))));
        QVERIFY(tooLong.error);
        QVERIFY2(tooLong.errorText.contains(QStringLiteral("octets")), qPrintable(tooLong.errorText));
        QVERIFY(!credentialBlob(service + QStringLiteral("/saved_password")));

        QVERIFY(testing::runTask(store.remove(QStringLiteral("auth_token"))).ok());
        QVERIFY(!credentialBlob(target));
        QCOMPARE(credentialBlob(QStringLiteral("auth_token")).value_or(QByteArray()), foreignBlob);
        QVERIFY(CredDeleteW(foreignTarget.c_str(), CRED_TYPE_GENERIC, 0));
    }
#endif

    void roundTrip()
    {
        if (qEnvironmentVariableIsSet("VIRELO_EXPECT_NO_KEYCHAIN"))
            return;
        testing::TempProfile profile;
        KeychainSecureStore store(AppDirs(profile.dataDir()).keychainService());
        const QString key = QStringLiteral("auth_token");
        const QString secret = QStringLiteral("jeton-très-secret-éàü-%1").arg(QDateTime::currentMSecsSinceEpoch());

        auto missing = testing::runTask(store.read(key));
        QVERIFY2(missing.ok(), qPrintable(missing.errorText));
        QVERIFY(!missing.value->has_value());

        QVERIFY(testing::runTask(store.write(key, secret)).ok());
        auto read = testing::runTask(store.read(key));
        QVERIFY2(read.ok(), qPrintable(read.errorText));
        QCOMPARE(read.value->value_or(QString()), secret);

        // Overwrite, then a second profile does not see it.
        QVERIFY(testing::runTask(store.write(key, QStringLiteral("autre"))).ok());
        QCOMPARE(testing::runTask(store.read(key)).value->value_or(QString()), QStringLiteral("autre"));
        testing::TempProfile other;
        KeychainSecureStore otherStore(AppDirs(other.dataDir()).keychainService());
        QVERIFY(!testing::runTask(otherStore.read(key)).value->has_value());

        // Delete, and delete again (not a failure).
        QVERIFY(testing::runTask(store.remove(key)).ok());
        QVERIFY(!testing::runTask(store.read(key)).value->has_value());
        QVERIFY(testing::runTask(store.remove(key)).ok());

        // The secret never reached a file of the profile.
        QDirIterator it(profile.dataDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains(secret.toUtf8()));
        }
    }

    void failsClearlyWithoutSecretService()
    {
        if (!qEnvironmentVariableIsSet("VIRELO_EXPECT_NO_KEYCHAIN"))
            return;
        KeychainSecureStore store(QStringLiteral("Virelo-test-sans-trousseau"));
        for (int op = 0; op < 3; ++op) {
            testing::TaskOutcome<void> outcome;
            if (op == 0) {
                auto r = testing::runTask(store.read(QStringLiteral("encryption_key")));
                outcome.finished = r.finished;
                outcome.error = r.error;
                outcome.errorText = r.errorText;
            } else if (op == 1) {
                outcome = testing::runTask(store.write(QStringLiteral("encryption_key"), QStringLiteral("x")));
            } else {
                outcome = testing::runTask(store.remove(QStringLiteral("encryption_key")));
            }
            QVERIFY2(outcome.finished, "a missing secret service must not hang");
            QVERIFY(outcome.error);
            QVERIFY2(outcome.errorText.startsWith(QStringLiteral("Exception: Le trousseau sécurisé n'a pas pu")),
                     qPrintable(outcome.errorText));
        }
    }
};

QTEST_GUILESS_MAIN(TestSecureStore)
#include "test_secure_store.moc"
