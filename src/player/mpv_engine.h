#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <mpv/client.h>
#include <mpv/render_gl.h>

// The video engine (libmpv), loaded at run time the first time a player needs it.
//
// Why at run time: libmpv brings about two hundred libraries with it (codecs,
// filters, audio and video outputs, speech and subtitle libraries). Linked into
// the program, they were all mapped and relocated before the first window,
// which cost a start from a cold disk more than half a second and the login
// screen tens of MiB, although nothing plays there. Why dlopen (QLibrary)
// rather than a plugin library of our own: the engine is already a library
// with a stable C interface; resolving the few functions the player calls
// into a table keeps the player's code as it was (the mpv headers still give
// the types and constants), adds no file to install, and works the same on
// Windows with the mpv DLL.
//
// Only mpv_player.cpp and video_surface.cpp call the engine, always through
// api(), and only once a load has completed.
namespace MpvEngine {

// The engine functions the player uses, resolved from the loaded library.
struct Api {
    decltype(&::mpv_client_api_version) client_api_version = nullptr;
    decltype(&::mpv_error_string) error_string = nullptr;
    decltype(&::mpv_free) free = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_command_async) command_async = nullptr;
    decltype(&::mpv_command_node_async) command_node_async = nullptr;
    decltype(&::mpv_set_property_async) set_property_async = nullptr;
    decltype(&::mpv_get_property_string) get_property_string = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&::mpv_render_context_create) render_context_create = nullptr;
    decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
    decltype(&::mpv_render_context_render) render_context_render = nullptr;
    decltype(&::mpv_render_context_report_swap) render_context_report_swap = nullptr;
    decltype(&::mpv_render_context_free) render_context_free = nullptr;
};

// The library is loaded and every function of Api resolved.
bool isLoaded();
// The resolved functions. Only valid once isLoaded().
const Api &api();

// Loads the library on a worker thread, once for the whole program (calls
// made meanwhile wait for the same load), and completes on the calling
// thread's event loop. Completes at once when it is loaded. Throws AppError
// "Lecteur vidéo indisponible : …" when it cannot be loaded (the loader's own
// words go to the log); a later call tries again.
QCoro::Task<void> load();

// Starts load() without waiting for it, unless the engine is loaded or
// loading. A failure is logged; the player that needs the engine tries again.
void preload();

// What the learner reads when the engine cannot be loaded.
QString unavailableText();

// The library's file names tried, in order (for the log and the tests).
QStringList libraryNames();

} // namespace MpvEngine
