#pragma once

// Small pieces shared by the two halves of VideoPlayerSection (the panel's
// views and its video area).

#include "player/player_icons.h"

#include <QLabel>

namespace VideoPlayerParts {

inline QLabel *iconLabel(PlayerIcons::Shape shape, const QColor &color, int size, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setPixmap(PlayerIcons::pixmap(shape, color, size));
    label->setFixedSize(size, size);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace VideoPlayerParts
