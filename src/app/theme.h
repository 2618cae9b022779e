#pragma once

class QApplication;

// The look of every screen: light, red seed colour, raised buttons, filled
// text fields with rounded corners.
void applyTheme(QApplication &app);
