/*
 * Listens on a local socket and turns each line received into an action on the running interface.
 * startIfRequested creates the object and opens the socket, the constructor hands each new
 * connection to serve, and serve passes complete lines to answer and writes back what it returns.
 * answer picks the action from "cmd" and, for "snack" and "trigger", replies without a widget;
 * other commands first resolve "name" through findWidget. No state is kept from one command to the
 * next, so each line must name its own target.
 */
#include "app/automation.h"

#include "app/virelo_app.h"
#include "player/video_surface.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QCryptographicHash>
#include <QWidget>

namespace {

// Looks through the top-level widgets and their descendants for a matching object name or
// accessible name. A visible match wins at once; a hidden one is returned only when no visible one
// exists. This matters with stacked screens: if a covered screen and the shown one both hold a
// "back" button, the shown one is returned.
QWidget *findWidget(const QString &name)
{
    QWidget *hidden = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        QList<QWidget *> candidates = top->findChildren<QWidget *>();
        // findChildren leaves out the widget it is called on, so without this a window could not
        // be found by its own name.
        candidates.prepend(top);
        for (QWidget *widget : candidates) {
            if (widget->objectName() != name && widget->accessibleName() != name)
                continue;
            if (widget->isVisible())
                return widget;
            // Keeps the first hidden match; later ones do not replace it.
            hidden = hidden ? hidden : widget;
        }
    }
    return hidden;
}

// Actions are not widgets, so findWidget cannot return them. The text is compared exactly as set,
// including any "&" that marks a mnemonic.
QAction *findAction(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        for (QAction *action : top->findChildren<QAction *>()) {
            if (action->objectName() == name || action->text() == name)
                return action;
        }
    }
    return nullptr;
}

// Delivers the events straight to the widget, aimed at its centre, without moving the real
// pointer. sendEvent is synchronous: the handlers have run by the time this returns, so the reply
// to the command comes after their effect.
void sendClick(QWidget *widget, bool twice = false)
{
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
        // The second button argument is the state after the event: left still held after a press,
        // nothing held after a release.
        QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
    if (twice) {
        QMouseEvent dbl(QEvent::MouseButtonDblClick, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &dbl);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }
}

// Names are case-sensitive. 0 stands for an unknown name, which answer reports as an error, so a
// new key needs an entry here before a command can send it.
int keyCode(const QString &name)
{
    static const QHash<QString, int> keys = {
        {QStringLiteral("Escape"), Qt::Key_Escape}, {QStringLiteral("Space"), Qt::Key_Space},
        {QStringLiteral("Left"), Qt::Key_Left},     {QStringLiteral("Right"), Qt::Key_Right},
        {QStringLiteral("Up"), Qt::Key_Up},         {QStringLiteral("Down"), Qt::Key_Down},
        {QStringLiteral("Return"), Qt::Key_Return}, {QStringLiteral("F"), Qt::Key_F},
        {QStringLiteral("F1"), Qt::Key_F1},         {QStringLiteral("F5"), Qt::Key_F5},
        {QStringLiteral("Home"), Qt::Key_Home},     {QStringLiteral("M"), Qt::Key_M},
        {QStringLiteral("N"), Qt::Key_N},           {QStringLiteral("P"), Qt::Key_P},
        {QStringLiteral("R"), Qt::Key_R},
    };
    return keys.value(name, 0);
}

// Builds the reply to "find". The common fields are present for every widget; "text" and "checked"
// depend on its type, and "description" appears only when it is not empty.
QJsonObject describe(QWidget *widget)
{
    QJsonObject state{{QStringLiteral("ok"), true},
                      {QStringLiteral("visible"), widget->isVisible()},
                      {QStringLiteral("enabled"), widget->isEnabled()},
                      {QStringLiteral("objectName"), widget->objectName()},
                      {QStringLiteral("className"), QString::fromLatin1(widget->metaObject()->className())}};
    if (!widget->accessibleDescription().isEmpty())
        state.insert(QStringLiteral("description"), widget->accessibleDescription());
    if (auto *label = qobject_cast<QLabel *>(widget))
        state.insert(QStringLiteral("text"), label->text());
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        state.insert(QStringLiteral("text"), edit->text());
    else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        state.insert(QStringLiteral("text"), button->text());
        // A button that is not checkable also reports this, as false.
        state.insert(QStringLiteral("checked"), button->isChecked());
    }
    // Properties set at run time, not those declared by the class. A screen the navigator has
    // connected, for example, shows "navigatorAdopted" as true here.
    QJsonObject properties;
    for (const QByteArray &name : widget->dynamicPropertyNames())
        properties.insert(QString::fromLatin1(name), QJsonValue::fromVariant(widget->property(name)));
    state.insert(QStringLiteral("properties"), properties);
    return state;
}

} // namespace

// Returns null both when the variable is unset or empty and when the socket cannot be opened.
// Otherwise the parent owns the object.
Automation *Automation::startIfRequested(QObject *parent)
{
    const QString path = qEnvironmentVariable("VIRELO_AUTOMATION");
    if (path.isEmpty())
        return nullptr;
    auto *automation = new Automation(parent);
    if (!automation->listen(path)) {
        // Deleted here so that a failed start does not leave an idle child on the parent.
        delete automation;
        return nullptr;
    }
    return automation;
}

Automation::Automation(QObject *parent)
    : QObject(parent), m_server(new QLocalServer(this))
{
    // Must come before listen: the access rights are applied when the socket is created.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

bool Automation::listen(const QString &path)
{
    // On Unix, a socket file left behind by a run that crashed would make listen fail because the
    // address is already in use.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void Automation::serve(QLocalSocket *socket)
{
    // The server would otherwise keep each finished socket until it is destroyed itself. Deletion
    // is deferred because the signal comes from the socket being deleted.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // Data may arrive in pieces or several lines at once. An incomplete line stays in the
        // socket's buffer until its newline comes; complete ones are answered in order. Blank
        // lines get no reply.
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine().trimmed();
            if (!line.isEmpty())
                socket->write(answer(line) + '\n');
        }
        socket->flush();
    });
}

