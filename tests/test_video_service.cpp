// The lesson catalogue against the fake content server, with the real
// preferences file and keychain: lists and their offline copies, languages,
// video paths, the bulk download and the refresh.
//
// One executable per module: these are the behaviours of the one VideoService.
// Over 600 lines because its lists, its bulk download and its refresh each
// have their failures and their offline copies to check against the server.

#include "services/app_context.h"
#include "context_setup.h"
#include "fake_server.h"
#include "platform/shared_answers.h"
#include "platform/log.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/secure_media_cache.h"
#include "services/video_service.h"
#include "test_support.h"
#include <QElapsedTimer>
#include "services/media_cipher.h"
#include "platform/cancellation.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using testing::runTask;
using fake::Subject;

namespace {

// Builds the server's side of a list, in the order given, which the tests rely on. With {3, 1} and
// "videos/fr/%1.mp4" it gives 3 with videos/fr/3.mp4, then 1 with videos/fr/1.mp4.
QList<Subject> subjects(const QList<int> &numbers, const QString &pattern)
{
    QList<Subject> list;
    for (int n : numbers)
        list << Subject{n, pattern.arg(n)};
    return list;
}

QList<int> numbers(const SubjectList &list)
{
    return subjectNumbers(list);
}

// The background download of every lesson, started at once and paused
// through `cancel`; `seen` follows its overall progress.
struct BackgroundRun {
    // A QCoro task starts at once, so start() runs inside this constructor up to its first real
    // wait. The members it uses must therefore be initialised before the task.
    explicit BackgroundRun(VideoService &videos) : task(start(videos)) {}
    // The running coroutine writes to this object through its this pointer, so a copy would never
    // see the result. Deleting the copy also leaves the struct without a move.
    BackgroundRun(const BackgroundRun &) = delete;
    BackgroundRun &operator=(const BackgroundRun &) = delete;

    std::shared_ptr<Cancellation> cancel = std::make_shared<Cancellation>();
    double seen = 0;
    // Empty until the run has ended, whether finished or paused, so tests wait on it as the sign
    // that the run is over.
    std::optional<PreloadResult> result;
    QCoro::Task<void> task; // last: it starts once the rest is there

private:
    QCoro::Task<void> start(VideoService &videos)
    {
        // Accepts any arguments, so one lambda can stand for both callbacks although they have
        // different parameters.
        const auto none = [](auto &&...) {};
        result = co_await videos.preloadAllVideos(none, none, [this](int, double f) { seen = f; }, false, cancel);
    }
};

} // namespace

// The fake server lives for the whole class, while each data row gets a new profile and a new
// context, so stored lists, videos and settings do not carry over. Tests set up the server's
// lists, call the service through runTask(), then check three things: the answer, what the server
// was asked, and what was stored or logged. The service's underscore methods let them plant and
// read the offline copies without any request.
class TestVideoService : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    std::unique_ptr<testing::TempProfile> dir;
    std::unique_ptr<AppContext> context;

    // Goes through the context at each call because init() replaces it; a reference kept from an
    // earlier test would dangle.
    VideoService &videos() { return context->videoService(); }
    PreferencesStore &preferences() { return context->preferences(); }
    // Standard subjects carry a complete address, special ones a path below the server's storage.
    // This gives the complete form, and also what a special path is expected to become when it is
    // downloaded.
    QString absolute(const QString &path) { return server.storageUrl(path); }

    void signIn() { QVERIFY(testing::signIn(*context)); }
    // Plants both offline copies straight through the service, with no request, so a test can
    // choose what was known before the server is asked.
    void seedCopies(const QString &language, const SubjectList &special, const SubjectList &standard)
    {
        videos()._saveSubjectsToCache(language, special);
        videos()._saveDefaultSubjectsToCache(language, standard);
    }
    // The flag sets both the form of the address and the record's own mark: records({9}, false)
    // gives 9 with v/9.mp4 marked special, while true gives a complete address marked standard.
    SubjectList records(const QList<int> &nums, bool standard)
    {
        SubjectList list;
        for (int n : nums)
            list << SubjectRecord{n, standard ? absolute(QStringLiteral("std/%1.mp4").arg(n)) : QStringLiteral("v/%1.mp4").arg(n), standard};
        return list;
    }

