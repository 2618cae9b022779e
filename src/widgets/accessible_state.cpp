/*
 * Tells screen readers about controls and menu entries whose state, role or name differs from what
 * Qt would report by itself. The setters of AccessibleState record each mark as a dynamic property
 * on the widget or action, and a factory installed on first use picks the interface from those
 * properties. The interfaces keep no copy of the marks, save the role, and read them at each
 * query. Since Qt caches interfaces, a setter writes its property first and then drops a cached
 * interface that could not show it.
 */
#include "widgets/accessible_state.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace {

// Whether a property is set matters as much as its value: one set to false is still valid, so the
// control keeps its MarkedControl and is simply available or not selected.
const char *const unavailableProperty = "accessiblyUnavailable";
const char *const entryNameProperty = "accessibleEntryName";
const char *const selectedProperty = "accessiblySelected";
const char *const roleProperty = "accessibleRole";

QAccessible::Role roleOf(const QWidget *widget, QAccessible::Role otherwise)
{
    const QVariant role = widget->property(roleProperty);
    return role.isValid() ? QAccessible::Role(role.toInt()) : otherwise;
}

// A button-like control whose availability is its own mark, not the
// widget's enabled flag, and which may be the chosen one of its set.
class MarkedControl : public QAccessibleWidget {
public:
    // The role is handed to the base class once, here. A later change needs a new interface, which
    // is why setRole drops the old one.
    explicit MarkedControl(QWidget *widget) : QAccessibleWidget(widget, roleOf(widget, QAccessible::Button)) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The widget may still be enabled and hold the focus for Qt, so the base state is
        // overridden in all three flags.
        if (AccessibleState::isUnavailable(widget())) {
            state.disabled = true;
            state.focusable = false;
            state.focused = false;
        }
        if (auto *button = qobject_cast<QAbstractButton *>(widget()); button && button->isDown())
            state.pressed = true;
        // Without the mark the control is not selectable at all; marked false, it is selectable
        // but not selected.
        if (const QVariant selected = widget()->property(selectedProperty); selected.isValid()) {
            state.selectable = true;
            state.selected = selected.toBool();
        }
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // A name given to the widget wins; the button's own text serves only when there is none.
        if (t == QAccessible::Name && text.isEmpty()) {
            if (auto *button = qobject_cast<QAbstractButton *>(widget()))
                text = button->text();
        }
        return text;
    }

    QStringList actionNames() const override
    {
        if (AccessibleState::isUnavailable(widget()) || !widget()->isEnabled())
            return {};
        return {pressAction()};
    }

    void doAction(const QString &actionName) override
    {
        // Checked again because a client can ask for the action without reading actionNames first.
        // A disabled button needs no test here, as click() does nothing on it.
        if (actionName != pressAction() || AccessibleState::isUnavailable(widget()))
            return;
        if (auto *button = qobject_cast<QAbstractButton *>(widget()))
            button->click();
    }
};

