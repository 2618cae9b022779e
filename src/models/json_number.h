#pragma once

// Whole numbers read from JSON answers and files: outside input, so a value
// that is not a number, has a fraction, or lies outside the range asked for
// (NaN and infinities included) yields nothing, never a clamped guess.

#include <QJsonValue>
#include <QtGlobal>
#include <cmath>
#include <limits>
#include <optional>

// `min` and `max` lie within ±2^53, where a double still counts every unit.
inline std::optional<qint64> jsonWholeNumber(const QJsonValue &value, qint64 min, qint64 max)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= double(min) && number <= double(max)) || number != std::floor(number))
        return std::nullopt;
    return qint64(number);
}

inline std::optional<int> jsonInt(const QJsonValue &value)
{
    const auto number = jsonWholeNumber(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return number ? std::optional<int>(int(*number)) : std::nullopt;
}
