// The fake content server's interface (fake_server.h): start-up on loopback,
// with TLS and its self-signed certificate when asked, and the settings the
// tests change. Its files and ranges are in fake_server_files.cpp, its routes
// in fake_server_routes.cpp.

#include "fake_server_impl.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace fake {

// Only the wanted name is lowered here, so the recorded names must already be in lower case. The
// first match wins, and nullopt tells an absent header from one sent empty.
std::optional<QByteArray> RecordedRequest::header(const QByteArray &lowerName) const
{
    const QByteArray wanted = lowerName.toLower();
    for (const auto &h : headers) {
        if (h.first == wanted)
            return h.second;
    }
    return std::nullopt;
}

// Makes a key pair and a certificate signed by itself, and writes both as PEM files in a temporary
// directory that lives as long as the Impl keeps it. A failed step throws before certificatePath
// is set, so the next start() tries again from the beginning.
void FakeContentServer::Impl::makeCertificate()
{
    certificateDir = std::make_unique<QTemporaryDir>();
    if (!certificateDir->isValid())
        throw std::runtime_error("FakeContentServer: dossier temporaire impossible pour le certificat");
    const QString cert = certificateDir->filePath(QStringLiteral("cert.pem"));
    const QString key = certificateDir->filePath(QStringLiteral("key.pem"));
    auto fail = [](const char *what) { throw std::runtime_error(std::string("FakeContentServer: certificat : ") + what); };

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("prime256v1"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
    if (!pkey || !x509)
        fail("clé");
    // Versions count from zero: 2 means X.509 v3, the version that allows the extension added
    // below.
    X509_set_version(x509.get(), 2);
    // The clock's seconds serve as serial number, masked to 31 bits so that the value stays
    // positive where long has 32 bits.
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), long(QDateTime::currentSecsSinceEpoch() & 0x7FFFFFFF));
    // Valid from one minute ago, so that a client whose clock is slightly late does not find it
    // not yet valid. The end is 2 * 24 * 3600 = 172800 seconds from now, which is two days.
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 2 * 24 * 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    // The name still belongs to the certificate: it is filled in place and must not be freed.
    X509_NAME *name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Serveur de test Virelo"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(x509.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate stands as both issuer and subject of the extension.
    X509V3_set_ctx(&context, x509.get(), x509.get(), nullptr, nullptr, 0);
    X509_EXTENSION *names =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, options.certificateNames.constData());
    if (!names || !X509_add_ext(x509.get(), names, -1))
        fail("noms");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(names);
    // The signature covers all the fields above, so it comes last: a change made after it would
    // make the certificate invalid.
    if (!X509_sign(x509.get(), pkey.get(), EVP_sha256()))
        fail("signature");

    std::unique_ptr<BIO, decltype(&BIO_free)> certOut(BIO_new_file(cert.toUtf8().constData(), "w"), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new_file(key.toUtf8().constData(), "w"), &BIO_free);
    if (!certOut || !keyOut || !PEM_write_bio_X509(certOut.get(), x509.get())
        || !PEM_write_bio_PrivateKey(keyOut.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr))
        fail("écriture");
    // Set last: start() takes a path that is not empty as the sign that both files are written.
    certificatePath = cert;
}

FakeContentServer::FakeContentServer()
    : FakeContentServer(Options{})
{
}

FakeContentServer::FakeContentServer(Options options)
    : d(std::make_unique<Impl>())
{
    // Only stored: the certificate, the socket and the thread wait for start().
    d->options = std::move(options);
}

FakeContentServer::~FakeContentServer()
{
    // Must come before the Impl goes: its handlers use it from other threads, and destroying a
    // std::thread that is still joinable ends the program.
    stop();
}

void FakeContentServer::start()
{
    start(0);
}