// Runs one command and returns its reply without the final newline. A line that is not a JSON
// object gives an empty verb, matches no command and ends in a failure reply.
QByteArray Automation::answer(const QByteArray &line)
{
    const QJsonObject command = QJsonDocument::fromJson(line).object();
    const QString verb = command.value(QStringLiteral("cmd")).toString();
    const QString name = command.value(QStringLiteral("name")).toString();
    // The compact form contains no raw line break, which the protocol of one line per reply
    // depends on.
    auto reply = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    auto failure = [&](const QString &why) {
        return reply({{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}});
    };

    if (verb == QLatin1String("snack")) {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *app = qobject_cast<VireloApp *>(top))
                return reply({{QStringLiteral("ok"), true}, {QStringLiteral("text"), app->snackText()},
                              {QStringLiteral("screen"), app->currentScreen() ? app->currentScreen()->objectName() : QString()},
                              {QStringLiteral("depth"), app->depth()}});
        }
        return failure(QStringLiteral("pas de fenêtre"));
    }
    // Handled before the widget lookup, which would reject the name of an action.
    if (verb == QLatin1String("trigger")) {
        QAction *action = findAction(name);
        if (!action)
            return failure(QStringLiteral("action introuvable : ") + name);
        action->trigger();
        return reply({{QStringLiteral("ok"), true}});
    }

    // The lookup comes before the verb is checked, so an unknown command with an unknown name
    // reports the missing widget, not the command.
    QWidget *widget = findWidget(name);
    // A missing widget still gets a "visible" field, so a client waiting for something to appear
    // or vanish can read the same field in both cases.
    if (verb == QLatin1String("find"))
        return widget ? reply(describe(widget)) : reply({{QStringLiteral("ok"), false}, {QStringLiteral("visible"), false}});
    if (!widget)
        return failure(QStringLiteral("introuvable : ") + name);

    // Events sent directly would reach a hidden widget too, hence this refusal of what a user
    // could not click.
    if (verb == QLatin1String("click") || verb == QLatin1String("doubleClick")) {
        if (!widget->isVisible() || !widget->isEnabled())
            return failure(QStringLiteral("ni visible ni actif : ") + name);
        // click() follows the button's normal path, toggling it if checkable and emitting its
        // signals. Other widgets, and double clicks on buttons, go through mouse events.
        if (auto *button = qobject_cast<QAbstractButton *>(widget); button && verb == QLatin1String("click"))
            button->click();
        else
            sendClick(widget, verb == QLatin1String("doubleClick"));
        return reply({{QStringLiteral("ok"), true}});
    }
    if (verb == QLatin1String("grab")) {
        // What the widget shows now, as a digest (a video surface gives its
        // frame).
        QImage image;
        if (auto *surface = qobject_cast<VideoSurface *>(widget))
            image = surface->grabPicture();
        else
            image = widget->grab().toImage();
        // One common format makes the digest depend on the pixels and not on how the source stored
        // them. At 4 bytes a pixel the lines need no padding: 100 by 50 gives 20000 bytes.
        image = image.convertToFormat(QImage::Format_RGB32);
        const QByteArray bytes(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
        return reply({{QStringLiteral("ok"), !image.isNull()},
                      {QStringLiteral("digest"), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())},
                      {QStringLiteral("width"), image.width()}});
    }
    // Replaces the whole content; a missing "text" empties the field. QLineEdit emits textChanged
    // for this, but not textEdited.
    if (verb == QLatin1String("setText")) {
        auto *edit = qobject_cast<QLineEdit *>(widget);
        if (!edit)
            return failure(QStringLiteral("pas un champ de texte : ") + name);
        edit->setText(command.value(QStringLiteral("text")).toString());
        return reply({{QStringLiteral("ok"), true}});
    }
    // Accepts every kind of button, not only check boxes. A missing "checked" counts as false, and
    // the button emits toggled, not clicked, if its state changes.
    if (verb == QLatin1String("setChecked")) {
        auto *box = qobject_cast<QAbstractButton *>(widget);
        if (!box)
            return failure(QStringLiteral("pas une case : ") + name);
        box->setChecked(command.value(QStringLiteral("checked")).toBool());
        return reply({{QStringLiteral("ok"), true}});
    }
    if (verb == QLatin1String("key")) {
        const int key = keyCode(command.value(QStringLiteral("key")).toString());
        if (key == 0)
            return failure(QStringLiteral("touche inconnue"));
        widget->setFocus();
        // The screen's shortcuts first, as a key from the keyboard would meet
        // them (whether or not the window has the system's focus).
        for (QShortcut *shortcut : widget->window()->findChildren<QShortcut *>()) {
            // The shortcut must belong to the target or one of its ancestors, and that owner must
            // be visible. An Escape shortcut of a screen covered in the stack is therefore passed
            // over.
            auto *owner = qobject_cast<QWidget *>(shortcut->parent());
            if (shortcut->isEnabled() && shortcut->key() == QKeySequence(key) && owner && owner->isVisible()
                && (owner == widget || owner->isAncestorOf(widget))) {
                // The first match consumes the key: no key event is sent after it.
                emit shortcut->activated();
                return reply({{QStringLiteral("ok"), true}});
            }
        }
        // These events carry no text, so sending "F" to a text field types nothing; "setText"
        // fills fields.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
        return reply({{QStringLiteral("ok"), true}});
    }
    return failure(QStringLiteral("commande inconnue : ") + verb);
}
