#pragma once

#include <QColor>
#include <QString>

// The dialogs' buttons: pills no taller than 40 (a radius beyond half the
// height would square them off), with a quiet focus mark.
namespace ButtonStyles {

inline QString text()
{
    return QStringLiteral("QPushButton { border: none; background: transparent; color: #B3171C; font-weight: 600;"
                          " padding: 0 16px; border-radius: 18px; }"
                          "QPushButton:hover { background: #FFF1F0; }"
                          "QPushButton:pressed { background: #FFE1DE; }"
                          "QPushButton:focus { background: #FFF6F5; }");
}

inline QString filled(const QColor &color)
{
    return QStringLiteral("QPushButton { border: none; background: %1; color: white; font-weight: 600;"
                          " padding: 0 20px; border-radius: 18px; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:pressed { background: %3; }"
                          "QPushButton:focus { border: 2px solid rgba(255, 255, 255, 0.55); padding: 0 18px; }")
        .arg(color.name(), color.darker(110).name(), color.darker(125).name());
}

} // namespace ButtonStyles
