#pragma once

// The interface between the program and its keychain module: the keychain
// library's jobs behind two C functions, in a module the program loads at its
// first keychain operation (platform/secure_store.cpp) instead of with the
// program, whose first window needs no keychain.

class QObject;
class QString;

namespace KeychainModule {

enum Operation { Read = 0, Write = 1, Remove = 2 };
enum Outcome { Done = 0, EntryNotFound = 1, Failed = 2 };

// Starts a job on the calling (interface) thread and returns it, owned by the
// caller; `finished(context)` is called once, when it ends, never from within
// this call. `text` is the value to write (Write only).
using StartFunction = QObject *(*)(int operation, const QString *service, const QString *key, const QString *text,
                                   void (*finished)(void *context), void *context);
// The outcome of an ended job; the value read (Read) or the keychain's own
// words (Failed).
using OutcomeFunction = int (*)(QObject *job, QString *text, QString *errorText);

inline constexpr const char *startSymbol = "vireloKeychainStart";
inline constexpr const char *outcomeSymbol = "vireloKeychainOutcome";

} // namespace KeychainModule
