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

class TestSecureStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("VIRELO_EXPECT_NO_KEYCHAIN"))
            return;
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run through scripts/test: it provides a private session bus with an unlocked keyring");
    }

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
