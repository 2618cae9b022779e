// The update dialog over a window, driven as a learner would (clicks reach
// the window through the platform, as real ones do), against the fake content
// server, with an update service whose hand-over to the installer is watched.

#include "fake_server.h"
#include "models/update_info.h"
#include "platform/app_dirs.h"
#include "platform/http_client.h"
#include "services/update_service.h"
#include "signing_key.h"
#include "test_support.h"
#include "widgets/update_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>


#include <memory>

namespace {

// The same file has two names: installerPath is what setStaticFile() and storageUrl() take,
// installerRoute the path under which the requests for it are scripted and counted. Change both
// together, or a script would wait on a route nobody asks for.
const QString installerPath = QStringLiteral("exe/virelo_setup.exe");
const QString installerRoute = QStringLiteral("/storage/exe/virelo_setup.exe");
// These French texts are compared whole with what the dialog shows, accents and punctuation
// included, so a new wording in the dialog has to be repeated here.
const QString preparing = QStringLiteral("Préparation du téléchargement...");
const QString downloadFailed = QStringLiteral("Échec du téléchargement. Vérifiez votre connexion.");
const QString launching = QStringLiteral("Lancement de l'installation...");
const QString refused = QStringLiteral("Installation refusée : la signature du fichier téléchargé n'est pas valide.");
const QString notStarted = QStringLiteral("Impossible de lancer l'installation. Veuillez réessayer.");

using testing::SigningKey;

// What the dialog showed at one change of its state.
struct Snapshot {
    // A fraction from 0 to 1, which stays 0 while the size of the download is unknown.
    double progress;
    QString status;
    bool downloading;
    bool failed;
    int barMaximum; // 0: indeterminate
    // Thousandths once barMaximum is 1000: half of the installer gives 500.
    int barValue;
    // isVisible() of the actions' container, so it is also false when the dialog around it is
    // hidden.
    bool actionsShown;
};

} // namespace