private slots:
    void initTestCase() { server.start(); }

    void init()
    {
        server.resetForNextTest();
        server.clearSubjects();
        // The account is put back for each test because one of them invalidates its token. It must
        // be there before signIn() and any request that carries the token.
        server.setAccounts({fake::FakeContentServer::defaultAccount()});
        dir = std::make_unique<testing::TempProfile>();
        context = std::make_unique<AppContext>(dir->settings(server.baseUrl()));
        // Each call here meets the server's answer of that moment: answers
        // kept for the other parts of a start have tests of their own
        // (test_http_client, test_home_background).
        context->http().shared().setKeepMs(0);
        // Without retries a download that is cut fails at once, which keeps the failure tests
        // short. The test about waiting between tries sets limits of its own.
        QVERIFY(testing::initMediaCacheWithoutRetries(*context));
        signIn();
    }

    void languageNames_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("back");
        QTest::newRow("FRANÇAIS") << "FRANÇAIS" << "francais" << "FRANÇAIS";
        QTest::newRow("français") << "français" << "francais" << "FRANÇAIS";
        QTest::newRow("Français") << "Français" << "francais" << "FRANÇAIS";
        QTest::newRow("GOUNGBE") << "GOUNGBE" << "goungbe" << "GOUNGBE";
        // A name the table does not know loses its accents, goes to lower case and gets an
        // underscore for the space. The way back can only put it in capitals, so "Côte Ewé"
        // returns as COTE_EWE, whereas FRANÇAIS gets its cedilla back from the table.
        QTest::newRow("outside the table") << "Côte Ewé" << "cote_ewe" << "COTE_EWE";
        QTest::newRow("unknown server name") << "yoruba" << "yoruba" << "YORUBA";
        QTest::newRow("MINA") << "mina" << "mina" << "MINA";
    }
    void languageNames()
    {
        QFETCH(QString, display);
        // This local hides the fake server member of the same name for the rest of the function.
        QFETCH(QString, server);
        QFETCH(QString, back);
        QCOMPARE(VideoService::_normalizeLanguage(display), server);
        QCOMPARE(VideoService::_denormalizeLanguage(server), back);
    }

    void listsAndTheirOfflineCopies()
    {
        // The numbers are out of order on purpose of the check: the list, and later its offline
        // copy, must keep 3 before 1 as the server sent them.
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({3, 1}, QStringLiteral("videos/fr/%1.mp4")));
        server.setStandardSubjects(QStringLiteral("francais"), subjects({7}, absolute(QStringLiteral("std/fr/%1.mp4"))));

        testing::LogCapture log;
        const auto special = runTask(videos().getSubjectsForLanguage(QStringLiteral("FRANÇAIS")));
        QVERIFY2(special.ok(), qPrintable(special.errorText));
        QCOMPARE(*special.value, SubjectList({{3, QStringLiteral("videos/fr/3.mp4"), false}, {1, QStringLiteral("videos/fr/1.mp4"), false}}));
        QVERIFY(log.contains(QStringLiteral("getSubjectsForLanguage(FRANÇAIS → francais) status: 200")));
        QVERIFY(log.contains(QStringLiteral("getSubjectsForLanguage body: ")));
        // Pins the stored text exactly: the key ends with the display name and not the server's,
        // the order is the server's, and each record has these three fields. A change to any of
        // them also changes how copies already stored are read.
        QCOMPARE(preferences().getString(QStringLiteral("cached_subjects_FRANÇAIS")).value(),
                 QStringLiteral(R"([{"numero_sujet":3,"video_url":"videos/fr/3.mp4","is_default":false},)"
                                R"({"numero_sujet":1,"video_url":"videos/fr/1.mp4","is_default":false}])"));
        const auto request = server.requests().last();
        // The route carries the normalised name, francais, while the caller passed the display
        // name.
        QCOMPARE(request.path, QStringLiteral("/api/pc/subjects/lang/francais"));
        QCOMPARE(request.header("authorization").value(), "Bearer " + fake::FakeContentServer::defaultAccount().token.toUtf8());
        QCOMPARE(request.header("content-type").value(), QByteArray("application/json"));

        const auto standard = runTask(videos().getDefaultSubjectsForLanguage(QStringLiteral("FRANÇAIS")));
        QCOMPARE(*standard.value, SubjectList({{7, absolute(QStringLiteral("std/fr/7.mp4")), true}}));

        // Both copies filled: served without asking, even with the server gone.
        server.clearRequests();
        server.stop();
        const auto all = runTask(videos().getAllSubjectsForLanguage(QStringLiteral("FRANÇAIS")));
        QCOMPARE(numbers(all.value->special), QList<int>({3, 1}));
        QCOMPARE(numbers(all.value->standard), QList<int>({7}));
    }

    void answersThatAreNotLists_data()
    {
        // Two kinds of answer are told apart. A refusal, or a success field that is not the JSON
        // value true, gives an empty list and no error. An answer that claims success but holds no
        // well-formed list, or cannot be parsed, gives an error.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fails");
        QTest::newRow("403") << QByteArray(R"({"success":false,"message":"interdit"})") << 403 << false;
        // The text "true" is not the boolean, so the subject in this answer must not come through:
        // the result is empty.
        QTest::newRow("success as text") << QByteArray(R"({"success":"true","subjects":[{"numero_sujet":1,"video_url":"a.mp4"}]})") << 200 << false;
        QTest::newRow("success missing") << QByteArray(R"({"subjects":[]})") << 200 << false;
        QTest::newRow("number as text") << QByteArray(R"({"success":true,"subjects":[{"numero_sujet":"1","video_url":"a.mp4"}]})") << 200 << true;
        // Numbers must be whole. The bad record is not skipped or rounded to 1: it fails the whole
        // answer.
        QTest::newRow("fractional number") << QByteArray(R"({"success":true,"subjects":[{"numero_sujet":1.5,"video_url":"a.mp4"}]})") << 200 << true;
        QTest::newRow("url missing") << QByteArray(R"({"success":true,"subjects":[{"numero_sujet":1}]})") << 200 << true;
        QTest::newRow("subjects an object") << QByteArray(R"({"success":true,"subjects":{"a":1}})") << 200 << true;
        QTest::newRow("not JSON") << QByteArray("<html>panne</html>") << 200 << true;
        QTest::newRow("truncated") << QByteArray("{\"success\":true,\"subjects\":[{\"numero_su") << 200 << true;
        QTest::newRow("JSON array") << QByteArray("[]") << 200 << true;
        QTest::newRow("subjects missing") << QByteArray(R"({"success":true})") << 200 << true;
        QTest::newRow("subjects null") << QByteArray(R"({"success":true,"subjects":null})") << 200 << true;
    }
    void answersThatAreNotLists()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, fails);
        // Subject 9 appears in none of the answers below, so finding it in the copy afterwards
        // shows that nothing was written over it.
        const SubjectList copy = records({9}, false);
        videos()._saveSubjectsToCache(QStringLiteral("DENDI"), copy);
        server.script("GET", QStringLiteral("/api/pc/subjects/lang/dendi"), {.status = status, .body = body});
        testing::LogCapture log;
        const auto outcome = runTask(videos().getSubjectsForLanguage(QStringLiteral("DENDI")));
        // In the failing rows the error is reported although a copy with subject 9 exists: the
        // special list does not fall back to its copy here, unlike the standard list in the next
        // test.
        QCOMPARE(bool(outcome.error), fails);
        if (fails)
            QVERIFY(log.contains(QStringLiteral("Erreur getSubjectsForLanguage: ")));
        else
            QVERIFY(outcome.value->isEmpty());
        // The offline copy is never touched by a refusal or a failure.
        QCOMPARE(videos()._getSubjectsFromCache(QStringLiteral("DENDI")), copy);
    }

    void standardFailureFallsBackToItsCopy()
    {
        // The broken answer stays in place for both calls. Only the copy planted between them
        // differs, so it alone turns the failure into a list.
        server.script("GET", QStringLiteral("/api/default-subjects/language/fongbe"), {.body = "{oops"});
        QVERIFY(runTask(videos().getDefaultSubjectsForLanguage(QStringLiteral("FONGBE"))).error); // empty copy: fails
        videos()._saveDefaultSubjectsToCache(QStringLiteral("FONGBE"), records({4, 5}, true));
        testing::LogCapture log;
        const auto outcome = runTask(videos().getDefaultSubjectsForLanguage(QStringLiteral("FONGBE")));
        QVERIFY(outcome.ok());
        QCOMPARE(numbers(*outcome.value), QList<int>({4, 5}));
        // The fallback hides the failure from the caller but not from the log.
        QVERIFY(log.contains(QStringLiteral("Erreur getDefaultSubjectsForLanguage: ")));
    }

    void withoutTokenNothingIsAsked()
    {
        // init() has signed in, so the token has to be taken out of the keychain again to get the
        // state of a learner with no session.
        QVERIFY(runTask(context->secureStore().remove(QStringLiteral("auth_token"))).ok());
        testing::LogCapture log;
        QVERIFY(runTask(videos().getSubjectsForLanguage(QStringLiteral("FRANÇAIS"))).value->isEmpty());
        QVERIFY(runTask(videos().getGroupedSubjects()).value->isEmpty());
        QCOMPARE(log.count(QStringLiteral("Aucun token trouvé")), 2);
        // No request at all, not one sent without a token. The count also covers init(), so
        // signing in there must leave nothing on the server's list.
        QCOMPARE(server.requests().size(), 0);
        // The empty answer given without a token must not be stored as if the server had said the
        // language has no subjects.
        QVERIFY(!preferences().contains(QStringLiteral("cached_subjects_FRANÇAIS")));
    }

    void allSubjectsForLanguage()
    {
        // An empty list from the server is stored as "[]", so it is asked again next time.
        server.setSpecialSubjects(QStringLiteral("bariba"), {});
        server.setStandardSubjects(QStringLiteral("bariba"), subjects({2}, absolute(QStringLiteral("s/%1.mp4"))));
        auto first = runTask(videos().getAllSubjectsForLanguage(QStringLiteral("BARIBA")));
        QCOMPARE(preferences().getString(QStringLiteral("cached_subjects_BARIBA")).value(), QStringLiteral("[]"));
        QCOMPARE(numbers(first.value->standard), QList<int>{2});
        server.clearRequests();
        runTask(videos().getAllSubjectsForLanguage(QStringLiteral("BARIBA")));
        // Each list is decided on its own: the special copy is empty, so it is asked for once
        // more, while the standard copy holds subject 2 and is served without a request.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/api/pc/subjects/lang/bariba")), 1);
        QCOMPARE(server.requestCount("GET", QStringLiteral("/api/default-subjects/language/bariba")), 0);

        // 403 for special subjects with an empty copy: empty, the standard list still comes.
        server.script("GET", QStringLiteral("/api/pc/subjects/lang/mina"), {.status = 403, .body = R"({"success":false})"});
        server.setStandardSubjects(QStringLiteral("mina"), subjects({8}, absolute(QStringLiteral("s/%1.mp4"))));
        auto refused = runTask(videos().getAllSubjectsForLanguage(QStringLiteral("MINA")));
        QVERIFY(refused.value->special.isEmpty());
        QCOMPARE(numbers(refused.value->standard), QList<int>{8});

        // Unreachable with an empty special copy: the copies as stored, no standard request.
        videos()._saveDefaultSubjectsToCache(QStringLiteral("DENDI"), records({11, 12}, true));
        server.stop();
        testing::LogCapture log;
        auto offline = runTask(videos().getAllSubjectsForLanguage(QStringLiteral("DENDI")));
        QVERIFY(offline.ok());
        QVERIFY(offline.value->special.isEmpty());
        QCOMPARE(numbers(offline.value->standard), QList<int>({11, 12}));
        // The failure is logged twice, once for the special list and once for the whole call, yet
        // the outcome is still a success that holds the copies.
        QVERIFY(log.contains(QStringLiteral("❌ Erreur API sujets spéciaux DENDI: ")));
        QVERIFY(log.contains(QStringLiteral("❌ Erreur critique getAllSubjectsForLanguage: ")));
    }

    void groupedListsKeepTheServersOrder()
    {
        // The order is not alphabetical, so a sorted result would fail. A JSON object read through
        // QJsonObject comes back with its keys sorted, so the order has to be kept by other means.
        server.setSpecialSubjects(QStringLiteral("zarma"), subjects({1}, QStringLiteral("v/%1.mp4")));
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2}, QStringLiteral("v/%1.mp4")));
        server.setSpecialSubjects(QStringLiteral("adja"), subjects({5}, QStringLiteral("v/%1.mp4")));
        const auto grouped = runTask(videos().getGroupedSubjects());
        QStringList order;
        for (const auto &entry : *grouped.value)
            order << entry.first;
        QCOMPARE(order, QStringList({QStringLiteral("zarma"), QStringLiteral("francais"), QStringLiteral("adja")}));

        // A language whose value is not an array is left out.
        server.script("GET", QStringLiteral("/api/pc/subjects/grouped"),
                      {.body = R"({"success":true,"subjects":{"mina":{"x":1},"dendi":[{"numero_sujet":4,"video_url":"d.mp4"}]}})"});
        // One malformed language does not fail the call: mina, whose value is an object, is
        // dropped and dendi still comes through.
        const auto skipped = runTask(videos().getGroupedSubjects());
        QCOMPARE(skipped.value->size(), 1);
        QCOMPARE(skipped.value->first().first, QStringLiteral("dendi"));
    }

    // The language examples: what the server and the offline copies hold, and
    // what is offered, in which order.
    void languages_data()
    {
        // The setup name chooses a branch in languages(). In each row the expected order is the
        // languages that have subjects first, then the default languages without any, in their
        // fixed order.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("checkLanguage");
        QTest::addColumn<QList<int>>("counts"); // special, standard; hasSubjects = sum > 0
        QTest::newRow("offline, copies for FRANÇAIS only")
            << "offline-fr" << QStringList{"FRANÇAIS", "FONGBE", "BARIBA", "DENDI", "GOUNGBE"} << "FRANÇAIS" << QList<int>{2, 1};
        // MINA is not a default language and the server cannot name it, so a copy alone does not
        // get it offered. The empty check language skips the status check for this row.
        QTest::newRow("offline, copies for MINA: not offered")
            << "offline-mina" << QStringList{"FRANÇAIS", "FONGBE", "BARIBA", "DENDI", "GOUNGBE"} << "" << QList<int>{};
        QTest::newRow("server adds MINA, FONGBE empty")
            << "mina" << QStringList{"FRANÇAIS", "MINA", "FONGBE", "BARIBA", "DENDI", "GOUNGBE"} << "MINA" << QList<int>{3, 0};
        QTest::newRow("empty unknown language not offered")
            << "ewe" << QStringList{"FRANÇAIS", "FONGBE", "BARIBA", "DENDI", "GOUNGBE"} << "EWE" << QList<int>{0, 0};
        // The copy holds ten standard subjects and the server four special ones. The expected
        // total is 4, not 14: as soon as the server has something for a language, its copy is not
        // added.
        QTest::newRow("server counts win over a copy") << "dendi" << QStringList{"DENDI", "FRANÇAIS", "FONGBE", "BARIBA", "GOUNGBE"}
                                                       << "DENDI" << QList<int>{4, 0};
        // The server has nothing for BARIBA, so the count comes from the copies, 2 special and 3
        // standard. Those 5 subjects also move it ahead of FRANÇAIS.
        QTest::newRow("copies fill in for a language empty on the server")
            << "bariba" << QStringList{"BARIBA", "FRANÇAIS", "FONGBE", "DENDI", "GOUNGBE"} << "BARIBA" << QList<int>{2, 3};
    }
    void languages()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, offered);
        QFETCH(QString, checkLanguage);
        QFETCH(QList<int>, counts);
        if (setup == QLatin1String("offline-fr")) {
            seedCopies(QStringLiteral("FRANÇAIS"), records({1, 2}, false), records({3}, true));
            server.stop();
        } else if (setup == QLatin1String("offline-mina")) {
            seedCopies(QStringLiteral("MINA"), records({1}, false), {});
            server.stop();
        } else if (setup == QLatin1String("mina")) {
            server.setSpecialSubjects(QStringLiteral("francais"), subjects({1}, QStringLiteral("v/%1.mp4")));
            server.setSpecialSubjects(QStringLiteral("mina"), subjects({1, 2, 3}, QStringLiteral("v/%1.mp4")));
            server.setSpecialSubjects(QStringLiteral("fongbe"), {});
        } else if (setup == QLatin1String("ewe")) {
            server.setSpecialSubjects(QStringLiteral("francais"), subjects({1}, QStringLiteral("v/%1.mp4")));
            // The language is named by the server but has no subjects: it must appear in the
            // statuses with zeros, and still not be offered.
            server.setSpecialSubjects(QStringLiteral("ewe"), {});
        } else if (setup == QLatin1String("dendi")) {
            server.setSpecialSubjects(QStringLiteral("dendi"), subjects({1, 2, 3, 4}, QStringLiteral("v/%1.mp4")));
            videos()._saveDefaultSubjectsToCache(QStringLiteral("DENDI"), records({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true));
        } else if (setup == QLatin1String("bariba")) {
            seedCopies(QStringLiteral("BARIBA"), records({1, 2}, false), records({3, 4, 5}, true));
        }

        const auto statuses = runTask(videos().getLanguagesWithStatus());
        QVERIFY(statuses.ok());
        if (!checkLanguage.isEmpty()) {
            const auto it = std::find_if(statuses.value->cbegin(), statuses.value->cend(),
                                         [&](const auto &entry) { return entry.first == checkLanguage; });
            // Missing and empty are different results: even EWE, with no subjects, must have an
            // entry.
            QVERIFY(it != statuses.value->cend());
            const int total = counts.at(0) + counts.at(1);
            // For MINA this is true, 3, 3, 0 and false: it has subjects, three in all, three
            // special, no standard, and is not a default language.
            QCOMPARE(it->second, (LanguageStatus{total > 0, total, counts.at(0), counts.at(1),
                                                 VideoService::defaultLanguages.contains(checkLanguage)}));
        }
        // Created after the status call, so the line looked for comes from getAvailableLanguages()
        // alone.
        testing::LogCapture log;
        QCOMPARE(*runTask(videos().getAvailableLanguages()).value, offered);
        QVERIFY(log.contains(QStringLiteral("   → FINAL: [") + offered.join(QStringLiteral(", ")) + QLatin1Char(']')));
    }

    void videoPaths()
    {
        // The two files differ in size and in content, so serving one for the other cannot pass
        // unnoticed. Both subjects have number 4 to bring out any mix-up between the two kinds.
        const QByteArray media = testing::randomBytes(4000, 8);
        server.setStaticFile(QStringLiteral("videos/fr/4.mp4"), media, "video/mp4");
        server.setStaticFile(QStringLiteral("std/fr/4.mp4"), testing::randomBytes(3000, 9), "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({4}, QStringLiteral("videos/fr/%1.mp4")));
        server.setStandardSubjects(QStringLiteral("francais"), subjects({4}, absolute(QStringLiteral("std/fr/%1.mp4"))));

        testing::LogCapture log;
        const auto special = runTask(videos().getVideoPath(QStringLiteral("FRANÇAIS"), 4, true));
        // The answer has two levels: an error when the call failed, and an empty optional when it
        // worked but there is no such subject.
        QVERIFY2(special.ok() && special.value->has_value(), qPrintable(special.errorText));
        QVERIFY(log.contains(QStringLiteral("🎥 Téléchargement sujet SPÉCIAL 4 (FRANÇAIS): ") + absolute(QStringLiteral("videos/fr/4.mp4"))));
        // Read back through the cache and not as a plain file, because what lies on disk is
        // encrypted.
        QCOMPARE(runTask(context->mediaCache().readSecureFile(**special.value)).value.value(), media);
        const auto standard = runTask(videos().getVideoPath(QStringLiteral("FRANÇAIS"), 4, false));
        QVERIFY(standard.ok() && standard.value->has_value());
        QVERIFY(**standard.value != **special.value); // one number, two kinds, two files

        // Found again by its cache key alone: no request at all.
        server.clearRequests();
        log.clear();
        // The key is built from kind, language and number, here special_FRANÇAIS_4, so a stored
        // video is found without reading the list first.
        QCOMPARE(*runTask(videos().getVideoPath(QStringLiteral("FRANÇAIS"), 4, true)).value, *special.value);
        QVERIFY(log.contains(QStringLiteral("Cache direct: special_FRANÇAIS_4 → ") + **special.value));
        QCOMPARE(server.requests().size(), 0);

        // Forced: no direct lookup, a new download.
        QVERIFY(runTask(videos().getVideoPath(QStringLiteral("FRANÇAIS"), 4, true, true)).ok());
        // The file is already stored at this point. One storage request shows that the forced call
        // really went back to the server.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/videos/fr/4.mp4")), 1);

        // Not in the standard list, though a special subject has that number.
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({4, 6}, QStringLiteral("videos/fr/%1.mp4")));
        log.clear();
        const auto missing = runTask(videos().getVideoPath(QStringLiteral("FRANÇAIS"), 6, false));
        // A subject that is not in the list is an empty answer, not an error.
        QVERIFY(missing.ok() && !missing.value->has_value());
        QVERIFY(log.contains(QStringLiteral("Sujet 6 (standard) non trouvé pour FRANÇAIS")));
    }

    void preloadWalksEverySubject()
    {
        for (int n : {1, 2, 3})
            server.setStaticFile(QStringLiteral("v/fr/%1.mp4").arg(n), testing::randomBytes(2000 + n, n), "video/mp4");
        for (int n : {10, 11})
            server.setStaticFile(QStringLiteral("std/%1.mp4").arg(n), testing::randomBytes(1500 + n, n), "video/mp4");
        server.setStaticFile(QStringLiteral("v/mina/1.mp4"), testing::randomBytes(999, 4), "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2, 3}, QStringLiteral("v/fr/%1.mp4")));
        server.setStandardSubjects(QStringLiteral("francais"), subjects({10, 11}, absolute(QStringLiteral("std/%1.mp4"))));
        server.setSpecialSubjects(QStringLiteral("mina"), subjects({1}, QStringLiteral("v/mina/%1.mp4")));
        // Subject 2 cannot be downloaded.
        server.script("GET", QStringLiteral("/storage/v/fr/2.mp4"), {.cutAfterBytes = 10});

        QStringList events;
        QList<double> fractions;
        testing::LogCapture log;
        // Language and subject steps go into the same list, so the order between the two callbacks
        // is checked along with their numbers.
        const auto result = runTask(videos().preloadAllVideos(
            [&](const QString &language, int index, int count, int total) {
                events << QStringLiteral("langue %1 %2/%3 total %4").arg(language).arg(index).arg(count).arg(total);
            },
            [&](const QString &language, int position, int count) {
                events << QStringLiteral("sujet %1 %2/%3").arg(language).arg(position).arg(count);
            },
            [&](int, double fraction) { fractions << fraction; }));
        QVERIFY(result.ok());
        QVERIFY(result.value->success);
        // Only videos that are stored count. One failed download neither stops the run nor makes
        // it a failure.
        QCOMPARE(result.value->totalVideos, 5); // 6 subjects, one failed
        QCOMPARE(result.value->languages, QStringList({"FRANÇAIS", "MINA", "FONGBE", "BARIBA", "DENDI", "GOUNGBE"}));
        // This figure counts the subjects listed, 3 special and 2 standard, including the one that
        // failed. That is why 5 and 1 add up to 6 here, while totalVideos is 5.
        QCOMPARE(result.value->videosPerLanguage.first(), (QPair<QString, int>(QStringLiteral("FRANÇAIS"), 5)));
        QCOMPARE(result.value->videosPerLanguage.at(2), (QPair<QString, int>(QStringLiteral("FONGBE"), 0)));
        // Positions run on from special to standard: 1 to 3 are the special subjects, 4 and 5 are
        // standard 10 and 11. Subject 2 takes its step too, although its download fails.
        QCOMPARE(events.mid(0, 6), QStringList({"langue FRANÇAIS 1/6 total 6", "sujet FRANÇAIS 1/5", "sujet FRANÇAIS 2/5",
                                                "sujet FRANÇAIS 3/5", "sujet FRANÇAIS 4/5", "sujet FRANÇAIS 5/5"}));
        // A language without subjects still gets its language step, so the index reaches the full
        // count, but no subject step follows it.
        QCOMPARE(events.mid(6, 3), QStringList({"langue MINA 2/6 total 6", "sujet MINA 1/1", "langue FONGBE 3/6 total 6"}));
        QVERIFY(log.contains(QStringLiteral("Erreur lors du téléchargement du sujet spécial 2: ")));
        // special_FRANÇAIS_2 must be missing: a key stands for a complete stored video, and this
        // one was cut.
        QCOMPARE(videos().cachedSubjectKeys,
                 QSet<QString>({"special_FRANÇAIS_1", "special_FRANÇAIS_3", "standard_FRANÇAIS_10", "standard_FRANÇAIS_11", "special_MINA_1"}));
        QVERIFY(fractions.contains(0.0) && fractions.contains(1.0));

        // Again with everything cached (subject 2 now sound too): no video request at all.
        server.clearScripts();
        // Fetches the one video the first run could not get, so the next run has nothing left to
        // download.
        QVERIFY(runTask(videos().getVideoPath(QStringLiteral("FRANÇAIS"), 2, true)).ok());
        server.clearRequests();
        const auto again = runTask(videos().preloadAllVideos([](auto &&...) {}, [](auto &&...) {}, [](auto &&...) {}));
        QCOMPARE(again.value->totalVideos, 6);
        // The run may ask for the lists again. Only requests for the videos themselves, below
        // /storage/, are ruled out.
        for (const auto &request : server.requests())
            QVERIFY2(!request.path.startsWith(QStringLiteral("/storage/")), qPrintable(request.path));
    }

    // The learner's choices: a language switched off is not downloaded, but
    // what is stored of it counts; switched on again, it is; deleting its
    // videos frees exactly their files and entries. A pause stops the run.
    void languagesKeptOfflineAndDeleted()
    {
        // Each video has a size of its own, from 3001 and from 4001 bytes up, so the sizes checked
        // below show which files were counted.
        for (int n : {1, 2})
            server.setStaticFile(QStringLiteral("v/fr/%1.mp4").arg(n), testing::randomBytes(3000 + n, n), "video/mp4");
        for (int n : {1, 2, 3})
            server.setStaticFile(QStringLiteral("v/mina/%1.mp4").arg(n), testing::randomBytes(4000 + n, n), "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2}, QStringLiteral("v/fr/%1.mp4")));
        server.setSpecialSubjects(QStringLiteral("mina"), subjects({1, 2, 3}, QStringLiteral("v/mina/%1.mp4")));
        const auto none = [](auto &&...) {};
        QVERIFY(runTask(videos().getVideoPath(QStringLiteral("MINA"), 1, true)).ok()); // played on demand earlier

        // A language is kept offline until the learner switches it off: nothing was set before
        // this line.
        QVERIFY(videos().isLanguageOffline(QStringLiteral("MINA")));
        videos().setLanguageOffline(QStringLiteral("MINA"), false);
        server.clearRequests();
        auto run = runTask(videos().preloadAllVideos(none, none, none));
        QVERIFY(run.ok() && run.value->success);
        // FRANÇAIS's two only. The MINA video played earlier is not in this total, though its key
        // stays among the stored ones.
        QCOMPARE(run.value->totalVideos, 2);
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/v/mina/2.mp4")), 0);
        QVERIFY(videos().cachedSubjectKeys.contains(QStringLiteral("special_MINA_1"))); // stored: still there
        QVERIFY(!videos().cachedSubjectKeys.contains(QStringLiteral("special_MINA_2")));

        // Its sizes, as the settings show them.
        auto storage = runTask(videos().languageStorage());
        QVERIFY(storage.ok());
        const auto mina = std::find_if(storage.value->cbegin(), storage.value->cend(),
                                       [](const LanguageStorage &s) { return s.language == QLatin1String("MINA"); });
        QVERIFY(mina != storage.value->cend());
        // The three figures have different sources: three subjects in the list, one of them
        // stored, and the bytes of that one file.
        QCOMPARE(mina->subjects, 3);
        QCOMPARE(mina->storedVideos, 1);
        // Space is counted as it is on disk, so it is the encrypted size of the 4001 bytes and not
        // the size of the video.
        QCOMPARE(mina->bytes, MediaCipher::encryptedSize(4001));
        QVERIFY(!mina->offline);

        // Switched on again: the next run downloads it.
        videos().setLanguageOffline(QStringLiteral("MINA"), true);
        QVERIFY(runTask(videos().preloadAllVideos(none, none, none)).value->totalVideos == 5);
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/v/mina/2.mp4")), 1);

        // Deleting its videos frees exactly their files and entries.
        const QStringList before = QDir(context->mediaCache().cacheDirectory()).entryList(QDir::Files);
        // One file for each video, 2 for FRANÇAIS and 3 for MINA. Anything else left in the folder
        // would break this count and the one after the deletion.
        QCOMPARE(before.size(), 5);
        auto freed = runTask(videos().deleteLanguageVideos(QStringLiteral("MINA")));
        QVERIFY(freed.ok());
        // The sum includes subject 1, played on demand, as well as the two the run downloaded:
        // deletion goes by language, not by how a video got there.
        QCOMPARE(*freed.value, MediaCipher::encryptedSize(4001) + MediaCipher::encryptedSize(4002) + MediaCipher::encryptedSize(4003));
        const QStringList after = QDir(context->mediaCache().cacheDirectory()).entryList(QDir::Files);
        QCOMPARE(after.size(), 2);
        for (int n : {1, 2})
            QVERIFY(context->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_%1").arg(n)));
        // A stored video leaves three traces: its file, its key in the service's set and its
        // last-modified entry in the preferences. All three have to go together, or the subject
        // would still seem to be stored.
        for (int n : {1, 2, 3}) {
            const QString key = QStringLiteral("special_MINA_%1").arg(n);
            QVERIFY(!context->mediaCache().getPathIfCached(key));
            QVERIFY(!videos().cachedSubjectKeys.contains(key));
            QVERIFY(!preferences().contains(context->mediaCache()._lastModifiedKey(QString(), key)));
        }
        // The same entry is present for a language that was kept, which shows that the check on
        // MINA looks at something that is really written.
        QVERIFY(preferences().contains(context->mediaCache()._lastModifiedKey(QString(), QStringLiteral("special_FRANÇAIS_1"))));
        // Still playable on demand.
        QVERIFY(runTask(videos().getVideoPath(QStringLiteral("MINA"), 3, true)).ok());
    }

    // The learner changes "Disponible hors ligne" while the background
    // download runs: a language switched off stops there, its video under way
    // included (what arrived is kept), and the run goes on with the next one;
    // a language switched on is walked after the others, in the same run.
    void offlineChoicesFollowedDuringTheRun()
    {
        // The first video is large and the storage rate is limited, so it is still arriving when
        // the choices change. The other videos are a few kilobytes and take next to no time.
        server.setStaticFile(QStringLiteral("v/fr/1.mp4"), testing::randomBytes(3 << 20, 1), "video/mp4");
        server.setStaticFile(QStringLiteral("v/fr/2.mp4"), testing::randomBytes(2000, 2), "video/mp4");
        for (int n : {1, 2})
            server.setStaticFile(QStringLiteral("v/mina/%1.mp4").arg(n), testing::randomBytes(4000 + n, n), "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2}, QStringLiteral("v/fr/%1.mp4")));
        server.setSpecialSubjects(QStringLiteral("mina"), subjects({1, 2}, QStringLiteral("v/mina/%1.mp4")));
        videos().setLanguageOffline(QStringLiteral("MINA"), false);
        // Connected after MINA was switched off above, so it counts only the changes made during
        // the run.
        QSignalSpy changes(&videos(), &VideoService::languageOfflineChanged);
        server.setStorageRate(1 << 20);

        double seen = 0;
        QStringList languagesSeen;
        std::optional<PreloadResult> result;
        // The coroutine reaches its captures through this closure, so the closure is a named local
        // that stays alive until the run has ended.
        auto runIt = [&]() -> QCoro::Task<void> {
            result = co_await videos().preloadAllVideos(
                [&](const QString &language, int index, int count, int) {
                    languagesSeen << QStringLiteral("%1 %2/%3").arg(language).arg(index).arg(count);
                },
                [](auto &&...) {}, [&](int, double f) { seen = f; });
        };
        auto task = runIt();
        // Waits until part of the first video has arrived, so that switching FRANÇAIS off meets a
        // download under way and leaves something to keep.
        QVERIFY(testing::spinUntil([&] { return seen > 0.2; }, 20000));
        videos().setLanguageOffline(QStringLiteral("MINA"), true);
        videos().setLanguageOffline(QStringLiteral("FRANÇAIS"), false);
        videos().setLanguageOffline(QStringLiteral("FRANÇAIS"), false); // no change, nothing told
        // Three calls but two signals: MINA on, then FRANÇAIS off. The repeated call changed
        // nothing.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toString(), QStringLiteral("FRANÇAIS"));
        QCOMPARE(changes.at(1).at(1).toBool(), false);

        QVERIFY(testing::spinUntil([&] { return result.has_value(); }, 20000));
        server.setStorageRate(0);
        QVERIFY(result->success);
        // The five languages offered without subjects, then MINA: 6 of 6.
        QCOMPARE(languagesSeen.first(), QStringLiteral("FRANÇAIS 1/5"));
        QCOMPARE(languagesSeen.last(), QStringLiteral("MINA 6/6"));
        QCOMPARE(result->languages.size(), 6);
        QCOMPARE(result->totalVideos, 2); // MINA's two
        // The small second video was never asked for: switching the language off ends its whole
        // walk, not just the video under way.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/v/fr/2.mp4")), 0);
        // The part that arrived is kept for later but must not be found as a playable video.
        QVERIFY(!context->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_1")));
        for (int n : {1, 2})
            QVERIFY(context->mediaCache().getPathIfCached(QStringLiteral("special_MINA_%1").arg(n)));

        // What arrived of the stopped video is kept: switched on again, the
        // next run asks for the rest only.
        videos().setLanguageOffline(QStringLiteral("FRANÇAIS"), true);
        server.clearRequests();
        const auto none = [](auto &&...) {};
        QVERIFY(runTask(videos().preloadAllVideos(none, none, none)).value->success);
        QVERIFY(context->mediaCache().getPathIfCached(QStringLiteral("special_FRANÇAIS_1")));
        // A Range header on the first video shows that the download went on from the kept part.
        // Without it the whole file would have been asked for again.
        bool ranged = false;
        for (const auto &request : server.requests())
            ranged = ranged || (request.path == QLatin1String("/storage/v/fr/1.mp4") && request.header("range").has_value());
        QVERIFY(ranged);
    }

    void pauseStopsTheRunAndKeepsWhatArrived()
    {
        server.setStaticFile(QStringLiteral("v/fr/1.mp4"), testing::randomBytes(3 << 20, 1), "video/mp4");
        server.setStaticFile(QStringLiteral("v/fr/2.mp4"), testing::randomBytes(2000, 2), "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2}, QStringLiteral("v/fr/%1.mp4")));
        server.setStorageRate(1 << 20);
        BackgroundRun run(videos());
        QVERIFY(testing::spinUntil([&] { return run.seen > 0.2; }, 20000));
        // Started just before the pause. With the rate still limited, the rest of the 3 MiB cannot
        // arrive within the second allowed below, so a quick end comes from the pause and not from
        // a finished download.
        QElapsedTimer clock;
        clock.start();
        run.cancel->cancel();
        QVERIFY(testing::spinUntil([&] { return run.result.has_value(); }, 5000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // A pause is a result of its own: the run did not succeed, but it did not break with an
        // error either.
        QVERIFY(run.result->paused);
        QVERIFY(!run.result->success);
        // The run must not go on to the next subject after the pause.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/v/fr/2.mp4")), 0);
        server.setStorageRate(0);

        // What arrived is kept: the next run asks for the rest only.
        server.clearRequests();
        const auto none = [](auto &&...) {};
        auto again = runTask(videos().preloadAllVideos(none, none, none));
        QVERIFY(again.ok() && again.value->success);
        // Both videos count: the one that was continued and the one the paused run never reached.
        QCOMPARE(again.value->totalVideos, 2);
        bool ranged = false;
        for (const auto &request : server.requests())
            ranged = ranged || (request.path == QLatin1String("/storage/v/fr/1.mp4") && request.header("range").has_value());
        QVERIFY(ranged);
    }

    // The learner opens the lesson the background download is fetching, then
    // pauses the download: the run stops at once, the lesson arrives and plays.
    void pausingTheRunNeverFailsTheOpenedLesson()
    {
        // Kept in a variable so that the bytes that reach the learner can be compared with the
        // whole lesson at the end.
        const QByteArray lesson = testing::randomBytes(3 << 20, 3);
        server.setStaticFile(QStringLiteral("v/fr/1.mp4"), lesson, "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1}, QStringLiteral("v/fr/%1.mp4")));
        server.setStorageRate(2 << 20);
        BackgroundRun run(videos());
        QVERIFY(testing::spinUntil([&] { return run.seen > 0.1; }, 20000));

        double lessonProgress = 0;
        auto opened = [&]() -> QCoro::Task<std::optional<QString>> {
            co_return co_await videos().getVideoPath(QStringLiteral("FRANÇAIS"), 1, true, false, false,
                                                     [&](double f) { lessonProgress = f; });
        }();
        QVERIFY(testing::spinUntil([&] { return lessonProgress > 0.2; }, 20000)); // it joined the download
        run.cancel->cancel();
        // The run has to let go within a second, while the lesson it was fetching is still on its
        // way for the learner.
        QVERIFY(testing::spinUntil([&] { return run.result.has_value(); }, 1000));
        QVERIFY(run.result->paused);

        const auto path = runTask(std::move(opened), 30000);
        QVERIFY2(path.ok() && path.value->has_value(), qPrintable(path.errorText));
        // Compares every byte: cancelling one of the two parties must not cut the shared download
        // short.
        QCOMPARE(*runTask(context->mediaCache().readSecureFile(**path.value)).value, lesson);
        QCOMPARE(lessonProgress, 1.0);
        // The count covers both the run and the opened lesson. A second request would mean that
        // opening it had started a download of its own, or that the pause had forced a new start.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/v/fr/1.mp4")), 1); // one download, shared
    }

    // A pause is seen at once also while the download waits to try again.
    void pauseDuringARetryWait()
    {
        server.setStaticFile(QStringLiteral("v/fr/1.mp4"), testing::randomBytes(1 << 20, 4), "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1}, QStringLiteral("v/fr/%1.mp4")));
        // Replaces the limits set in init(). With a wait of 30 s, an end within the single second
        // allowed below can only come from the pause.
        context->mediaCache().setDownloadLimits({.maxRetries = 5, .firstRetryDelayMs = 30000, .maxRetryDelayMs = 30000});
        // Cut, then busy: the download waits to ask again.
        server.script("GET", QStringLiteral("/storage/v/fr/1.mp4"), {.cutAfterBytes = 300000, .remaining = 1});
        server.script("GET", QStringLiteral("/storage/v/fr/1.mp4"),
                      {.status = 503, .body = QByteArray("Occupé"), .headers = {{"Retry-After", "20"}}});
        auto cancel = std::make_shared<Cancellation>();
        std::optional<PreloadResult> result;
        testing::LogCapture log;
        auto runIt = [&]() -> QCoro::Task<void> {
            const auto none = [](auto &&...) {};
            result = co_await videos().preloadAllVideos(none, none, none, false, cancel);
        };
        auto task = runIt();
        // The server asks for 20 s and the limits for 30 s, and the log line waited for says 30 s.
        // Seeing it means that the download has begun its wait, which is the moment the pause has
        // to hit.
        QVERIFY(testing::spinUntil([&] { return log.contains(QStringLiteral("Serveur occupé (erreur 503), nouvel essai 2/5 dans 30 s")); }, 20000));
        cancel->cancel();
        QVERIFY(testing::spinUntil([&] { return result.has_value(); }, 1000));
        QVERIFY(result->paused);
    }

    // "Vérifier les fichiers": the one damaged file among sound ones is found,
    // dropped and downloaded again.
    void verifyAndRepairFindsTheDamagedFile()
    {
        for (int n : {1, 2, 3})
            server.setStaticFile(QStringLiteral("v/fr/%1.mp4").arg(n), testing::randomBytes(5000 + n, n), "video/mp4");
        server.setSpecialSubjects(QStringLiteral("francais"), subjects({1, 2, 3}, QStringLiteral("v/fr/%1.mp4")));
        QString damaged;
        for (int n : {1, 2, 3}) {
            auto path = runTask(videos().getVideoPath(QStringLiteral("FRANÇAIS"), n, true));
            QVERIFY(path.ok() && path.value->has_value());
            // The middle one of the three is chosen, so the check has to get past a sound file and
            // also go on after the damaged one.
            if (n == 2)
                damaged = **path.value;
        }
        {
            // The block closes the file before the check starts, so the changed byte is written
            // out by then.
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Only the last byte is overwritten and the size stays the same, so comparing sizes
            // would not find the damage: the content has to be checked.
            file.seek(file.size() - 1);
            file.write("\x5a");
        }
        server.clearRequests();
        QList<QPair<int, int>> progress;
        testing::LogCapture log;
        auto report = runTask(videos().verifyAndRepair([&](int done, int total) { progress << qMakePair(done, total); }));
        QVERIFY(report.ok());
        QCOMPARE(report.value->checked, 3);
        QCOMPARE(report.value->damaged, 1);
        QCOMPARE(report.value->repaired, 1);
        // The last step reported must be 3 of 3, damaged file included.
        QCOMPARE(progress.last(), qMakePair(3, 3));
        QVERIFY(log.contains(QStringLiteral("3 fichiers vérifiés, 1 réparés")));
        // One request for the damaged video and none for a sound one: a repair is not a new
        // download of everything.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/v/fr/2.mp4")), 1);
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/v/fr/1.mp4")), 0);
        // Read at the path noted before the damage, so the repaired video must be back under the
        // same name.
        auto read = runTask(context->mediaCache().readSecureFile(damaged));
        QVERIFY(read.ok());
        // The same size and seed give the same bytes again, so the expected content need not be
        // kept from the setup.
        QCOMPARE(*read.value, testing::randomBytes(5002, 2));
    }

    // Compared within each section: special 12 and standard 12 are two subjects.
    void refreshComparesWithTheCopies_data()
    {
        QTest::addColumn<QList<int>>("copySpecial");
        QTest::addColumn<QList<int>>("copyStandard");
        QTest::addColumn<QList<int>>("serverSpecial");
        QTest::addColumn<QList<int>>("serverStandard");
        QTest::addColumn<QList<int>>("addedSpecial");
        QTest::addColumn<QList<int>>("addedStandard");
        QTest::addColumn<QList<int>>("removedSpecial");
        QTest::addColumn<QList<int>>("removedStandard");
        using L = QList<int>;
        // Special goes from 1, 2, 3 to 1, 2, 4: 4 is added and 3 removed. Standard goes from 10,
        // 11 to 10, 11, 12: only 12 is added.
        QTest::newRow("additions and a removal") << L{1, 2, 3} << L{10, 11} << L{1, 2, 4} << L{10, 11, 12} << L{4} << L{12} << L{3} << L{};
        QTest::newRow("empty copies") << L{} << L{} << L{1} << L{2} << L{1} << L{2} << L{} << L{};
        // Subject 5 leaves the special list and appears in the standard one. Compared as one list
        // nothing would have changed; compared by section it is removed from one and added to the
        // other.
        QTest::newRow("a subject changes section") << L{5} << L{} << L{} << L{5} << L{} << L{5} << L{5} << L{};
        QTest::newRow("same number in the other section is new") << L{12} << L{} << L{12} << L{12} << L{} << L{12} << L{} << L{};
        QTest::newRow("nothing changed") << L{1} << L{2} << L{1} << L{2} << L{} << L{} << L{} << L{};
    }
    void refreshComparesWithTheCopies()
    {
        QFETCH(QList<int>, copySpecial);
        QFETCH(QList<int>, copyStandard);
        QFETCH(QList<int>, serverSpecial);
        QFETCH(QList<int>, serverStandard);
        QFETCH(QList<int>, addedSpecial);
        QFETCH(QList<int>, addedStandard);
        QFETCH(QList<int>, removedSpecial);
        QFETCH(QList<int>, removedStandard);
        // The copies are given addresses under v/ or std/ and the server's under nouveau/, so the
        // check at the end can tell a rewritten copy from the old one.
        seedCopies(QStringLiteral("FONGBE"), records(copySpecial, false), records(copyStandard, true));
        server.setSpecialSubjects(QStringLiteral("fongbe"), subjects(serverSpecial, QStringLiteral("nouveau/%1.mp4")));
        server.setStandardSubjects(QStringLiteral("fongbe"), subjects(serverStandard, absolute(QStringLiteral("nouveau/%1.mp4"))));

        const auto result = runTask(videos().refreshAndDetectNewSubjects(QStringLiteral("FONGBE")));
        QVERIFY(result.value->success);
        // Despite its name this holds the whole list from the server, special numbers first and
        // then standard. What was added is in addedSubjects.
        QCOMPARE(result.value->newSubjects, serverSpecial + serverStandard);
        QCOMPARE(result.value->addedSpecial, addedSpecial);
        QCOMPARE(result.value->addedStandard, addedStandard);
        QCOMPARE(result.value->removedSpecial, removedSpecial);
        QCOMPARE(result.value->removedStandard, removedStandard);
        QCOMPARE(result.value->addedSubjects, addedSpecial + addedStandard);
        QCOMPARE(result.value->removedSubjects, removedSpecial + removedStandard);
        // Only numbers that came or went count as a change. In the "nothing changed" row the
        // addresses are all new, yet hasChanges must be false.
        QCOMPARE(result.value->hasChanges, !result.value->addedSubjects.isEmpty() || !result.value->removedSubjects.isEmpty());
        // The copies now hold the server's records, new URLs included.
        const SubjectList copy = videos()._getSubjectsFromCache(QStringLiteral("FONGBE"));
        // The copy is rewritten even in rows where no number changed, since the addresses may
        // have.
        QCOMPARE(numbers(copy), serverSpecial);
        for (const auto &record : copy)
            QVERIFY(record.video_url.startsWith(QStringLiteral("nouveau/")));
    }

    void refreshWithoutServer()
    {
        // With copies in place, a refresh that took silence for an empty list would report 1 and 2
        // as removed.
        seedCopies(QStringLiteral("FONGBE"), records({1}, false), records({2}, true));
        server.stop();
        testing::LogCapture log;
        const auto result = runTask(videos().refreshAndDetectNewSubjects(QStringLiteral("FONGBE")));
        QVERIFY(result.ok());
        // The failure is part of the value: the task itself ends without an error, and callers
        // have to look at success.
        QVERIFY(!result.value->success);
        QVERIFY(result.value->error.startsWith(QStringLiteral("Exception: ")));
        QVERIFY(result.value->newSubjects.isEmpty() && result.value->addedSubjects.isEmpty() && result.value->removedSubjects.isEmpty());
        QVERIFY(log.contains(QStringLiteral("Erreur dans refreshAndDetectNewSubjects: ")));
        // The copy is what the learner still has without a server, so a failed refresh must leave
        // it there.
        QCOMPARE(numbers(videos()._getSubjectsFromCache(QStringLiteral("FONGBE"))), QList<int>{1});
    }

    // Text from the server is logged on one line: control characters and
    // marks that reorder text become spaces.
    void logSafeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << QStringLiteral("FONGBE é") << QStringLiteral("FONGBE é");
        // One character becomes one space, and the rest of the text stays readable on the same
        // line.
        QTest::newRow("line break") << QStringLiteral("a\n✅ faux") << QStringLiteral("a ✅ faux");
        QTest::newRow("carriage return") << QStringLiteral("a\r✅ faux") << QStringLiteral("a ✅ faux");
        // Only the escape character is replaced. The "[2K" after it is plain text without it and
        // stays.
        QTest::newRow("escape sequence") << QStringLiteral("a\x1b[2Kb") << QStringLiteral("a [2Kb");
        // The nul is added as a QChar of its own and turns into the space at the end of the
        // expected text, so the string must not be cut there.
        QTest::newRow("tab and nul") << QStringLiteral("a\tb") + QChar(0) << QStringLiteral("a b ");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a b c");
        QTest::newRow("right-to-left override") << QStringLiteral("a\u202Eb\u2066c") << QStringLiteral("a b c");
        // U+0085 is a line break in Unicode, outside the ASCII control characters, so a filter
        // that stops at those would let it through.
        QTest::newRow("C1 control") << QStringLiteral("a\u0085b") << QStringLiteral("a b");
    }
    void logSafeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(logSafe(text), logged);
    }

    // A language name from the server cannot forge a log line.
    void languageNameCannotForgeALogLine()
    {
        // After its line break the name imitates a message of the application. Written as it is,
        // the second half would look like a log line of its own.
        const QString hostile = QStringLiteral("fon\n✅ Cache sécurisé initialisé\r\u2028x");
        server.setSpecialSubjects(hostile, subjects({1}, QStringLiteral("v/%1.mp4")));
        testing::LogCapture log;
        const auto languages = runTask(videos().getLanguagesWithStatus());
        QVERIFY(languages.ok());
        bool seen = false;
        for (const QString &line : log.lines()) {
            // Only lines that hold the imitated message matter. Each of their characters is then
            // checked, so no break of any kind may be left in them.
            if (!line.contains(QStringLiteral("Cache sécurisé initialisé")))
                continue;
            seen = true;
            for (const QChar c : line)
                QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line, qPrintable(line));
        }
        // Without this the test would pass when the name was not logged at all and the loop had
        // nothing to check.
        QVERIFY(seen);
        // The names handed to callers have to be free of these characters too, not just the log.
        for (const auto &entry : *languages.value) {
            for (const QChar c : entry.first)
                QVERIFY(c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line);
        }
    }

    // An answer that is not a list (an error status, an expired session, a
    // broken body, a refusal, no token at all) fails the refresh: it never
    // reads as removed subjects, and neither offline copy changes.
    void refreshFailsOnAnAnswerThatIsNoList_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("route"); // "special", "standard" or "" (both)
        QTest::addColumn<QString>("error");
        QTest::newRow("500 special") << "500" << "special" << "Exception: Le serveur a répondu par une erreur (statut 500).";
        QTest::newRow("500 standard") << "500" << "standard" << "Exception: Le serveur a répondu par une erreur (statut 500).";
        // The token is refused on either route, so no route is named. The message is the same as
        // for a 401 scripted on one route.
        QTest::newRow("expired token") << "expired" << "" << "Exception: Session refusée par le serveur (statut 401)";
        QTest::newRow("401 standard") << "401" << "standard" << "Exception: Session refusée par le serveur (statut 401)";
        QTest::newRow("invalid JSON special") << "json" << "special" << "Exception: Réponse JSON invalide du serveur";
        QTest::newRow("invalid JSON standard") << "json" << "standard" << "Exception: Réponse JSON invalide du serveur";
        QTest::newRow("success false special") << "refused" << "special" << "Exception: Le serveur n'a pas donné la liste des sujets.";
        QTest::newRow("success false standard") << "refused" << "standard" << "Exception: Le serveur n'a pas donné la liste des sujets.";
        // Nothing is scripted on the server for this row: the missing token alone has to give the
        // error.
        QTest::newRow("no token") << "notoken" << "" << "Exception: Session absente : veuillez vous reconnecter.";
        // A hollow answer is not an empty catalogue.
        const QString absent = QStringLiteral("Exception: liste de sujets absente de la réponse du serveur");
        QTest::newRow("subjects missing, special") << "hollow" << "special" << absent;
        QTest::newRow("subjects missing, standard") << "hollow" << "standard" << absent;
        QTest::newRow("subjects null") << "null" << "special" << absent;
        QTest::newRow("subjects a number") << "number" << "standard"
                                           << "Exception: liste de sujets invalide : un tableau JSON est attendu";
    }
    void refreshFailsOnAnAnswerThatIsNoList()
    {
        QFETCH(QString, failure);
        QFETCH(QString, route);
        QFETCH(QString, error);
        seedCopies(QStringLiteral("FONGBE"), records({1, 2}, false), records({10}, true));
        // The raw stored text is kept, not the parsed records, so even a rewrite with the same
        // numbers and new addresses would show.
        const QString specialCopy = *preferences().getString(QStringLiteral("cached_subjects_FONGBE"));
        const QString standardCopy = *preferences().getString(QStringLiteral("cached_default_subjects_FONGBE"));
        // The server's lists are longer than the copies, with 3 and 11 added. If the half that
        // answered well were saved before the other failed, its copy would change and the last
        // checks would fail.
        server.setSpecialSubjects(QStringLiteral("fongbe"), subjects({1, 2, 3}, QStringLiteral("nouveau/%1.mp4")));
        server.setStandardSubjects(QStringLiteral("fongbe"), subjects({10, 11}, absolute(QStringLiteral("nouveau/%1.mp4"))));
        // Rows without a route also get the standard path here, but the failures they name do not
        // use it.
        const QString path = route == QLatin1String("special") ? QStringLiteral("/api/pc/subjects/lang/fongbe")
                                                                : QStringLiteral("/api/default-subjects/language/fongbe");
        if (failure == QLatin1String("500"))
            server.script("GET", path, {.status = 500, .body = QByteArray("{\"success\":false}")});
        else if (failure == QLatin1String("401"))
            server.script("GET", path, {.status = 401, .body = QByteArray("{\"message\":\"Unauthenticated.\"}")});
        else if (failure == QLatin1String("json"))
            server.script("GET", path, {.body = QByteArray("{\"success\":true,\"subjects\":[")});
        else if (failure == QLatin1String("refused"))
            server.script("GET", path, {.body = QByteArray("{\"success\":false,\"message\":\"Non autorisé\"}")});
        else if (failure == QLatin1String("hollow"))
            server.script("GET", path, {.body = QByteArray("{\"success\":true}")});
        else if (failure == QLatin1String("null"))
            server.script("GET", path, {.body = QByteArray("{\"success\":true,\"subjects\":null}")});
        else if (failure == QLatin1String("number"))
            server.script("GET", path, {.body = QByteArray("{\"success\":true,\"subjects\":3}")});
        else if (failure == QLatin1String("expired"))
            server.invalidateToken(fake::FakeContentServer::defaultAccount().token);
        else if (failure == QLatin1String("notoken"))
            QVERIFY(runTask(context->secureStore().remove(QStringLiteral("auth_token"))).ok());

        testing::LogCapture log;
        const auto result = runTask(videos().refreshAndDetectNewSubjects(QStringLiteral("FONGBE")));
        QVERIFY(result.ok());
        QVERIFY(!result.value->success);
        // Only the start is compared, because some messages may go on with details after the
        // expected text.
        QVERIFY2(result.value->error.startsWith(error), qPrintable(result.value->error));
        // The screens can tell the two cases apart: here the server answered, or was not asked for
        // lack of a token, so it is not a connection problem.
        QVERIFY(!result.value->networkFailure);
        QVERIFY(result.value->newSubjects.isEmpty() && result.value->addedSubjects.isEmpty()
                && result.value->removedSubjects.isEmpty() && !result.value->hasChanges);
        QVERIFY(log.contains(QStringLiteral("Erreur dans refreshAndDetectNewSubjects: ")));
        // The log must not announce removed subjects either, since nothing is known about the
        // list.
        QVERIFY(!log.contains(QStringLiteral("  - Supprimés: ")));
        // Neither copy was touched, not even the one whose answer was good.
        QCOMPARE(*preferences().getString(QStringLiteral("cached_subjects_FONGBE")), specialCopy);
        QCOMPARE(*preferences().getString(QStringLiteral("cached_default_subjects_FONGBE")), standardCopy);
    }
};

QTEST_GUILESS_MAIN(TestVideoService)
#include "test_video_service.moc"
