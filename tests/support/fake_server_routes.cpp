// The fake server's routes as the content server's contract gives them
// (sign-in, profile, subject lists, sign categories, /storage/), and the
// handling of one request: recorded, scripted, routed, sent.

#include "fake_server_impl.h"

#include <QJsonDocument>
#include <QtDebug>

#include <algorithm>

namespace fake {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// A QJsonDocument holds only an object or an array, so the text is escaped as the sole element of
// an array and the two brackets are cut off: ["a"], 5 bytes, gives "a", 3 bytes with its quotes.
QByteArray jsonString(const QString &text)
{
    const QByteArray wrapped = compact(QJsonArray{text}); // ["text"]
    return wrapped.mid(1, wrapped.size() - 2);
}

// A JSON object whose members keep the order given: QJsonObject sorts its
// keys, and the order of the grouped lists and of the sign categories is
// part of what the server says.
QByteArray orderedObject(const QList<QPair<QString, QByteArray>> &members)
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        out += jsonString(members[i].first);
        out += ':';
        // The value goes in as it stands, so the caller must pass finished JSON; only the key is
        // escaped here.
        out += members[i].second;
    }
    out += '}';
    return out;
}

Answer jsonAnswer(int status, const QJsonObject &object)
{
    Answer a;
    a.status = status;
    a.body = compact(object);
    return a;
}

Answer failure(int status, const QString &message)
{
    return jsonAnswer(status, QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("message"), message}});
}

} // namespace

// Replaces the list of that name where it stands, or appends a new one, so a list that is set
// again keeps its place in the order that grouped() sends. It takes no lock: the caller must hold
// the mutex when the list belongs to a running server.
void FakeContentServer::Impl::setList(QList<QPair<QString, QJsonArray>> &lists, const QString &name, const QJsonArray &array)
{
    for (auto &entry : lists) {
        if (entry.first == name) {
            entry.second = array;
            return;
        }
    }
    lists.append({name, array});
}

// The two kinds of list differ only in the key of the video address; each subject also repeats the
// name of the list it is in.
QJsonArray FakeContentServer::Impl::subjectArray(const QString &serverName, const QList<Subject> &subjects, bool isStandard)
{
    QJsonArray array;
    for (const Subject &s : subjects) {
        QJsonObject o;
        o.insert(QStringLiteral("numero_sujet"), s.numero);
        o.insert(isStandard ? QStringLiteral("video_cloud_url") : QStringLiteral("video_url"), s.videoUrl);
        o.insert(QStringLiteral("langue"), serverName);
        array.append(o);
    }
    return array;
}

// Gives a copy of the account, so the caller can use it once the mutex is released. The scheme is
// matched with its exact case and a single space, and the token is all that follows those 7 bytes.
// An empty token is refused even if an account has an empty one. Takes the mutex.
std::optional<Account> FakeContentServer::Impl::bearer(const RecordedRequest &request)
{
    const auto value = request.header("authorization");
    if (!value || !value->startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(value->mid(7));
    std::lock_guard<std::mutex> lock(mutex);
    if (token.isEmpty())
        return std::nullopt;
    for (const Account &account : accounts) {
        if (account.token == token)
            return account;
    }
    return std::nullopt;
}

// An account with its own user object answers with that; otherwise one is built, its id being the
// account's place in the list counted from 1. If the account has left the list since it was
// copied, the search runs to the end and the id is the list's size plus 1. Takes the mutex, which
// is not recursive, so it must not be called with it held.
QJsonObject FakeContentServer::Impl::userOf(const Account &account)
{
    if (!account.user.isEmpty())
        return account.user;
    std::lock_guard<std::mutex> lock(mutex);
    qsizetype index = 0;
    for (; index < accounts.size(); ++index) {
        if (accounts[index].username == account.username)
            break;
    }
    return QJsonObject{
        {QStringLiteral("id"), int(index + 1)},
        {QStringLiteral("username"), account.username},
        {QStringLiteral("role"), QStringLiteral("apprenant")},
        {QStringLiteral("autoecole"), autoecole},
    };
}

Answer FakeContentServer::Impl::unauthorized()
{
    return failure(401, QStringLiteral("Jeton d'accès invalide ou expiré"));
}

// Answers 400 when the body is not a JSON object or lacks either string, and 401 when no account
// has both values. An unknown name and a wrong password get the same answer.
Answer FakeContentServer::Impl::login(const RecordedRequest &request)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return failure(400, QStringLiteral("Requête invalide : un objet JSON est attendu"));
    const QJsonObject body = document.object();
    const QJsonValue username = body.value(QStringLiteral("username"));
    const QJsonValue password = body.value(QStringLiteral("password"));
    if (!username.isString() || !password.isString())
        return failure(400, QStringLiteral("Requête invalide : username et password sont requis"));

    // The account is copied out so that the lock ends with the block: userOf() below locks the
    // same mutex and would deadlock inside it.
    std::optional<Account> found;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Account &account : accounts) {
            if (account.username == username.toString() && account.password == password.toString()) {
                found = account;
                break;
            }
        }
    }
    if (!found)
        return failure(401, QStringLiteral("Nom d'utilisateur ou mot de passe incorrect"));
    return jsonAnswer(200, QJsonObject{
                               {QStringLiteral("success"), true},
                               {QStringLiteral("message"), QStringLiteral("Connexion réussie")},
                               {QStringLiteral("token"), found->token},
                               {QStringLiteral("user"), userOf(*found)},
                           });
}

