#pragma once

#include <QString>

// One French line per event, printed as the line itself (the message pattern
// is set once by installLogFormat). Never pass a token, a password, a key or
// an IV, nor a body that carries one.
void logInfo(const QString &line);
void logWarning(const QString &line);

// Console lines carry no decoration: no time stamp, no category.
void installLogFormat();
