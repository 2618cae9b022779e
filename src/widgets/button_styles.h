/*
 * Builds the style sheets of two kinds of QPushButton as text, one transparent and one filled with
 * a given colour, each with its own hover, pressed and focus look.
 */
#pragma once

#include "constants/theme.h"

#include <QColor>
#include <QString>

// The dialogs' buttons: pills no taller than 40 (a radius beyond half the
// height would square them off), with a quiet focus mark.
namespace ButtonStyles {

inline QString text()
{
    return Theme::styled(QStringLiteral("QPushButton { border: none; background: transparent; color: @buttonText; font-weight: 600;"
                                        " padding: 0 16px; border-radius: 18px; }"
                                        "QPushButton:hover { background: @buttonHover; }"
                                        "QPushButton:pressed { background: @buttonPressed; }"
                                        "QPushButton:focus { background: @buttonFocus; }"));
}

inline QString filled(const QColor &color)
{
    // The focus border takes 2 pixels on each side, so the side padding drops from 20 to 18 and
    // the text keeps its place. The hover and pressed shades are derived from the given colour,
    // darker(125) being the deeper.
    return Theme::styled(QStringLiteral("QPushButton { border: none; background: %1; color: white; font-weight: 600;"
                                        " padding: 0 20px; border-radius: 18px; }"
                                        "QPushButton:hover { background: %2; }"
                                        "QPushButton:pressed { background: %3; }"
                                        "QPushButton:focus { border: 2px solid @onFilledFocus; padding: 0 18px; }"))
        .arg(color.name(), color.darker(110).name(), color.darker(125).name());
}

} // namespace ButtonStyles