// A name with no list is not an error: the answer is 200 with an empty subjects array. The body is
// put together by hand to keep its members in this order, and the name, which comes from the
// request's path, goes through jsonString() so that a quote in it cannot break the JSON.
Answer FakeContentServer::Impl::subjectsOf(const QList<QPair<QString, QJsonArray>> &lists, const QString &name)
{
    QJsonArray array;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &entry : lists) {
            if (entry.first == name)
                array = entry.second;
        }
    }
    Answer a;
    a.body = "{\"success\":true,\"langue\":" + jsonString(name) + ",\"subjects\":" + compact(array) + "}";
    return a;
}

// The caller passes a member of this object by reference without locking; it is read here only,
// under the mutex. The lists are turned into bytes inside the lock, and the body is assembled
// after it.
Answer FakeContentServer::Impl::grouped(const QList<QPair<QString, QJsonArray>> &lists)
{
    QList<QPair<QString, QByteArray>> members;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &entry : lists)
            members.append({entry.first, compact(entry.second)});
    }
    Answer a;
    a.body = "{\"success\":true,\"subjects\":" + orderedObject(members) + "}";
    return a;
}

Answer FakeContentServer::Impl::standardPictures()
{
    QList<QPair<QString, QByteArray>> members;
    int status = 200;
    {
        std::lock_guard<std::mutex> lock(mutex);
        status = signAccessStatus;
        for (const SignCategory &category : categories) {
            // A negative count means the real number of images: -1 with 3 images sends 3. Any
            // other count is sent as given, so 5 with 3 images sends 5 and the two disagree.
            const QJsonObject value{
                {QStringLiteral("count"), category.count >= 0 ? category.count : int(category.images.size())},
                {QStringLiteral("images"), QJsonArray::fromStringList(category.images)},
            };
            members.append({category.key, compact(value)});
        }
    }
    // Only 401 and 403 change the answer; with any other signAccessStatus the categories are sent
    // with 200.
    if (status == 401 || status == 403)
        return failure(status, QStringLiteral("Révision des panneaux non autorisée pour ce compte"));
    Answer a;
    a.body = "{\"success\":true,\"data\":" + orderedObject(members) + "}";
    return a;
}

// The order of the checks decides which error wins: an unknown path gives 404, then a wrong method
// 405, then a missing or unknown token 401. A POST to /api/pc/me without a token therefore gets
// 405. Runs without the mutex, since the methods it calls take it themselves.
Answer FakeContentServer::Impl::route(const RecordedRequest &request)
{
    const QString &path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    auto notAllowed = [] { return failure(405, QStringLiteral("Méthode non autorisée")); };

    // Static files need no token, so they are answered before the account is looked up. The 9
    // characters cut off are the prefix itself, which leaves the path relative to it.
    if (path.startsWith(QLatin1String("/storage/")))
        return get ? staticFile(path.mid(9)) : notAllowed();

    if (path == QLatin1String("/api/pc/login"))
        return request.method == "POST" ? login(request) : notAllowed();

    static const QString specialPrefix = QStringLiteral("/api/pc/subjects/lang/");
    static const QString standardPrefix = QStringLiteral("/api/default-subjects/language/");
    // A prefix with no name after it is not a route, hence the size checks: it gets 404 rather
    // than an empty list.
    const bool known = path == QLatin1String("/api/pc/me") || path == QLatin1String("/api/pc/subjects/grouped")
                       || path == QLatin1String("/api/default-subjects/grouped-by-language")
                       || path == QLatin1String("/api/standardpicture")
                       || (path.startsWith(specialPrefix) && path.size() > specialPrefix.size())
                       || (path.startsWith(standardPrefix) && path.size() > standardPrefix.size());
    if (!known)
        return failure(404, QStringLiteral("Route introuvable"));
    if (!get)
        return notAllowed();
    const auto account = bearer(request);
    if (!account)
        return unauthorized();

    if (path == QLatin1String("/api/pc/me"))
        return jsonAnswer(200, QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("user"), userOf(*account)}});
    if (path == QLatin1String("/api/pc/subjects/grouped"))
        return grouped(special);
    if (path == QLatin1String("/api/default-subjects/grouped-by-language"))
        return grouped(standard);
    if (path == QLatin1String("/api/standardpicture"))
        return standardPictures();
    if (path.startsWith(specialPrefix))
        return subjectsOf(special, path.mid(specialPrefix.size()));
    // Only the standard prefix is left here, because known has already ruled out every other path.
    return subjectsOf(standard, path.mid(standardPrefix.size()));
}