// Port 0 lets the system choose a free port; any other value is taken exactly or the call throws.
// Calling it on a running server does nothing, even with another port. When it returns, port() and
// the URLs built on it are up to date.
void FakeContentServer::start(int port)
{
    if (isRunning())
        return;
    if (d->options.https) {
        if (d->certificatePath.isEmpty()) // one certificate for the server's life, restarts included
            d->makeCertificate();
        const QString key = d->certificateDir->filePath(QStringLiteral("key.pem"));
        d->server = std::make_unique<httplib::SSLServer>(QFile::encodeName(d->certificatePath).constData(),
                                                         QFile::encodeName(key).constData());
    } else {
        d->server = std::make_unique<httplib::Server>();
    }
    if (!d->server->is_valid())
        throw std::runtime_error("FakeContentServer: serveur invalide (certificat ou clé illisible)");

    httplib::Server &srv = *d->server;
    // Stalled and dripping answers each hold a thread: have room for them.
    srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection: nothing waits on an idle kept-alive
    // connection (chunked answers otherwise hold the next request back).
    srv.set_keep_alive_max_count(1);
    srv.set_keep_alive_timeout(2);
    // Small pieces of an answer leave at once instead of waiting to be joined with later ones.
    srv.set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which lets a second
    // server take the same port and share its connections: keep only
    // SO_REUSEADDR, so that a busy port is refused and a stopped server's
    // port can be taken again at once.
    srv.set_socket_options([](socket_t sock) {
#ifdef _WIN32
        // There SO_REUSEADDR would let another socket take a bound port:
        // exclusive use refuses it.
        BOOL yes = TRUE;
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof yes);
#else
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    // The handlers capture the Impl and not this object. They run on the pool's threads, several
    // at once, so what they share with the setters has to be guarded by the mutex.
    Impl *impl = d.get();
    auto handler = [impl](const httplib::Request &req, httplib::Response &res) { impl->handle(req, res); };
    // Each pattern takes every path, so a single function does the routing. The library also sends
    // HEAD requests to the Get handlers.
    srv.Get(".*", handler);
    srv.Post(".*", handler);
    srv.Put(".*", handler);
    srv.Patch(".*", handler);
    srv.Delete(".*", handler);
    srv.Options(".*", handler);

    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // An earlier stop() left this set; it is cleared before the new server can take a request.
        d->stopping = false;
    }
    // Stays at -1 when the asked port is refused, and bind_to_any_port gives a negative value on
    // failure, so the one test below covers both cases.
    int bound = -1;
    if (port == 0)
        bound = srv.bind_to_any_port("127.0.0.1");
    else if (srv.bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound <= 0) {
        // Dropping the server makes isRunning() false and lets a later start() begin anew; d->port
        // keeps its former value.
        d->server.reset();
        throw std::runtime_error("FakeContentServer: impossible d'écouter sur 127.0.0.1:" + std::to_string(port));
    }
    d->port = bound;
    // Binding was done on the caller's thread so that a refused port throws there. The thread
    // refers to the server without owning it, so the server must not be destroyed before this
    // thread ends.
    d->thread = std::thread([&srv] { srv.listen_after_bind(); });
    // stop() only acts on a server that runs: wait for it to run.
    for (int i = 0; i < 5000 && !srv.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Raises the flag, wakes the waiting answers, closes the server and then waits for its thread, in
// that order: a handler still asleep would hold the listening thread back. Without a server it
// returns at once, so a second call does no harm.
void FakeContentServer::stop()
{
    if (!d->server)
        return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Set under the mutex and before the notify, so that a handler checking the flag under the
        // same mutex cannot miss it and fall asleep afterwards.
        d->stopping = true;
    }
    d->wake.notify_all();
    d->server->stop();
    if (d->thread.joinable()) {
        // The listening thread ends once its workers have. Under Wine, a
        // worker caught in a TLS handshake its client gave up has been seen
        // never to return: the wait is bounded, and such a server is left
        // to its thread rather than hanging the test.
        auto ended = std::make_shared<std::promise<void>>();
        // std::thread has no join with a time limit, so a helper thread joins and then fulfils the
        // promise, and the wait is put on the future.
        std::future<void> joined = ended->get_future();
        // The helper shares the promise because it can outlive this call. Moving the thread out
        // also leaves d->thread empty, ready for the next start() to assign; assigning over a
        // joinable thread would end the program.
        std::thread([thread = std::move(d->thread), ended]() mutable {
            thread.join();
            ended->set_value();
        }).detach();
        if (joined.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            // release() gives the server up without destroying it, since its thread still refers
            // to it. d->server becomes null, so isRunning() is false and start() creates another.
            std::fprintf(stderr, "FakeContentServer: un fil du serveur ne s'est pas arrêté en 15 s ; serveur abandonné\n");
            (void)d->server.release();
            return;
        }
    }
    // Reached only when no listening thread is left to use the server.
    d->server.reset();
}

bool FakeContentServer::isRunning() const
{
    return d->server && d->server->is_running();
}

// Brings a stopped server back on its last port, so URLs built earlier still work. Only scripts,
// recorded requests and the byte count are cleared: files, accounts, subjects and settings such as
// the range cap stay as the previous test left them.
void FakeContentServer::resetForNextTest()
{
    if (!isRunning())
        start(port());
    clearScripts();
    clearRequests();
}

int FakeContentServer::port() const
{
    return d->port;
}

QString FakeContentServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(d->options.https ? QStringLiteral("https") : QStringLiteral("http")).arg(d->port);
}

