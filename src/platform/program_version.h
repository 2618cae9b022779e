#pragma once

#include <QString>

// The program's own version ("1.0.0"), as the build recorded it.
QString programVersion();
