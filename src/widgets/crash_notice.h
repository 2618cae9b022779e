#pragma once

#include <QString>

// Says once, over the program's first window, that the run before ended in a
// crash, where its report is and that the school's support can be sent it.
// Takes the report of `crashFolder` now (see takePreviousCrashReport) and, when
// there is one, logs it and waits for the first main window to be shown.
// Nothing is sent anywhere.
void announcePreviousCrash(const QString &crashFolder, const QString &supportNumber);
