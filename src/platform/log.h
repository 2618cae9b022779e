#pragma once

#include <QString>

// One French line per event, printed as the line itself (the message pattern
// is set once by installLogFormat). Never pass a token, a password, a key or
// an IV, nor a body that carries one.
void logInfo(const QString &line);
void logWarning(const QString &line);

// Text from outside the program (a server's answer, a name, a header) made
// safe for a log line: control characters (line breaks included), line and
// paragraph separators and the marks that reorder displayed text each become
// a space, so such text can neither forge a line nor hide part of one.
QString logSafe(const QString &text);

// Console lines carry no decoration: no time stamp, no category.
void installLogFormat();

// How logToFile treats the file of an earlier run.
enum class LogRotation {
    NewRun, // the program that runs: the earlier file becomes virelo.1.log
    Append, // a start that ends at once (a bad option, a second start): its
            // lines join the current file, whose run may still be going on
};

// Also writes every line, with its time, to virelo.log in `directory`
// (created if needed). Only the program that runs rotates (NewRun): the file
// of the run before is then kept as virelo.1.log, so the log never grows past
// two runs, and no run loses the one before. Returns false when the file
// cannot be opened; the console lines go on.
bool logToFile(const QString &directory, LogRotation rotation = LogRotation::NewRun);

// Writes `line`, with its time, to the log file alone (not the console);
// nothing when no file is open.
void writeToLogFile(const QString &line);
