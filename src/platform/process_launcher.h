#pragma once

#include <QString>

// Handing the machine over to another program: start it without waiting for
// it, then end this one.
namespace ProcessLauncher {

// Starts the installer at `path` as a new process with no arguments, without
// waiting for it, never through a command shell. Windows: CreateProcessW with
// the absolute path, inheriting no handle. Elsewhere: the file itself, made
// executable, started detached. False and, in *error, why (French) when it
// did not start.
bool startInstaller(const QString &path, QString *error);

// Ends the program with exit status 0: the running event loops return and
// main() ends normally; with no event loop running, the process exits at once.
void endProgram();

} // namespace ProcessLauncher
