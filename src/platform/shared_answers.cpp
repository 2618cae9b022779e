#include "platform/shared_answers.h"

#include "platform/signal_wait.h"

#include <QCryptographicHash>

QByteArray SharedAnswers::keyOf(const QUrl &url, const HttpHeaders &headers)
{
    // A digest, so that the token the headers carry is not kept in clear as a
    // key beside the answers.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(url.toEncoded());
    for (const auto &[name, value] : headers) {
        hash.addData(QByteArrayView("\n"));
        hash.addData(name.toLower());
        hash.addData(QByteArrayView(":"));
        hash.addData(value);
    }
    return hash.result();
}

QCoro::Task<HttpResponse> SharedAnswers::get(QUrl url, HttpHeaders headers, int timeoutMs)
{
    const QByteArray key = keyOf(url, headers);
    std::shared_ptr<Round> round = m_rounds.value(key);
    if (round && round->done && round->freshUntil.hasExpired()) {
        m_rounds.remove(key);
        round.reset();
    }
    if (!round) {
        round = std::make_shared<Round>();
        m_rounds.insert(key, round);
        co_return co_await ask(round, key, std::move(url), std::move(headers), timeoutMs);
    }
    if (!round->done)
        co_await signalOrGone(round.get(), &Round::ended);
    if (round->failure)
        std::rethrow_exception(round->failure);
    // A copy: QCoro would move from the kept answer itself.
    co_return HttpResponse(*round->response);
}

QCoro::Task<HttpResponse> SharedAnswers::ask(std::shared_ptr<Round> round, QByteArray key, QUrl url, HttpHeaders headers,
                                             int timeoutMs)
{
    try {
        round->response = co_await m_http.get(std::move(url), std::move(headers), timeoutMs);
    } catch (...) {
        round->failure = std::current_exception();
    }
    round->done = true;
    round->freshUntil = QDeadlineTimer(m_keepMs);
    const bool keep = !round->failure && round->response->status == 200;
    if (!keep && m_rounds.value(key) == round)
        m_rounds.remove(key);
    emit round->ended();
    if (round->failure)
        std::rethrow_exception(round->failure);
    // A copy: QCoro would move from the kept answer itself.
    co_return HttpResponse(*round->response);
}
