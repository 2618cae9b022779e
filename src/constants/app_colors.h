#pragma once

#include <QColor>

// The shared palette.
namespace AppColors {
inline const QColor primary = QColor::fromRgba(0xFF1565C0);              // dark blue
inline const QColor secondary = QColor::fromRgba(0xFF00ACC1);            // cyan
inline const QColor languageBarBackground = QColor::fromRgba(0xFFEEEEEE); // light grey
// Seed of the theme.
inline const QColor seed = QColor::fromRgba(0xFFE31E24); // red
} // namespace AppColors
