#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>
#include <functional>

// A library loaded at run time instead of linked with the program.
namespace RuntimeLibrary {

// Resolves the functions a loaded library must have, noting those it lacks.
class Resolver {
public:
    explicit Resolver(QLibrary &library) : m_library(library) {}

    template <typename Function>
    void operator()(Function &slot, const char *symbol)
    {
        slot = reinterpret_cast<Function>(m_library.resolve(symbol));
        if (!slot)
            m_missing << QString::fromLatin1(symbol);
    }
    // Why the library will not do: "file : fonctions absentes (a, b)", or
    // nothing when every function was found.
    QString failure() const;

private:
    QLibrary &m_library;
    QStringList m_missing;
};

// Loads the first of `files` that `take` accepts. `take` gets each library
// that loads, resolves what it needs and says why it will not do (empty: it
// will). The one taken stays loaded for the program's life; the others are
// unloaded. Returns the loader's words for every file tried, joined, when none
// would do; nothing on success.
QString loadFirst(const QStringList &files, const std::function<QString(QLibrary &)> &take);

} // namespace RuntimeLibrary
