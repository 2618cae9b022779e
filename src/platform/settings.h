#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// The program's settings: the content server, the support number, the public
// key that signs update installers and the data directory. Built-in defaults
// come from the build; the environment overrides them, the command line
// overrides both.
struct Settings {
    QUrl serverBase;          // validated, no trailing "/"
    QString supportNumber;    // digits only
    QString updatePublicKey;  // Base64 of the raw Ed25519 public key, may be empty
    QString dataDir;          // empty: the platform's directories
    int networkTimeoutSeconds = 30; // a server silent this long is given up

    QString apiBase() const;      // server base + "/api"
    QString storageBase() const;  // server base + "/storage"
};

// Checks a server base: an absolute https URL, or http to this machine only;
// no query, no fragment, no user information. Returns the cleaned URL or, in
// *error, why it is refused (French).
std::optional<QUrl> validateServerBase(const QString &text, QString *error);
bool isLoopbackHost(const QString &host);

// The outcome of reading the command line.
struct SettingsParse {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Action::Run;
    Settings settings;
    QString output; // the help or version text, or the error (French)
};

// arguments[0] is the program name, as QCoreApplication::arguments() gives it.
// environment: lookups of VIRELO_* variables (qEnvironmentVariable by default).
SettingsParse parseSettings(const QStringList &arguments);
