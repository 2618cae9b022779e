#pragma once

#include "platform/http_client.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <exception>
#include <memory>
#include <optional>

// One exchange of SharedAnswers and those who wait for it.
class SharedAnswerRound : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    QDeadlineTimer freshUntil;
signals:
    void ended();
};

// Kept GET answers shared by every part of the program that asks for the same
// thing within a short time. At a start the home screen, its language bar,
// the background download and the storage figures each want the subject
// lists; the revision menu and the sign download both want the sign
// categories; two update checks want the manifest. Each of them asking on its
// own cost a learner on a metered link the same answers three or four times.
//
// A request is known by its URL and its headers (so the bearer token: another
// learner signed in never gets the previous one's answer). While an exchange
// is under way, later askers wait for it; a successful answer (status 200) is
// handed out again for `keepMs`, then asked anew. Failures and other statuses
// are shared only with those who waited for them, never kept.
class SharedAnswers {
public:
    // How long an answer is handed out again: the length of a start, when
    // everything asks at once, not the learner's later wishes to see
    // something new (those ask again, or forget the answers first).
    static constexpr int defaultKeepMs = 120 * 1000;

    explicit SharedAnswers(HttpClient &http, int keepMs = defaultKeepMs) : m_http(http), m_keepMs(keepMs) {}

    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {}, int timeoutMs = 0);
    // Every kept answer is dropped: the next ask goes to the server (a
    // refresh the learner asked for). Exchanges under way still end for
    // those who wait on them.
    void forget() { m_rounds.clear(); }
    void setKeepMs(int ms) { m_keepMs = ms; }

private:
    using Round = SharedAnswerRound;

    static QByteArray keyOf(const QUrl &url, const HttpHeaders &headers);
    QCoro::Task<HttpResponse> ask(std::shared_ptr<Round> round, QByteArray key, QUrl url, HttpHeaders headers,
                                  int timeoutMs);

    HttpClient &m_http;
    int m_keepMs;
    QHash<QByteArray, std::shared_ptr<Round>> m_rounds;
};
