#pragma once

// The demo's content: a driving school with its logo, subjects in several
// languages with their videos, sign categories with their pictures and the
// update manifest. Generated once into a data directory and served from it.

#include <QList>
#include <QString>

namespace fake {
class FakeContentServer;
struct Account;
}

namespace demo {

// Writes one line to the console at once (the demo script reads it).
void say(const QString &line);

struct Credentials {
    QString username;
    QString password;
};

struct Options {
    QString dataDir;
    QList<Credentials> users;   // the first is the demo account
    QString offerUpdate;        // a version to offer; empty: none newer
    QString programVersion;     // the program's own version
    // Special subjects the school has just added: (server name, number). They
    // reuse the language's first lesson video.
    QList<QPair<QString, int>> addedSubjects;
};

class DemoContent {
public:
    explicit DemoContent(Options options);

    // Makes whatever the data directory lacks: everything on first start,
    // nothing afterwards. False with a French message on failure.
    bool prepare(QString *error);

    // Gives the content to a started server (the standard subjects' absolute
    // URLs and the installer's address need its address).
    void publish(fake::FakeContentServer &server) const;

    QString storageDir() const;
    QList<fake::Account> accounts() const;
    // "4 langues, 31 sujets, 42 panneaux en 4 catégories"
    QString summary() const;

private:
    bool preparePictures(QString *error) const;
    bool prepareVideos(QString *error) const;
    bool ensureSecret(QString *error);

    Options m_options;
    QByteArray m_secret; // makes the tokens, kept in the data directory
};

} // namespace demo
