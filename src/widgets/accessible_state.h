#pragma once

#include <QAccessible>

class QAction;
class QString;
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

// Marks one of a set of controls of which one is chosen (a language tab, a
// subject card): its accessible interface reports it selectable, and
// selected when it is the one drawn as chosen. Call it once when the control
// is made (those controls are made again when the choice changes).
void setSelected(QWidget *control, bool selected);

// Gives the control the role screen readers announce, in place of the one
// its class gets (a language tab is a page tab of the language list, not a
// button). Call it once when the control is made, before its marks.
void setRole(QWidget *control, QAccessible::Role role);

// Gives a menu entry the name screen readers say, in place of its drawn text
// (an entry drawn "Panneaux De Danger\t0/18" is read "Panneaux De Danger, 0
// sur 18 vus", not with a tab and a bare fraction). Call it before the entry
// is added to its menu.
void setEntryName(QAction *entry, const QString &name);

} // namespace AccessibleState
