// The background download outside the window: the state of the taskbar
// button for each state of the band, the one notification once every lesson
// kept offline is on the disk (decided with fakes of the system), and the
// system's own calls: the desktop's notification service over the session
// bus on Linux, ITaskbarList3 and the notification area on a real window on
// Windows.

#include "platform/desktop_notifier.h"
#include "platform/taskbar_progress.h"
#include "services/background_download_report.h"
#include "services/video_service.h"
#include "test_support.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTest>
#include <QWidget>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QVariantMap>
#endif

namespace {

using State = TaskbarProgress::State;

struct Shown {
    State state;
    double fraction;
};

class FakeTaskbar final : public TaskbarProgress {
public:
    explicit FakeTaskbar(QList<Shown> &calls) : m_calls(calls) {}
    bool show(State state, double fraction) override
    {
        m_calls.append({state, fraction});
        return true;
    }

private:
    QList<Shown> &m_calls;
};

class FakeNotifier final : public DesktopNotifier {
public:
    explicit FakeNotifier(QStringList &texts) : m_texts(texts) {}
    bool notify(const QString &, const QString &text) override
    {
        m_texts.append(text);
        return true;
    }

private:
    QStringList &m_texts;
};

// A run of the videos: "fetched=N", "failed=N", "paused", "disk full",
// "broken" (the lists could not be had), "total=N" (3 unless given).
PreloadResult runResult(const QString &description)
{
    PreloadResult result;
    result.success = true;
    result.totalVideos = 3;
    for (const QString &part : description.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int value = part.section(QLatin1Char('='), 1).toInt();
        if (part.startsWith(QLatin1String("fetched=")))
            result.fetchedVideos = value;
        else if (part.startsWith(QLatin1String("failed=")))
            result.failedVideos = value;
        else if (part.startsWith(QLatin1String("total=")))
            result.totalVideos = value;
        else if (part == QLatin1String("paused"))
            result = PreloadResult{.success = false, .paused = true};
        else if (part == QLatin1String("full"))
            result = PreloadResult{.success = false, .error = QStringLiteral("plein"), .diskFull = QStringLiteral("plein")};
        else if (part == QLatin1String("broken"))
            result = PreloadResult{.success = false, .error = QStringLiteral("Exception: hors ligne")};
    }
    return result;
}

} // namespace

#ifndef Q_OS_WIN
// The desktop's notification service (org.freedesktop.Notifications), its one
// method the program calls.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<QStringList> received; // application, icon, summary, body

public slots:
    uint Notify(const QString &application, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        received.append({application, icon, summary, body});
        return uint(received.size());
    }
};
#endif

class TestBackgroundDownloadReport : public QObject {
    Q_OBJECT

    QList<Shown> m_calls;
    QStringList m_notified;
    std::unique_ptr<BackgroundDownloadReport> m_report;

private slots:
    void init()
    {
        m_calls.clear();
        m_notified.clear();
        m_report = std::make_unique<BackgroundDownloadReport>(std::make_unique<FakeTaskbar>(m_calls),
                                                              std::make_unique<FakeNotifier>(m_notified));
    }

    // The band's states as the home screen goes through them, and the
    // button's state after each.
    void buttonFollowsTheBand_data()
    {
        QTest::addColumn<QString>("lastRun"); // how the last run of the videos ended; "" none yet
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("stopped"); // paused, or for want of room
        QTest::addColumn<int>("state");

        QTest::newRow("videos downloading") << "" << true << false << int(State::Normal);
        QTest::newRow("paused by the learner") << "" << false << true << int(State::Paused);
        QTest::newRow("paused from an earlier sitting") << "paused" << false << true << int(State::Paused);
        QTest::newRow("disk full") << "full" << false << true << int(State::Paused);
        QTest::newRow("failed, signs' pictures downloading") << "broken" << true << false << int(State::Error);
        QTest::newRow("failed, band gone") << "broken" << false << false << int(State::Error);
        QTest::newRow("some lessons failed") << "fetched=2 failed=1" << false << false << int(State::Error);
        QTest::newRow("failed, then paused") << "broken" << false << true << int(State::Paused);
        QTest::newRow("signs' pictures downloading") << "fetched=3" << true << false << int(State::Normal);
        QTest::newRow("all done") << "fetched=3" << false << false << int(State::None);
    }

    void buttonFollowsTheBand()
    {
        QFETCH(QString, lastRun);
        QFETCH(bool, running);
        QFETCH(bool, stopped);
        QFETCH(int, state);

        if (!lastRun.isEmpty()) {
            m_report->videosStarted();
            m_report->bandChanged(0.25, false, true);
            m_report->videosEnded(runResult(lastRun));
        }
        m_report->bandChanged(0.5, stopped, running);
        QCOMPARE(int(m_report->state()), state);
        QVERIFY(!m_calls.isEmpty());
        QCOMPARE(int(m_calls.last().state), state);
        if (State(state) != State::None)
            QCOMPARE(m_calls.last().fraction, 0.5);
    }