// Empty until a first start with https has made the certificate, and the same across restarts.
QString FakeContentServer::certificatePath() const
{
    return d->certificatePath;
}

QString FakeContentServer::apiBase() const
{
    return baseUrl() + QStringLiteral("/api");
}

QString FakeContentServer::storageBase() const
{
    return baseUrl() + QStringLiteral("/storage");
}

QString FakeContentServer::storageUrl(const QString &path) const
{
    // The path goes through the same storageKey() as in setStaticFile(), so one spelling serves
    // both to store a file and to ask for it.
    return storageBase() + QLatin1Char('/') + storageKey(path);
}

// --- static files ---------------------------------------------------------------

void FakeContentServer::setStaticFile(const QString &path, const QByteArray &bytes, const QByteArray &contentType)
{
    const QString key = storageKey(path);
    const size_t hash = contentHash(bytes); // outside the lock: the bytes may be many
    std::lock_guard<std::mutex> lock(d->mutex);
    // Creates the entry or reuses the one there. The four fields change under one lock, so a
    // reader holding it gets the old file or the new one, never a mix.
    Impl::MemoryFile &file = d->files[key];
    file.bytes = bytes;
    file.contentType = contentType.isEmpty() ? contentTypeFor(key) : contentType;
    file.lastModified = d->nextStamp(key, QDateTime::currentSecsSinceEpoch());
    file.hash = hash;
}

// Gives the file a new date while its bytes and hash stay the same. An unknown path is ignored and
// creates nothing.
void FakeContentServer::touchStaticFile(const QString &path)
{
    const QString key = storageKey(path);
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->files.find(key);
    if (it != d->files.end())
        it->second.lastModified = d->nextStamp(key, QDateTime::currentSecsSinceEpoch());
}

void FakeContentServer::removeStaticFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->files.erase(storageKey(path));
}

// Empty when the path has no file.
QByteArray FakeContentServer::lastModified(const QString &path) const
{
    const auto file = d->lookupFile(storageKey(path));
    return file ? httpDate(file->lastModified) : QByteArray();
}

QByteArray FakeContentServer::etag(const QString &path) const
{
    const auto file = d->lookupFile(storageKey(path));
    return file ? file->etag() : QByteArray();
}

void FakeContentServer::setStorageDirectory(const QString &directory)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Made absolute now, so a later change of the working directory does not move it.
    d->storageDirectory = directory.isEmpty() ? QString() : QDir(directory).absolutePath();
    d->diskStamps.clear(); // bytes read from another directory
}

void FakeContentServer::setRangesSupported(bool on)
{
    d->set(&Impl::rangesSupported, on);
}

void FakeContentServer::setRangeCap(qint64 bytes)
{
    // A negative cap is stored as 0.
    d->set(&Impl::rangeCap, std::max<qint64>(0, bytes));
}

void FakeContentServer::setIfRangeIgnored(bool on)
{
    d->set(&Impl::ifRangeIgnored, on);
}

// --- scripting --------------------------------------------------------------------

void FakeContentServer::script(const QByteArray &method, const QString &path, const Script &script)
{
    // A script with no uses left is not queued; any other count is, negative ones included.
    if (script.remaining == 0)
        return;
    std::lock_guard<std::mutex> lock(d->mutex);
    // Scripts for the same path add up in the order given; none replaces an earlier one.
    d->scripts.append({method.toUpper(), path, script});
}

void FakeContentServer::clearScripts()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.clear();
}

// Returns a copy taken under the lock, which requests arriving later do not change.
QList<RecordedRequest> FakeContentServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->recorded;
}

// "*" matches any method or any path, each on its own: "*" with a path counts every method on it.
// The method is compared as given, without the upper-casing that script() does.
int FakeContentServer::requestCount(const QByteArray &method, const QString &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(std::count_if(d->recorded.cbegin(), d->recorded.cend(), [&](const RecordedRequest &r) {
        return (method == "*" || r.method == method) && (path == QLatin1String("*") || r.path == path);
    }));
}

void FakeContentServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->recorded.clear();
    // The byte count goes back to zero with the list, so both cover the same span of requests.
    d->storageBytes.store(0);
}

qint64 FakeContentServer::storageBytesSent() const
{
    return d->storageBytes.load();
}

void FakeContentServer::resetStorageBytesSent()
{
    d->storageBytes.store(0);
}

// --- accounts and profile ------------------------------------------------------------