// An entry of a popup menu read by the name it was given. A menu asks for
// its entries' interfaces through the factories, and makes its own only when
// none answers: this one stands in for it, with the same role, place, states
// and action.
class NamedEntry : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit NamedEntry(QAction *entry) : m_entry(entry) {}

    // The action may be deleted or taken out of its menu while a client still holds this
    // interface; it then turns invalid.
    bool isValid() const override { return m_entry && menu(); }
    QObject *object() const override { return m_entry; }
    QWindow *window() const override
    {
        QMenu *owner = menu();
        return owner ? owner->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(menu()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && m_entry ? m_entry->property(entryNameProperty).toString() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        QMenu *owner = menu();
        if (!owner || !m_entry)
            return {};
        // actionGeometry is relative to the menu, while accessibility wants screen coordinates.
        // With the menu at (300, 200), an entry at (0, 24) is reported at (300, 224), its size
        // unchanged.
        return owner->actionGeometry(m_entry).translated(owner->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        QMenu *owner = menu();
        if (!owner || !m_entry)
            return state;
        state.invisible = !owner->isVisible() || !m_entry->isVisible();
        state.focused = owner->activeAction() == m_entry;
        state.hotTracked = owner->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, owner);
        state.disabled = !m_entry->isEnabled();
        state.checked = m_entry->isChecked();
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Clients reach the action methods through this cast; without it the entry would offer no
        // action.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction() && m_entry && m_entry->isEnabled())
            m_entry->trigger();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QMenu *menu() const
    {
        if (!m_entry)
            return nullptr;
        // An action can belong to several widgets, a toolbar and a menu for instance; the first
        // menu found is taken as the owner.
        for (QObject *owner : m_entry->associatedObjects()) {
            if (auto *menu = qobject_cast<QMenu *>(owner))
                return menu;
        }
        return nullptr;
    }

    // The interface does not own the action; QPointer becomes null when the action is deleted,
    // which the methods test for.
    QPointer<QAction> m_entry;
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    // Tested before the role alone: a widget with both a mark and a role gets MarkedControl, which
    // reads the role too. Returning null at the end leaves the object to Qt's other factories.
    if (widget && (widget->property(unavailableProperty).isValid() || widget->property(selectedProperty).isValid()))
        return new MarkedControl(widget);
    if (widget && widget->property(roleProperty).isValid())
        return new QAccessibleWidget(widget, roleOf(widget, QAccessible::Client));
    auto *entry = qobject_cast<QAction *>(object);
    if (entry && entry->property(entryNameProperty).isValid())
        return new NamedEntry(entry);
    return nullptr;
}

void installOnce()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(factory);
        installed = true;
    }
}

// An interface made before the first mark (setting a text or a name makes
// one while a screen reader listens) would not read it: it is dropped, the
// next query makes ours.
void dropInterfaceMadeBefore(QWidget *control)
{
    // The query makes an interface when none exists, so the mark must already be set: the new one
    // is then a MarkedControl and is kept.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(control);
    if (made && !dynamic_cast<MarkedControl *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

namespace AccessibleState {

void setUnavailable(QWidget *control, bool unavailable)
{
    installOnce();
    const QVariant before = control->property(unavailableProperty);
    control->setProperty(unavailableProperty, unavailable);
    if (!before.isValid())
        dropInterfaceMadeBefore(control);
    // The first mark sends no event, nor does repeating a value. Called with false, true, true,
    // only the second call sends one.
    if (before.isValid() && before.toBool() != unavailable && QAccessible::isActive()) {
        // These flags say which states changed, not their new values, so both are set whichever
        // way the change goes.
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(control, changed);
        QAccessible::updateAccessibility(&event);
    }
}

bool isUnavailable(const QWidget *control)
{
    // A null control or one never marked counts as available.
    return control && control->property(unavailableProperty).toBool();
}

void setSelected(QWidget *control, bool selected)
{
    installOnce();
    const bool marked = control->property(selectedProperty).isValid();
    control->setProperty(selectedProperty, selected);
    if (!marked)
        dropInterfaceMadeBefore(control);
}

void setRole(QWidget *control, QAccessible::Role role)
{
    installOnce();
    control->setProperty(roleProperty, int(role));
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(control);
    // An interface that already has this role is kept, so setting the same role twice costs
    // nothing.
    if (made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void setEntryName(QAction *entry, const QString &name)
{
    installOnce();
    const bool named = entry->property(entryNameProperty).isValid();
    entry->setProperty(entryNameProperty, name);
    if (!named) {
        // (as above: an interface made before the name would not read it)
        QAccessibleInterface *made = QAccessible::queryAccessibleInterface(entry);
        if (made && !dynamic_cast<NamedEntry *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    } else if (QAccessible::isActive()) {
        // NamedEntry reads the name at each query, so a renamed entry keeps its interface and only
        // the change is announced.
        QAccessibleEvent event(entry, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace AccessibleState
