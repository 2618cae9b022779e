#pragma once

#include <QStringList>

#include <cstdio>

// The command line and the console of the program's start, the same way on
// every platform.

// The program's arguments as they were typed. On Windows they are taken from
// the wide command line, so that a path outside the ANSI code page (a user
// folder named "Adjoa Sèdjro", any script) arrives intact.
QStringList commandLineArguments(int argc, char **argv);

// Writes `text` and a line break to the console the program was started
// from (stdout or stderr). On Windows, a windowed program has no console of
// its own: it attaches to its parent's, so that `virelo --version` answers
// in the window that typed it, and writes UTF-16 to it so accents show.
void printLine(FILE *stream, const QString &text);
