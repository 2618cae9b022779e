#pragma once

#include <QString>

// The video engine, brought up once at start-up before any player exists.
namespace MpvEngine {

// Creates and initialises a throw-away engine instance to prove that libmpv
// works on this machine. Returns an empty text on success, else why not (French).
// Call after the QApplication exists (it resets LC_NUMERIC, which libmpv needs).
QString initialize();

} // namespace MpvEngine
