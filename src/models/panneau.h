#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>

class QJsonObject;

// One category of road signs, as the server lists it.
struct PanneauCategory {
    QString key;           // the server's name of the category
    QString label;         // shown to the learner (PanneauCategoryService::_toLabel of key)
    int count = 0;         // the number of signs the server states; not checked against imageUrls
    QStringList imageUrls; // absolute URLs of the pictures, in the server's order

    // {"key": …, "label": …, "count": …, "imageUrls": […]}. QJsonObject keeps
    // its members sorted by name: toJsonText writes them in this order.
    QJsonObject toJson() const;
    QByteArray toJsonText() const;
    // The JSON text of a list of categories, each as toJsonText.
    static QByteArray listToJsonText(const QList<PanneauCategory> &categories);

    // Reads the four members: key and label texts, count a whole number,
    // imageUrls an array of texts. Throws AppError (French) otherwise.
    static PanneauCategory fromJson(const QJsonObject &json);

    bool operator==(const PanneauCategory &) const = default;
};

// What the top bar's revision menu receives.
struct CategoriesFetchResult {
    QList<PanneauCategory> categories;
};

// The learner may not revise signs: the server refused (statusCode 401 or
// 403), or, with 0, the decision kept from the server's last answer says so.
// Its text is "ServerDeniedException: HTTP " + statusCode.
class ServerDeniedException : public std::exception {
public:
    explicit ServerDeniedException(int statusCode);

    int statusCode() const noexcept { return m_statusCode; }
    QString text() const { return QString::fromUtf8(m_what); }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_statusCode;
    QByteArray m_what;
};

// One sign as the full-screen viewer shows it.
struct Panneau {
    QString name;
    QString imagePath; // the sign's encrypted file in the media cache
    QString description;

    bool operator==(const Panneau &) const = default;
};
