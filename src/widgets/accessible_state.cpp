#include "widgets/accessible_state.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

const char *const unavailableProperty = "accessiblyUnavailable";

// A button-like control whose availability is its own mark, not the
// widget's enabled flag.
class MarkedControl : public QAccessibleWidget {
public:
    explicit MarkedControl(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (AccessibleState::isUnavailable(widget())) {
            state.disabled = true;
            state.focusable = false;
            state.focused = false;
        }
        if (auto *button = qobject_cast<QAbstractButton *>(widget()); button && button->isDown())
            state.pressed = true;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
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
        if (actionName != pressAction() || AccessibleState::isUnavailable(widget()))
            return;
        if (auto *button = qobject_cast<QAbstractButton *>(widget()))
            button->click();
    }
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->property(unavailableProperty).isValid())
        return new MarkedControl(widget);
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

} // namespace

namespace AccessibleState {

void setUnavailable(QWidget *control, bool unavailable)
{
    installOnce();
    const QVariant before = control->property(unavailableProperty);
    control->setProperty(unavailableProperty, unavailable);
    if (!before.isValid()) {
        // An interface made before the mark (setting a text or a name makes
        // one while a screen reader listens) would not read it: drop it, the
        // next query makes ours.
        QAccessibleInterface *made = QAccessible::queryAccessibleInterface(control);
        if (made && !dynamic_cast<MarkedControl *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    if (before.isValid() && before.toBool() != unavailable && QAccessible::isActive()) {
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(control, changed);
        QAccessible::updateAccessibility(&event);
    }
}

bool isUnavailable(const QWidget *control)
{
    return control && control->property(unavailableProperty).toBool();
}

} // namespace AccessibleState