    // The next run clears the red; a piece of a download that moves the band
    // less than the button can show is not sent again.
    void nextRunClearsTheErrorAndRepeatsAreNotSent()
    {
        m_report->videosStarted();
        m_report->bandChanged(0.25, false, true);
        m_report->videosEnded(runResult(QStringLiteral("broken")));
        m_report->bandChanged(0.25, false, false);
        QCOMPARE(m_report->state(), State::Error);

        m_report->videosStarted();
        m_report->bandChanged(0.5, false, true);
        QCOMPARE(m_report->state(), State::Normal);
        const qsizetype sent = m_calls.size();
        for (double piece = 0.5; piece < 0.5004; piece += 0.0001)
            m_report->bandChanged(piece, false, true);
        QCOMPARE(m_calls.size(), sent);
        m_report->bandChanged(0.9, false, true);
        QCOMPARE(m_calls.size(), sent + 1);
    }

    void notifiesOnceWhenEveryLessonIsStored_data()
    {
        QTest::addColumn<QStringList>("runs");
        QTest::addColumn<int>("notifications");

        QTest::newRow("last lessons downloaded") << QStringList{"fetched=3"} << 1;
        QTest::newRow("everything stored already") << QStringList{"fetched=0"} << 0;
        QTest::newRow("a later run finds everything") << QStringList{"fetched=3", "fetched=0", "fetched=0"} << 1;
        QTest::newRow("a lesson failed") << QStringList{"fetched=2 failed=1"} << 0;
        QTest::newRow("failed, then the rest came") << QStringList{"fetched=2 failed=1", "fetched=1"} << 1;
        QTest::newRow("lists unavailable, then complete") << QStringList{"broken", "fetched=0"} << 1;
        QTest::newRow("paused, then resumed to the end") << QStringList{"paused", "fetched=1"} << 1;
        QTest::newRow("disk full") << QStringList{"fetched=1 full"} << 0;
        QTest::newRow("no language kept offline") << QStringList{"total=0"} << 0;
        QTest::newRow("a language switched on later") << QStringList{"fetched=3", "fetched=0", "fetched=2"} << 2;
    }

    void notifiesOnceWhenEveryLessonIsStored()
    {
        QFETCH(QStringList, runs);
        QFETCH(int, notifications);
        for (const QString &run : runs) {
            m_report->videosStarted();
            m_report->videosEnded(runResult(run));
        }
        QCOMPARE(m_notified.size(), notifications);
        for (const QString &text : std::as_const(m_notified))
            QCOMPARE(text, QStringLiteral("Toutes les leçons sont disponibles hors ligne"));
    }

#ifdef Q_OS_WIN
    // The real ITaskbarList3 on a real top-level window: every state is
    // accepted (Wine's taskbar list accepts the calls; only Windows draws them).
    void windowsTaskbarAcceptsEveryState()
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Virelo"));
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        testing::LogCapture log;
        std::unique_ptr<TaskbarProgress> taskbar = TaskbarProgress::forWindow(window.winId());
        QVERIFY(taskbar->show(State::Normal, 0.25));
        QVERIFY(taskbar->show(State::Paused, 0.5));
        QVERIFY(taskbar->show(State::Error, 0.5));
        QVERIFY(taskbar->show(State::Normal, 1.0));
        QVERIFY(taskbar->show(State::None, 0));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // The notification area's balloon, tied to a real window.
    void windowsNotificationIsHandedToTheShell()
    {
        QWidget window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::unique_ptr<DesktopNotifier> notifier = DesktopNotifier::forWindow(window.winId());
        QVERIFY(notifier->notify(QStringLiteral("Virelo"), BackgroundDownloadReport::allOfflineText()));
    }
#else
    // The notification reaches the desktop's service over the session bus,
    // as the service reads it; without a service, nothing but a log line.
    void linuxNotificationReachesTheDesktopService()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus: run through scripts/test, which gives the tests a private one");
        const QString name = QStringLiteral("org.freedesktop.Notifications");
        if (bus.interface()->isServiceRegistered(name))
            QSKIP("a real notification service runs on this bus: run through scripts/test");

        // Without a service: nothing shown, one line said.
        {
            testing::LogCapture log;
            std::unique_ptr<DesktopNotifier> notifier = DesktopNotifier::forWindow(0);
            notifier->notify(QStringLiteral("Virelo"), BackgroundDownloadReport::allOfflineText());
            QTRY_VERIFY(log.contains(QStringLiteral("[Notification] Pas de service de notification sur ce bureau : ")));
        }

        // The desktop's service, on a connection of its own.
        NotificationService service;
        QDBusConnection desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
        const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("desktop")); });
        QVERIFY(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(name));
        std::unique_ptr<DesktopNotifier> notifier = DesktopNotifier::forWindow(0);
        QVERIFY(notifier->notify(QStringLiteral("Virelo"), BackgroundDownloadReport::allOfflineText()));
        QTRY_COMPARE(service.received.size(), 1);
        QCOMPARE(service.received.first(),
                 (QStringList{"Virelo", "virelo", "Virelo", "Toutes les leçons sont disponibles hors ligne"}));
    }
#endif
};


QTEST_MAIN(TestBackgroundDownloadReport)
#include "test_background_download_report.moc"
