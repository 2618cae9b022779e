/*
 * Lists the keyboard shortcuts of three screens and shows such a list as a table in a dialog. A
 * screen passes its list to install(), which binds F1 and "?" to showSheet(). The lists are text
 * for the reader and bind nothing themselves, so a key changed in a screen's own handling has to
 * be changed here too.
 */
#include "widgets/key_help.h"

#include "constants/theme.h"
#include "widgets/message_dialog.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace KeyHelp {

QList<Entry> homeKeys()
{
    return {
        {QStringLiteral("Espace"), QStringLiteral("Lire ou mettre en pause la vidéo")},
        {QStringLiteral("← / →"), QStringLiteral("Reculer ou avancer de 5 secondes")},
        {QStringLiteral("Maj+← / Maj+→"), QStringLiteral("Reculer ou avancer de 10 secondes")},
        {QStringLiteral("↑ / ↓"), QStringLiteral("Monter ou baisser le volume")},
        {QStringLiteral("M"), QStringLiteral("Couper ou rétablir le son")},
        {QStringLiteral("F"), QStringLiteral("Plein écran (Échap ou F pour en sortir)")},
        {QStringLiteral("Entrée"), QStringLiteral("Reprendre la leçon là où elle a été laissée")},
        {QStringLiteral("Début"), QStringLiteral("Recommencer la leçon depuis le début")},
        {QStringLiteral("N ou Page suivante"), QStringLiteral("Sujet suivant")},
        {QStringLiteral("P ou Page précédente"), QStringLiteral("Sujet précédent")},
        {QStringLiteral("R"), QStringLiteral("Ouvrir le menu Révision")},
        {QStringLiteral("F5"), QStringLiteral("Recharger les sujets")},
        {QStringLiteral("Ctrl+,"), QStringLiteral("Paramètres")},
        {QStringLiteral("Tab / Maj+Tab"), QStringLiteral("Passer d'une commande à l'autre")},
        {QStringLiteral("F1 ou ?"), QStringLiteral("Afficher cette aide")},
    };
}

QList<Entry> panneauListKeys()
{
    return {
        {QStringLiteral("← / →"), QStringLiteral("Panneau précédent ou suivant")},
        {QStringLiteral("Entrée"), QStringLiteral("Afficher le panneau en plein écran")},
        {QStringLiteral("Échap"), QStringLiteral("Revenir à l'accueil")},
        {QStringLiteral("F1 ou ?"), QStringLiteral("Afficher cette aide")},
    };
}

QList<Entry> panneauViewerKeys()
{
    return {
        {QStringLiteral("← / →"), QStringLiteral("Panneau précédent ou suivant")},
        {QStringLiteral("Échap"), QStringLiteral("Quitter le plein écran")},
        {QStringLiteral("F1 ou ?"), QStringLiteral("Afficher cette aide")},
    };
}

MessageDialog *showSheet(QWidget *screen, const QList<Entry> &entries)
{
    // The rows are gathered into one table, so Qt's rich text lines up the two columns by itself.
    QString html = QStringLiteral("<table cellspacing='0' cellpadding='5'>");
    for (const Entry &entry : entries) {
        // The template goes through Theme::styled before the texts are put in, so entries are not
        // searched for colour names. Both texts are escaped so that a "<" or "&" shows as typed,
        // and the two-argument arg() fills both places in one pass, so a "%2" within the keys
        // stays as it is.
        html += Theme::styled(QStringLiteral("<tr><td style='font-weight:700; color:@primary; padding-right:18px'>%1</td><td>%2</td></tr>"))
                    .arg(entry.keys.toHtmlEscaped(), entry.action.toHtmlEscaped());
    }
    html += QStringLiteral("</table>");
    auto *dialog = new MessageDialog(screen, QStringLiteral("Raccourcis clavier"), QString(), MessageDialog::Kind::Info);
    dialog->setObjectName(QStringLiteral("keyHelpDialog"));
    dialog->setAccessibleName(QStringLiteral("Raccourcis clavier"));
    dialog->setRichBody(html);
    // The dialog deletes itself on closing, so a caller may use the returned pointer only until
    // then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->present();
    return dialog;
}

void install(QWidget *screen, QList<Entry> entries)
{
    // Call this once per screen: a second set of the same keys would make them ambiguous, and Qt
    // does not emit activated for an ambiguous shortcut.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_F1), QKeySequence(QStringLiteral("?"))}) {
        auto *shortcut = new QShortcut(key, screen);
        // The default context covers the whole window; this one answers only while the focus is in
        // the screen or one of its children.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // The lambda holds its own copy of the list, so the caller's may go away. With the screen
        // as context, the connection ends when the screen does.
        QObject::connect(shortcut, &QShortcut::activated, screen, [screen, entries] { showSheet(screen, entries); });
    }
}

} // namespace KeyHelp