// Must be called with the mutex held, as handle() does. An entry matches on the exact path and on
// its method or "*". With remaining at 2 it serves two requests and is then removed; at 0 or below
// it is never counted down and stays.
std::optional<Script> FakeContentServer::Impl::takeScript(const QByteArray &method, const QString &path)
{
    for (qsizetype i = 0; i < scripts.size(); ++i) {
        ScriptEntry &entry = scripts[i];
        if (entry.path != path || (entry.method != "*" && entry.method != method))
            continue;
        // Copied before the countdown, because removeAt() destroys the element that entry refers
        // to.
        Script script = entry.script;
        if (entry.script.remaining > 0 && --entry.script.remaining == 0)
            scripts.removeAt(i);
        return script;
    }
    return std::nullopt;
}

// Records the request, takes its script, waits out any stall, then routes, applies the script, the
// byte range and the cut, and sends. The route is run after the stall, so the answer shows the
// server's state at that moment and not at the request's arrival.
void FakeContentServer::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    RecordedRequest request;
    request.method = QByteArray::fromStdString(req.method);
    request.path = QString::fromStdString(req.path);
    const auto question = req.target.find('?');
    if (question != std::string::npos)
        request.query = QString::fromStdString(req.target.substr(question + 1));
    for (const auto &[name, value] : req.headers) {
        // the library adds the peer's and our own address as headers
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        // Names are stored in lower case; bearer() asks for "authorization" in that form.
        request.headers.append({QByteArray::fromStdString(name).toLower(), QByteArray::fromStdString(value)});
    }
    request.body = QByteArray::fromStdString(req.body);

    // The library trims the answer itself to the ranges it parsed, even
    // one sent with 200 or to a request whose Range must be ignored:
    // ranges are served here instead. The Request it hands over is its own
    // non-const object, so clearing them is sound.
    const_cast<httplib::Request &>(req).ranges.clear();

    std::optional<Script> script;
    bool log = false;
    qint64 rate = 0;
    qint64 cutAt = 0;
    qint64 cap = 0;
    bool ignoreIfRange = false;
    {
        // Recording and taking the script share one lock, so simultaneous requests use up scripts
        // in the order they are recorded. A stalled request is already in the record while it
        // waits. The settings are copied, so a change made during this request affects only later
        // ones.
        std::lock_guard<std::mutex> lock(mutex);
        cap = rangeCap;
        ignoreIfRange = ifRangeIgnored;
        recorded.append(request);
        script = takeScript(request.method, request.path);
        log = logRequests;
        rate = storageRate;
        cutAt = cutEvery;
    }

    // pause() locks the mutex itself, so it is called outside the block above. It returns false
    // when the server is stopping, and the request then ends at once with 503.
    if (script && script->stallMs > 0 && !pause(script->stallMs)) {
        res.status = 503;
        res.set_header("Connection", "close");
        return;
    }

    Answer answer = route(request);
    Script applied = script.value_or(Script{});
    const bool storageGet = request.method == "GET" && request.path.startsWith(QLatin1String("/storage/"));
    // A script's own drip takes precedence over the general rate, and only GETs under /storage/
    // are slowed.
    if (rate > 0 && applied.dripChunkBytes == 0 && storageGet) {
        constexpr int piece = 16 * 1024;
        applied.dripChunkBytes = piece;
        // The delay is the time one piece should take at this rate: at 163840 bytes a second,
        // 16384 * 1000 / 163840 gives 100 ms. The clamp keeps at least 1 ms for high rates, where
        // the division gives 0, and at most a minute for very low ones.
        applied.dripDelayMs = int(std::clamp<qint64>(piece * 1000 / rate, 1, 60000));
    }
    if (script) {
        // A script that sets only headers or a content type leaves the byte ranges working.
        if (script->status || script->body)
            answer.rangeable = false; // the scripted answer, whole
        if (script->status)
            answer.status = *script->status;
        if (script->body)
            answer.body = *script->body;
        if (!script->contentType.isEmpty())
            answer.contentType = script->contentType;
        for (const auto &h : script->headers)
            setHeader(answer.headers, h.first, h.second);
    }
    // Comes after the script, which may have ruled ranges out, and before the cut, which is
    // compared with the size of the part really asked for.
    applyRange(request, answer, cap, ignoreIfRange);
    // The smaller limit wins: a script's 500 and a cutEvery of 300 give 300, while a negative
    // cutAfterBytes sets no limit. With a cutEvery of 1000, a client that resumes a 2500-byte file
    // asks for 2500, 1500, then 500 bytes, and the last is not cut.
    if (cutAt > 0 && storageGet && answer.sentSize() > cutAt)
        applied.cutAfterBytes = applied.cutAfterBytes >= 0 ? std::min(applied.cutAfterBytes, cutAt) : cutAt;
    send(answer, applied, res, storageGet);

    if (log) {
        // The size logged is that of the chosen part, even when the sending is cut before its end.
        qInfo().noquote() << QStringLiteral("[Serveur] %1 %2 → %3 (%4 octets)%5")
                                 .arg(QString::fromLatin1(request.method), request.path, QString::number(answer.status))
                                 .arg(answer.sentSize())
                                 .arg(script ? QStringLiteral(" [scénario]") : QString());
    }
}

} // namespace fake