// Each test gets a new profile, service and window from init(), while the server, the key and the
// installer's bytes live for the whole run. A test opens the dialog with open(), clicks, waits for
// the attempt to end and then reads three records: snapshots for what was shown, started and quits
// for what the service's hooks were asked to do.
class TestUpdateDialog : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    // Signs what publish() puts on the server; init() gives its public half to the settings, so
    // the service accepts these signatures.
    SigningKey key;
    const QByteArray installer = testing::testInstaller(testing::randomBytes(1000, 7));
    // Thousandths of the installer: the pieces the server sends keep their
    // share of it whatever its size (a signed program on Windows).
    int share(int thousandths) const { return int(installer.size() * thousandths / 1000); }

    // The service is built over the client, the settings and the folders, so init() creates it
    // after them and cleanup() destroys it before them.
    std::unique_ptr<testing::TempProfile> profile;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AppDirs> dirs;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<UpdateService> service;
    // The paths given to the start hook. Nothing is run, and a path in this list is how
    // waitForAttemptEnd() recognises that the download and the signature check went through.
    QStringList started;
    int quits = 0;
    // What the start hook answers; init() sets it back to true, so a test that wants a refusal
    // sets it after init().
    bool startSucceeds = true;
    // Called inside the start hook, once the path is recorded, to let a test act at the very
    // moment the installer is being started.
    std::function<void()> duringStart;

    // The window the dialog stands over, with a button that must stay out of
    // reach while it is open.
    std::unique_ptr<QWidget> window;
    // Owned by the window through its layout, so the pointer holds from init() until cleanup()
    // destroys the window.
    QPushButton *behind = nullptr;
    int behindClicks = 0;

    // Filled by open() at each stateChanged, in order. The opening itself is not recorded, because
    // the connection is made after the dialog is shown.
    QList<Snapshot> snapshots;

    // The version is fixed because publish() signs the installer for this same version; an offer
    // of another one would have its signature refused.
    UpdateInfo offer(bool mandatory, const QString &changelog = QStringLiteral("Corrections\n- lecture plus fluide")) const
    {
        return {QStringLiteral("2.0.0"), changelog, server.storageUrl(installerPath), mandatory};
    }

    // Shows the dialog and records its states from then on. The button is handed over, not the
    // window, and the dialog still ends up as a child of the window, which deletes it. A test
    // where the dialog may close keeps the result in a QPointer.
    UpdateDialog *open(const UpdateInfo &info)
    {
        UpdateDialog *dialog = UpdateDialog::showFor(behind, *service, info);
        // The state is read inside the slot, while the signal is being emitted. Read after the
        // wait, the dialog would show only its last state. The connection ends with the dialog, so
        // the captured pointer does not outlive it here.
        connect(dialog, &UpdateDialog::stateChanged, this, [this, dialog] {
            auto *bar = dialog->findChild<QProgressBar *>(QStringLiteral("updateProgressBar"));
            // The values are matched to the members of Snapshot by position. The bar and the
            // actions are found by object name, so renaming them in the dialog breaks the
            // recording.
            snapshots << Snapshot{dialog->progress(),      dialog->statusText(), dialog->isDownloading(),
                                  dialog->hasFailed(),     bar->maximum(),       bar->value(),
                                  dialog->findChild<QWidget *>(QStringLiteral("updateActions"))->isVisible()};
        });
        return dialog;
    }

    // Finds a part by object name and type together: a button's name asked for as a QLabel gives
    // null.
    template <typename T>
    static T *part(UpdateDialog *dialog, const char *name)
    {
        return dialog->findChild<T *>(QString::fromLatin1(name));
    }

    // A click on the window behind the dialog, delivered as the platform
    // delivers a real one.
    void clickOutside(QPoint at = QPoint(12, 12)) { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at); }
    // The button's centre is translated into the window's coordinates and the click is given to
    // the window. Sent straight to the button it would go round the dialog and prove nothing about
    // what the dialog blocks.
    void clickOnBehindButton() { clickOutside(behind->mapTo(window.get(), behind->rect().center())); }

    static bool closed(const QPointer<UpdateDialog> &dialog) { return !dialog || !dialog->isVisible(); }

    // Static files stay on the server from one test to the next, so the unsigned case has to
    // remove the signature that init() has just published.
    void publish(bool signature)
    {
        server.setStaticFile(installerPath, installer);
        if (signature)
            server.setStaticFile(installerPath + QStringLiteral(".sig"), key.signRelease(installer, offer(false).version));
        else
            server.removeStaticFile(installerPath + QStringLiteral(".sig"));
    }

    // Waits until the attempt under way has ended one way or the other.
    bool waitForAttemptEnd(UpdateDialog *dialog)
    {
        // Ends at the first start or failure, or gives up after 20 seconds. A start that is going
        // to be refused also ends the wait, before the dialog has failed; a test of that case
        // waits for hasFailed() itself. The dialog must outlive the wait, as the parameter is a
        // plain pointer.
        return testing::spinUntil([&] { return !started.isEmpty() || (dialog && dialog->hasFailed()); }, 20000);
    }

    // Index of the first snapshot at or after `from` with exactly this status, or -1. The retry
    // test passes `from` to leave out the states of the first attempt.
    int indexOfStatus(const QString &status, int from = 0) const
    {
        for (int i = from; i < snapshots.size(); ++i) {
            if (snapshots[i].status == status)
                return i;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!key.publicKeyBase64().isEmpty());
        server.start();
    }

    void init()
    {
        // Scripts and recorded requests would otherwise carry over from the test before, and the
        // request counts would include its downloads.
        server.clearScripts();
        server.clearRequests();
        // Puts back the signature that a test of the unsigned installer may have removed.
        publish(true);
        profile = std::make_unique<testing::TempProfile>();
        settings = std::make_unique<Settings>(profile->settings(server.baseUrl()));
        settings->updatePublicKey = key.publicKeyBase64();
        dirs = std::make_unique<AppDirs>(settings->dataDir);
        QVERIFY(dirs->ensureExist());
        http = std::make_unique<HttpClient>();
        started.clear();
        quits = 0;
        startSucceeds = true;
        duringStart = nullptr;
        InstallHooks hooks;
        // Stands in for starting the installer. The path is recorded first, then the test's own
        // action runs, and a refusal gives its cause through `error` as well as returning false.
        hooks.start = [this](const QString &path, QString *error) {
            started << path;
            if (duringStart)
                duringStart();
            if (!startSucceeds)
                *error = QStringLiteral("le système a refusé de créer le processus");
            return startSucceeds;
        };
        // Only counted: really quitting would end the test program.
        hooks.quit = [this] { ++quits; };
        service = std::make_unique<UpdateService>(*http, *settings, *dirs, std::move(hooks));

        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("hostWindow"));
        window->resize(900, 640);
        auto *layout = new QVBoxLayout(window.get());
        behind = new QPushButton(QStringLiteral("Derrière"));
        behind->setObjectName(QStringLiteral("behindButton"));
        layout->addWidget(behind);
        behindClicks = 0;
        connect(behind, &QPushButton::clicked, this, [this] { ++behindClicks; });
        window->show();
        // The clicks go to the window's native handle, so the window has to exist on the platform
        // before a test begins.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        snapshots.clear();
    }

    void cleanup()
    {
        window.reset(); // and the dialogs over it
        // A dialog that asked for its deletion without reaching the event loop again is deleted
        // here, while the service is still alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        service.reset();
        http.reset();
        dirs.reset();
        settings.reset();
        profile.reset();
    }

    // --- what is offered --------------------------------------------------------------

    void offered_data()
    {
        // The mandatory row carries markup in its notes, to see it shown as written; the last row
        // has no notes and still expects the box.
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<QString>("changelog");
        QTest::newRow("optional") << false << QStringLiteral("Corrections\n- lecture plus fluide");
        QTest::newRow("mandatory") << true << QStringLiteral("Sécurité : <b>important</b>");
        QTest::newRow("empty notes") << false << QString();
    }

    void offered()
    {
        QFETCH(bool, mandatory);
        QFETCH(QString, changelog);
        UpdateDialog *dialog = open(offer(mandatory, changelog));
        QVERIFY(dialog->isVisible());
        QCOMPARE(part<QLabel>(dialog, "updateDialogTitle")->text(), QStringLiteral("Mise à jour 2.0.0"));
        QCOMPARE(part<QLabel>(dialog, "updateHeadline")->text(), QStringLiteral("Une nouvelle version est disponible !"));
        QCOMPARE(part<QLabel>(dialog, "updateNotesHeading")->text(), QStringLiteral("Nouveautés :"));
        // The notes unchanged (never read as markup), in their box even when empty.
        auto *notes = part<QLabel>(dialog, "updateChangelog");
        QCOMPARE(notes->text(), changelog);
        QCOMPARE(notes->textFormat(), Qt::PlainText);
        QVERIFY(part<QWidget>(dialog, "updateChangelogBox")->isVisible());
        QCOMPARE(part<QWidget>(dialog, "updateBody")->width(), 420);

        // A mandatory update offers no way to put it off: the button is hidden and the dialog is
        // not dismissible.
        QCOMPARE(part<QPushButton>(dialog, "updateLaterButton")->isVisible(), !mandatory);
        auto *main = part<QPushButton>(dialog, "updateNowButton");
        QVERIFY(main->isVisible());
        QCOMPARE(main->text(), QStringLiteral("Mettre à jour maintenant"));
        QVERIFY(!part<QWidget>(dialog, "updateProgressArea")->isVisible());
        QCOMPARE(dialog->isDismissible(), !mandatory);
        QCOMPARE(server.requestCount("*", installerRoute), 0); // nothing downloaded before the learner asks
    }

    // The manifest's version and notes are the server's text: markup stays text.
    void manifestTextIsPlain_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("heading") << "<h1>2.0.0</h1>";
        QTest::newRow("local picture") << "<img src=/tmp/x.png>";
        QTest::newRow("link") << "<a href=\"https://exemple.invalid/\">2.0.0</a>";
    }
    void manifestTextIsPlain()
    {
        QFETCH(QString, payload);
        // The payload serves as notes and as version, so it reaches the title too.
        UpdateInfo info = offer(false, payload);
        info.version = payload;
        UpdateDialog *dialog = open(info);
        auto *title = part<QLabel>(dialog, "updateDialogTitle");
        QCOMPARE(title->text(), QStringLiteral("Mise à jour ") + payload);
        QCOMPARE(title->textFormat(), Qt::PlainText);
        auto *notes = part<QLabel>(dialog, "updateChangelog");
        QCOMPARE(notes->text(), payload);
        QCOMPARE(notes->textFormat(), Qt::PlainText);
        // Goes through every label, so one that repeats the payload without being named above is
        // checked as well. A QLabel left on its automatic format would render such a text as
        // markup.
        for (auto *label : dialog->findChildren<QLabel *>()) {
            if (label->text().contains(payload))
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    // --- putting it off -------------------------------------------------------------

    void dismissal_data()
    {
        // There is no mandatory row for "Plus tard", because that button is hidden then.
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::newRow("optional, click outside") << false << "click outside" << true;
        QTest::newRow("optional, click on a button behind") << false << "click behind" << true;
        QTest::newRow("optional, Escape") << false << "Escape" << true;
        QTest::newRow("optional, Plus tard") << false << "Plus tard" << true;
        QTest::newRow("optional, window closed") << false << "close" << true;
        QTest::newRow("mandatory, click outside") << true << "click outside" << false;
        QTest::newRow("mandatory, click on a button behind") << true << "click behind" << false;
        QTest::newRow("mandatory, Escape") << true << "Escape" << false;
        QTest::newRow("mandatory, window closed") << true << "close" << false;
    }

    void dismissal()
    {
        QFETCH(bool, mandatory);
        QFETCH(QString, how);
        QFETCH(bool, closes);
        // The QPointer turns null when the dialog is deleted, which is how the test tells deleted
        // from merely hidden.
        QPointer<UpdateDialog> dialog = open(offer(mandatory));
        if (how == QLatin1String("click outside"))
            clickOutside();
        else if (how == QLatin1String("click behind"))
            clickOnBehindButton();
        else if (how == QLatin1String("Escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == QLatin1String("Plus tard"))
            QTest::mouseClick(part<QPushButton>(dialog, "updateLaterButton"), Qt::LeftButton);
        else
            dialog->close();

        if (closes) {
            QTRY_VERIFY(!dialog); // and deleted
        } else {
            // Leaves time for a closing under way to finish; checked at once, a dialog about to go
            // would still look open.
            QTest::qWait(50);
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
        }
        // Whatever happened to the dialog, the click never reached the window behind it.
        QCOMPARE(behindClicks, 0);
        QCOMPARE(started.size(), 0);

        if (!closes) {
            // Nor does the keyboard while the dialog stays.
            behind->setFocus();
            // Space presses a focused button, so a count still at 0 shows that the key was kept
            // from it.
            QTest::keyClick(window->windowHandle(), Qt::Key_Space);
            QCOMPARE(behindClicks, 0);
        } else {
            // Once it is gone the window is in reach again.
            clickOnBehindButton();
            // This click also proves the aim: the 0 counted earlier came from the dialog and not
            // from a click that missed the button.
            QCOMPARE(behindClicks, 1);
        }
    }

    void oneDialogPerWindow()
    {
        QPointer<UpdateDialog> first = open(offer(false));
        // A second offer while a dialog is open returns that dialog and opens no other.
        QCOMPARE(UpdateDialog::showFor(behind, *service, offer(true)), first.data());
        QCOMPARE(window->findChildren<UpdateDialog *>().size(), 1);
        // The click closes it, so the first, optional offer stayed in force; had the mandatory one
        // replaced it, the dialog would have remained.
        clickOutside();
        QTRY_VERIFY(!first);
        UpdateDialog *second = UpdateDialog::showFor(behind, *service, offer(true));
        QVERIFY(second);
        QVERIFY(second->updateInfo().mandatory);
    }

    // --- download and installation --------------------------------------------------

    void downloadsThenInstalls_data()
    {
        // With an installer of 1000 bytes, a first piece of 999 is 99.9 %, shown as 100% when
        // rounded and as 99% if it were cut.
        QTest::addColumn<int>("perMille"); // the first piece, in thousandths of the installer
        QTest::addColumn<QString>("firstStatus");
        QTest::newRow("half") << 500 << QStringLiteral("Téléchargement... 50%");
        QTest::newRow("rounded, not cut") << 999 << QStringLiteral("Téléchargement... 100%");
    }

    void downloadsThenInstalls()
    {
        QFETCH(int, perMille);
        QFETCH(QString, firstStatus);
        // share() rounds down to whole bytes, so the expected fraction is computed from the piece
        // itself: with 1235 bytes, half is 617 and the fraction 0.4996, not 0.5.
        const int piece = share(perMille);
        const double firstFraction = double(piece) / double(installer.size());
        // Pieces far enough apart to arrive one by one.
        server.script("GET", installerRoute, fake::Script{.dripChunkBytes = piece, .dripDelayMs = 150});
        QPointer<UpdateDialog> dialog = open(offer(false));
        // While the installer is being started the dialog cannot be put off.
        bool shownDuringStart = false;
        // Runs within the start hook. The result is kept in a variable and checked later, since a
        // QVERIFY in here would leave only the lambda.
        duringStart = [&] {
            clickOutside();
            shownDuringStart = dialog && dialog->isVisible();
        };

        QTest::mouseClick(part<QPushButton>(dialog, "updateNowButton"), Qt::LeftButton);
        QVERIFY(waitForAttemptEnd(dialog));

        // First the preparation: an indeterminate bar, no actions.
        QVERIFY(!snapshots.isEmpty());
        const Snapshot first = snapshots.first();
        QCOMPARE(first.status, preparing);
        QVERIFY(first.downloading);
        QVERIFY(!first.failed);
        QCOMPARE(first.barMaximum, 0);
        QVERIFY(!first.actionsShown);

        // Then the fractions, the percentage rounded.
        const int firstProgress = indexOfStatus(firstStatus);
        // Greater than 0, as index 0 is the preparation.
        QVERIFY2(firstProgress > 0, qPrintable(firstStatus));
        QCOMPARE(snapshots[firstProgress].progress, firstFraction);
        QCOMPARE(snapshots[firstProgress].barMaximum, 1000);
        // The bar is finer than the text: at 999 bytes of 1000 it stands at 999 while the status
        // already reads 100%.
        QCOMPARE(snapshots[firstProgress].barValue, qRound(firstFraction * 1000));
        QCOMPARE(snapshots.last().status, launching);
        QCOMPARE(snapshots.last().progress, 1.0);
        QVERIFY(snapshots.last().downloading);
        QVERIFY(!snapshots.last().actionsShown);

        // The downloaded installer was handed over, and the program told to end.
        QCOMPARE(started, QStringList{service->installerPath()});
        // The wait above ended when the start was recorded, and the quit hook is called only after
        // that, hence the retrying comparison.
        QTRY_COMPARE(quits, 1);
        QVERIFY(shownDuringStart);
        QCOMPARE(behindClicks, 0);
        for (const Snapshot &s : snapshots)
            QVERIFY(!s.failed);
    }

    void unknownSizeStaysIndeterminate()
    {
        // A chunked answer announces no size, so there is nothing to compute a fraction from.
        server.script("GET", installerRoute, fake::Script{.dripChunkBytes = share(250), .dripDelayMs = 30, .chunked = true});
        UpdateDialog *dialog = open(offer(true));
        QTest::mouseClick(part<QPushButton>(dialog, "updateNowButton"), Qt::LeftButton);
        QVERIFY(waitForAttemptEnd(dialog));
        QCOMPARE(started.size(), 1);
        QStringList statuses;
        for (const Snapshot &s : snapshots) {
            statuses << s.status;
            QCOMPARE(s.barMaximum, 0);
            QCOMPARE(s.progress, 0.0);
        }
        // Exactly two states: the pieces that arrive in between change nothing the dialog shows.
        QCOMPARE(statuses, (QStringList{preparing, launching}));
    }

    // An error page is no installer: the dialog says what the server
    // answered, never that a signature is invalid.
    void errorAnswerInsteadOfTheInstaller()
    {
        server.script("GET", installerRoute, fake::Script{.status = 404, .body = QByteArray("<html>Introuvable</html>")});
        UpdateDialog *dialog = open(offer(false));
        QTest::mouseClick(part<QPushButton>(dialog, "updateNowButton"), Qt::LeftButton);
        QVERIFY(waitForAttemptEnd(dialog));
        QVERIFY(dialog->hasFailed());
        // The service's own message follows the dialog's prefix. The fixed text about the
        // connection is kept for failures where the server gave no such answer.
        const QString expected = QStringLiteral("Échec du téléchargement : Le serveur n'a pas envoyé l'installateur (erreur 404).");
        QCOMPARE(dialog->statusText(), expected);
        QCOMPARE(part<QLabel>(dialog, "updateStatus")->text(), expected);
        QVERIFY(dialog->statusText() != refused);
        QVERIFY(started.isEmpty());
    }

    void failedDownloadThenRetry_data()
    {
        QTest::addColumn<bool>("mandatory");
        QTest::newRow("optional") << false;
        QTest::newRow("mandatory") << true;
    }

    void failedDownloadThenRetry()
    {
        QFETCH(bool, mandatory);
        // The first answer breaks off after 40 % of its bytes; the next ones are whole.
        server.script("GET", installerRoute,
                      fake::Script{.dripChunkBytes = share(200), .dripDelayMs = 20, .cutAfterBytes = share(400), .remaining = 1});
        // Takes over once the first script has served its single request.
        server.script("GET", installerRoute, fake::Script{.dripChunkBytes = share(200), .dripDelayMs = 100});
        // In place before the click, so that the error line of the first attempt is caught.
        testing::LogCapture log;
        UpdateDialog *dialog = open(offer(mandatory));
        QTest::mouseClick(part<QPushButton>(dialog, "updateNowButton"), Qt::LeftButton);
        QVERIFY(waitForAttemptEnd(dialog));

        QVERIFY(dialog->hasFailed());
        QVERIFY(!dialog->isDownloading());
        QCOMPARE(dialog->statusText(), downloadFailed);
        auto *status = part<QLabel>(dialog, "updateStatus");
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), downloadFailed);
        // The colour is searched for as text in the style sheet; the same colour written another
        // way would not be found.
        QVERIFY2(status->styleSheet().contains(QStringLiteral("#f44336")), qPrintable(status->styleSheet()));
        QVERIFY(!part<QProgressBar>(dialog, "updateProgressBar")->isVisible());
        // The same button serves both attempts and only its text changes.
        auto *main = part<QPushButton>(dialog, "updateNowButton");
        QVERIFY(main->isVisible());
        QCOMPARE(main->text(), QStringLiteral("Réessayer"));
        QCOMPARE(part<QPushButton>(dialog, "updateLaterButton")->isVisible(), !mandatory);
        QVERIFY(log.contains(QStringLiteral("[Update] Erreur téléchargement : ")));
        QVERIFY(started.isEmpty());

        // "Réessayer": a new attempt from the start, the failure forgotten.
        const int before = snapshots.size();
        QTest::mouseClick(main, Qt::LeftButton);
        // Waits for the start alone, so a second failure would use up the 20 seconds and fail
        // here.
        QVERIFY(testing::spinUntil([&] { return !started.isEmpty(); }, 20000));
        QVERIFY(snapshots.size() > before);
        const Snapshot retry = snapshots[before];
        QCOMPARE(retry.status, preparing);
        QVERIFY(!retry.failed);
        QVERIFY(retry.downloading);
        QCOMPARE(retry.progress, 0.0);
        QCOMPARE(retry.barMaximum, 0);
        QVERIFY(!retry.actionsShown);
        QVERIFY(indexOfStatus(QStringLiteral("Téléchargement... 20%"), before) > before);
        QCOMPARE(snapshots.last().status, launching);
        // One request for each attempt: the retry downloads from the beginning.
        QCOMPARE(server.requestCount("GET", installerRoute), 2);
    }

    void installerNotHandedOver_data()
    {
        // Without a signature the service refuses before the start hook is reached, hence 0
        // starts; in the other row the hook is called once and says no.
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<bool>("startSucceeds");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("starts");
        QTest::newRow("no signature") << false << true << refused << 0;
        QTest::newRow("not started") << true << false << notStarted << 1;
    }

    void installerNotHandedOver()
    {
        QFETCH(bool, isSigned);
        QFETCH(bool, startSucceeds);
        QFETCH(QString, message);
        QFETCH(int, starts);
        publish(isSigned);
        // The fetched column hides the member of the same name, so `this` is needed to reach the
        // one the hook reads.
        this->startSucceeds = startSucceeds;
        UpdateDialog *dialog = open(offer(false));
        QTest::mouseClick(part<QPushButton>(dialog, "updateNowButton"), Qt::LeftButton);
        // Waits for the failure itself: in the "not started" row the start is recorded before the
        // dialog learns that it was refused.
        QVERIFY(testing::spinUntil([&] { return dialog->hasFailed(); }, 20000));

        QCOMPARE(started.size(), starts);
        QCOMPARE(quits, 0);
        QCOMPARE(snapshots.last().status, message);
        QVERIFY(!dialog->isDownloading());
        auto *status = part<QLabel>(dialog, "updateStatus");
        QCOMPARE(status->text(), message);
        QVERIFY(status->styleSheet().contains(QStringLiteral("#f44336")));
        QCOMPARE(part<QPushButton>(dialog, "updateNowButton")->text(), QStringLiteral("Réessayer"));
        QVERIFY(part<QPushButton>(dialog, "updateNowButton")->isVisible());
        QVERIFY(dialog->isDismissible()); // the attempt is over: it may be put off again
    }

    // --- closing during a download ----------------------------------------------------

    void clickOutsideDuringDownload_data()
    {
        QTest::addColumn<bool>("mandatory");
        QTest::newRow("optional: abandoned") << false;
        QTest::newRow("mandatory: goes on") << true;
    }

    void clickOutsideDuringDownload()
    {
        QFETCH(bool, mandatory);
        // Twenty pieces 40 ms apart take about 0.8 second, which leaves time to click before the
        // download is complete.
        server.script("GET", installerRoute, fake::Script{.dripChunkBytes = share(50), .dripDelayMs = 40});
        testing::LogCapture log;
        QPointer<UpdateDialog> dialog = open(offer(mandatory));
        QTest::mouseClick(part<QPushButton>(dialog, "updateNowButton"), Qt::LeftButton);
        // A progress above 0 shows that the bytes are arriving, so the click falls within the
        // download and not in its preparation.
        QVERIFY(testing::spinUntil([&] { return dialog->progress() > 0; }, 20000));
        clickOutside();

        if (mandatory) {
            QVERIFY(dialog && dialog->isVisible());
            QVERIFY(waitForAttemptEnd(dialog));
            QCOMPARE(started.size(), 1);
            return;
        }
        QTRY_VERIFY(!dialog);
        // The download stops at its next piece, and nothing is installed.
        QVERIFY(testing::spinUntil(
            [&] { return log.contains(QStringLiteral("[Update] Erreur téléchargement : Exception: Téléchargement abandonné")); },
            20000));
        // Time for a start that should not come; without it the check could run before a late one.
        QTest::qWait(100);
        QVERIFY(started.isEmpty());
        QCOMPARE(quits, 0);
        QCOMPARE(behindClicks, 0);
    }
};

// Makes a QApplication, which widgets need. The moc output is included below because the Q_OBJECT
// class is declared in this source and not in a header.
QTEST_MAIN(TestUpdateDialog)
#include "test_update_dialog.moc"
