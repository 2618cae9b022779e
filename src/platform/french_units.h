#pragma once

#include <QString>

// A size as a learner reads it: "350 Mo", "1,2 Go", "820 Ko" (powers of 1024,
// French unit names, a decimal comma, one decimal under 10).
QString frenchSize(qint64 bytes);
