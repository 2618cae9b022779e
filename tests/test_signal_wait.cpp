// Waiting for a signal of an object that may go while it is awaited: the
// waiting coroutine always ends, whichever comes first.

#include "platform/signal_wait.h"
#include "test_support.h"

#include <QTest>
#include <QTimer>

#include <memory>

using testing::runTask;

namespace {

class Sender : public QObject {
    Q_OBJECT
signals:
    void done();
};

} // namespace

class TestSignalWait : public QObject {
    Q_OBJECT

private slots:
    // What ends the wait → whether the signal is said to have come.
    void endsOnWhatComesFirst_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("arrived");
        QTest::newRow("signal, no limit") << "signal" << -1 << true;
        QTest::newRow("signal before the limit") << "signal" << 5000 << true;
        QTest::newRow("sender deleted, no limit") << "delete" << -1 << false;
        QTest::newRow("sender deleted before the limit") << "delete" << 5000 << false;
        QTest::newRow("limit") << "nothing" << 50 << false;
    }
    void endsOnWhatComesFirst()
    {
        QFETCH(QString, event);
        QFETCH(int, limitMs);
        QFETCH(bool, arrived);
        auto *sender = new Sender;
        QPointer<Sender> guard(sender);
        QTimer::singleShot(20, [&] {
            if (event == QLatin1String("signal"))
                emit sender->done();
            else if (event == QLatin1String("delete"))
                delete sender;
        });
        const auto outcome = runTask(signalOrGone(sender, &Sender::done, std::chrono::milliseconds(limitMs)), 3000);
        QVERIFY(outcome.ok());
        QCOMPARE(*outcome.value, arrived);
        delete guard.data();
    }

    // A signal that comes again, or the sender going, once the wait has
    // ended reaches nothing that is gone.
    void nothingAfterTheEnd()
    {
        auto sender = std::make_unique<Sender>();
        const auto outcome = runTask(signalOrGone(sender.get(), &Sender::done, std::chrono::milliseconds(10)), 3000);
        QVERIFY(outcome.ok());
        QVERIFY(!*outcome.value);
        emit sender->done();
        sender.reset();
        QTest::qWait(20);
    }

    void noSenderIsNoWait()
    {
        const auto outcome = runTask(signalOrGone(static_cast<Sender *>(nullptr), &Sender::done), 1000);
        QVERIFY(outcome.ok());
        QVERIFY(!*outcome.value);
    }
};

QTEST_GUILESS_MAIN(TestSignalWait)
#include "test_signal_wait.moc"
