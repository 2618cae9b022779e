/*
 * Loads libmpv at run time and publishes its functions in one table. A worker thread runs
 * loadLibrary() and hands back a Loaded by value; the globals are written by load() on the calling
 * side, so they need no lock. Callers that arrive during a load await the same future, and the
 * first to resume records the result. A failed attempt clears g_loading, which lets the next call
 * start afresh.
 */
#include "player/mpv_engine.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/runtime_library.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QLibrary>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

namespace MpvEngine {

namespace {

// What the worker thread found: the functions, or why not (the loader's words).
struct Loaded {
    Api api;
    QString failure;
};

// Touched on the interface thread only.
Api g_api;
bool g_loaded = false;
std::optional<QFuture<Loaded>> g_loading;
quint64 g_attempt = 0;

// Major number in the high 16 bits, minor in the low: 0x20003 reads as 2.3. The major part also
// goes into the file names tried.
const int apiMajor = int(MPV_CLIENT_API_VERSION >> 16);

// On the worker thread. The library found stays loaded for the program's life
// (players may exist until the end).
Loaded loadLibrary(const QStringList &names)
{
    Loaded out;
    // The check returns the reason a library is turned down, or an empty text once it is accepted.
    out.failure = RuntimeLibrary::loadFirst(names, [&out](QLibrary &library) {
        Api api;
        RuntimeLibrary::Resolver resolve(library);
        resolve(api.client_api_version, "mpv_client_api_version");
        resolve(api.error_string, "mpv_error_string");
        resolve(api.free, "mpv_free");
        resolve(api.create, "mpv_create");
        resolve(api.initialize, "mpv_initialize");
        resolve(api.terminate_destroy, "mpv_terminate_destroy");
        resolve(api.set_option_string, "mpv_set_option_string");
        resolve(api.command_async, "mpv_command_async");
        resolve(api.command_node_async, "mpv_command_node_async");
        resolve(api.set_property_async, "mpv_set_property_async");
        resolve(api.get_property_string, "mpv_get_property_string");
        resolve(api.observe_property, "mpv_observe_property");
        resolve(api.wait_event, "mpv_wait_event");
        resolve(api.set_wakeup_callback, "mpv_set_wakeup_callback");
        resolve(api.render_context_create, "mpv_render_context_create");
        resolve(api.render_context_set_update_callback, "mpv_render_context_set_update_callback");
        resolve(api.render_context_render, "mpv_render_context_render");
        resolve(api.render_context_report_swap, "mpv_render_context_report_swap");
        resolve(api.render_context_free, "mpv_render_context_free");
        // Must precede the call below, whose own pointer may be among those not resolved.
        if (const QString missing = resolve.failure(); !missing.isEmpty())
            return missing;
        const unsigned long version = api.client_api_version();
        // The types and constants come from the headers compiled in, so a library of another major
        // version may not match them even with every symbol present.
        if (int(version >> 16) != apiMajor) {
            return QStringLiteral("%1 : API cliente %2.%3, %4.x attendue")
                .arg(library.fileName())
                .arg(version >> 16)
                .arg(version & 0xffff)
                .arg(apiMajor);
        }
        out.api = api;
        return QString();
    });
    return out;
}

} // namespace

QStringList libraryNames()
{
    // A library of the learner's choice first (another installation, or a
    // test that needs the load to fail).
    QStringList names;
    const QString chosen = qEnvironmentVariable("VIRELO_MPV_LIBRARY");
    // Returned alone: when it fails, none of the usual names is tried.
    if (!chosen.isEmpty())
        return {chosen};
    const QString major = QString::number(apiMajor);
#if defined(Q_OS_WIN)
    // The program's own folder comes first in the DLL search order.
    names << QStringLiteral("libmpv-%1.dll").arg(major) << QStringLiteral("mpv-%1.dll").arg(major);
#elif defined(Q_OS_MACOS)
    names << QStringLiteral("libmpv.%1.dylib").arg(major) << QStringLiteral("libmpv.dylib");
#else
    names << QStringLiteral("libmpv.so.%1").arg(major) << QStringLiteral("libmpv.so");
#endif
    return names;
}

bool isLoaded()
{
    return g_loaded;
}

const Api &api()
{
    return g_api;
}

QCoro::Task<void> load()
{
    if (g_loaded)
        co_return;
    if (!g_loading) {
        logInfo(QStringLiteral("[Lecteur] Chargement du moteur vidéo..."));
        g_loading = QtConcurrent::run(loadLibrary, libraryNames());
        ++g_attempt;
    }
    // Both are copied before suspending, as another waiter may reset g_loading or a new load
    // replace it meanwhile. Say A and B wait on attempt 1 and it fails: A clears g_loading, and
    // its caller starts attempt 2. B resumes with 1 against 2, so it leaves the new future alone.
    const quint64 attempt = g_attempt;
    const QFuture<Loaded> loading = *g_loading;
    const Loaded loaded = co_await loading;
    if (g_loaded)
        co_return;
    // The first waiter to resume publishes the outcome; the others only read it.
    const bool first = g_loading && attempt == g_attempt;
    if (first)
        g_loading.reset();
    if (loaded.failure.isEmpty()) {
        g_api = loaded.api;
        g_loaded = true;
        logInfo(QStringLiteral("[Lecteur] ✅ Moteur vidéo chargé"));
        co_return;
    }
    if (first)
        logWarning(QStringLiteral("[Lecteur] ❌ Chargement du moteur vidéo impossible : ") + loaded.failure);
    throw AppError(unavailableText());
}

void preload()
{
    if (g_loaded || g_loading)
        return;
    // The lambda captures nothing, as the coroutine outlives it when load() suspends. An exception
    // stops here because load() has logged the failure and nobody awaits this task.
    []() -> QCoro::Task<void> {
        try {
            co_await load();
        } catch (...) {
        }
    }();
}

QString unavailableText()
{
    return QStringLiteral("Lecteur vidéo indisponible : le moteur vidéo (libmpv) est introuvable ou ne peut pas être chargé sur cet ordinateur");
}

} // namespace MpvEngine
