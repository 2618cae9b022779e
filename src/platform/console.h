#pragma once

#include <QStringList>

#include <cstdio>

// The command line and the console of the program's start, the same way on
// every platform.

// The program's arguments as they were typed. On Windows they are taken from
// the wide command line, so that a path outside the ANSI code page (a user
// folder named "Adjoa Sèdjro", any script) arrives intact.
QStringList commandLineArguments(int argc, char **argv);

// Writes `text` and a line break to the program's output (stdout or
// stderr). On Windows, a windowed program has one only when it was given one
// (a redirection, a pipe) or attached to its parent's console
// (attachParentConsole); it writes UTF-16 to a console so accents show.
// Without either the line goes nowhere.
void printLine(FILE *stream, const QString &text);

// Whether `stream` leads somewhere: always off Windows; on Windows, when the
// program was given a handle for it or attached to a console.
bool hasOutput(FILE *stream);

// Windows: attaches the program to the console of the process that started
// it, for the outputs it was not given. Only --help and --version do it, so
// that their answer shows in the window that typed them: a program attached
// to a console dies with it (a .bat window closed mid-download). Elsewhere
// nothing to do.
void attachParentConsole();

// How a message of the start reaches the learner.
struct StartOutput {
    bool attachConsole = false; // to the parent's console first (Windows)
    bool stream = false;        // on stdout/stderr
    bool messageBox = false;    // in a message box: nobody would see the stream
    bool log = false;           // in the program's log as well
};
enum class StartMessage {
    Answer,  // the answer to --help or --version
    Failure, // the program cannot start: a bad option or VIRELO_* value, a profile that cannot be held
};
// `given`: whether the program was given an output (a console, a file, a pipe);
// `windowed`: whether it is a windowed program, started without a console by
// a double-click (the Windows build).
StartOutput startOutputFor(StartMessage message, bool given, bool windowed);

// Says a failure of the start as startOutputFor decides for this program:
// the log, then the stream or a message box (which waits for the learner).
void reportStartFailure(const QString &text);
