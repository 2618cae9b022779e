#pragma once

#include <QList>
#include <QString>

class QWidget;
class MessageDialog;

// The keys of a screen, and the help sheet that lists them (F1 or "?").
namespace KeyHelp {

struct Entry {
    QString keys;   // as the learner reads them: "Espace", "N ou Page suivante"
    QString action; // what they do
};

// The keys of the home screen (the player's included), of the sign list and
// of the full-screen sign viewer.
QList<Entry> homeKeys();
QList<Entry> panneauListKeys();
QList<Entry> panneauViewerKeys();

// Opens the sheet "Raccourcis clavier" over the screen, listing `entries`.
MessageDialog *showSheet(QWidget *screen, const QList<Entry> &entries);

// Makes F1 and "?" open the sheet while the focus is within `screen`.
void install(QWidget *screen, QList<Entry> entries);

} // namespace KeyHelp
