#pragma once

// A ring around the control that has the keyboard focus, drawn over every
// style sheet, while the learner moves with the keyboard (from a Tab until
// the next mouse click). Installed once for the whole program.
namespace FocusRing {

void install();

} // namespace FocusRing