Account FakeContentServer::defaultAccount()
{
    // The signIn() helper of context_setup.h writes this account's token to the keychain, so a
    // test using it needs this account on the server.
    return Account{QStringLiteral("eleve"), QStringLiteral("motdepasse-eleve"), QStringLiteral("jeton-eleve-0001"), {}};
}

void FakeContentServer::setAccounts(const QList<Account> &accounts)
{
    d->set(&Impl::accounts, accounts);
}

// An account with the same username is replaced in its place, token included; otherwise the new
// one goes at the end.
void FakeContentServer::addAccount(const Account &account)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (Account &existing : d->accounts) {
        if (existing.username == account.username) {
            existing = account;
            return;
        }
    }
    d->accounts.append(account);
}

QList<Account> FakeContentServer::accounts() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->accounts;
}

// Replaces the token of the account that holds it and returns the new one, or an empty string when
// no account does. The counter is shared by all accounts: from 0, "abc" becomes "abc-r1", and
// renewing that gives "abc-r1-r2".
QString FakeContentServer::invalidateToken(const QString &token)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (Account &account : d->accounts) {
        if (account.token == token) {
            account.token = QStringLiteral("%1-r%2").arg(token).arg(++d->tokenRenewals);
            return account.token;
        }
    }
    return QString();
}

QJsonObject FakeContentServer::defaultAutoEcole()
{
    return QJsonObject{
        {QStringLiteral("id"), 12},
        {QStringLiteral("nom"), QStringLiteral("Auto-École du Carrefour")},
        {QStringLiteral("logo"), QString()},
        {QStringLiteral("contacts"), QStringLiteral("+229 01 90 00 00 12")},
        {QStringLiteral("localisation"), QStringLiteral("Carrefour des Essais, Cotonou")},
    };
}

void FakeContentServer::setAutoEcole(const QJsonObject &autoecole)
{
    d->set(&Impl::autoecole, autoecole);
}

// --- subjects -------------------------------------------------------------------------

void FakeContentServer::setSpecialSubjects(const QString &serverName, const QList<Subject> &subjects)
{
    // The typed list is turned into JSON first, outside the lock, and then takes the same way as
    // rows given as JSON. The last argument is what tells special subjects (false) from standard
    // ones (true).
    setSpecialSubjectsJson(serverName, Impl::subjectArray(serverName, subjects, false));
}

void FakeContentServer::setStandardSubjects(const QString &serverName, const QList<Subject> &subjects)
{
    setStandardSubjectsJson(serverName, Impl::subjectArray(serverName, subjects, true));
}

void FakeContentServer::setSpecialSubjectsJson(const QString &serverName, const QJsonArray &subjects)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Impl::setList(d->special, serverName, subjects);
}

void FakeContentServer::setStandardSubjectsJson(const QString &serverName, const QJsonArray &subjects)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Impl::setList(d->standard, serverName, subjects);
}

void FakeContentServer::removeLanguage(const QString &serverName)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // The predicate is generic so that it serves both lists, and the one lock keeps a request from
    // finding the language in only one of them.
    auto sameName = [&](const auto &entry) { return entry.first == serverName; };
    d->special.removeIf(sameName);
    d->standard.removeIf(sameName);
}

void FakeContentServer::clearSubjects()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->special.clear();
    d->standard.clear();
}

// --- signs, update, console ------------------------------------------------------------

void FakeContentServer::setSignCategories(const QList<SignCategory> &categories)
{
    d->set(&Impl::categories, categories);
}

void FakeContentServer::setSignAccessStatus(int status)
{
    d->set(&Impl::signAccessStatus, status);
}

void FakeContentServer::setUpdateManifest(const QJsonObject &manifest)
{
    // The manifest is an ordinary static file at a fixed path, so touchStaticFile(),
    // lastModified() and etag() work on it too.
    setStaticFile(QString::fromLatin1(kUpdateManifestPath), QJsonDocument(manifest).toJson(QJsonDocument::Indented),
                  "application/json");
}

void FakeContentServer::removeUpdateManifest()
{
    removeStaticFile(QString::fromLatin1(kUpdateManifestPath));
}

void FakeContentServer::setLogRequests(bool on)
{
    d->set(&Impl::logRequests, on);
}

void FakeContentServer::setStorageRate(qint64 bytesPerSecond)
{
    // A negative rate is stored as 0, as setCutEvery() does with its byte count.
    d->set(&Impl::storageRate, std::max<qint64>(0, bytesPerSecond));
}

void FakeContentServer::setCutEvery(qint64 bytes)
{
    d->set(&Impl::cutEvery, std::max<qint64>(0, bytes));
}


} // namespace fake
