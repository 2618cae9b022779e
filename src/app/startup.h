#pragma once

#include <QCoro/QCoroTask>

class AppContext;

// Steps 2 to 6 of the start-up, each awaited before the next: the encrypted
// store and its key, the clean-up of damaged files, the services' use of the
// store, then the signed-in flag, which it returns. Never throws.
QCoro::Task<bool> runStartUp(AppContext &context);
