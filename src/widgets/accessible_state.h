#pragma once

class QWidget;

// Controls that stay enabled widgets so that they can show the not-allowed
// pointer, yet do nothing while unavailable (subject cards during the
// background download, the revision menu): screen readers must hear them as
// disabled, not only see them faded.
namespace AccessibleState {

// Marks the control available or not. Its accessible interface then reports
// "disabled" (and not focusable) while unavailable, and a state change is
// sent to assistive technologies when the mark changes. Call it once when
// the control is made, before anything asks for its accessible interface.
void setUnavailable(QWidget *control, bool unavailable);
bool isUnavailable(const QWidget *control);

} // namespace AccessibleState
