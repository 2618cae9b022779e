/*
 * Converts sign categories to and from JSON and builds the exception for a refused revision. Two
 * writers exist: toJson gives a QJsonObject, while toJsonText assembles the bytes by hand to fix
 * the member order, and listToJsonText joins those texts into an array. fromJson goes the other
 * way and throws AppError at the first member of the wrong type.
 */
#include "models/panneau.h"

#include "models/json_number.h"
#include "platform/app_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {

// QJsonDocument holds only an array or an object, so the text is wrapped in a one-element array
// and the brackets are cut off. The quotes and escapes stay: a"b becomes ["a\"b"], 8 bytes, of
// which the middle 6 are kept.
QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QJsonObject PanneauCategory::toJson() const
{
    return QJsonObject{{QStringLiteral("key"), key},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("count"), count},
                       {QStringLiteral("imageUrls"), QJsonArray::fromStringList(imageUrls)}};
}

QByteArray PanneauCategory::toJsonText() const
{
    // Texts must pass through jsonString, since a raw quote or backslash in key or label would
    // break the JSON.
    return "{\"key\":" + jsonString(key) + ",\"label\":" + jsonString(label) + ",\"count\":" + QByteArray::number(count)
        + ",\"imageUrls\":" + QJsonDocument(QJsonArray::fromStringList(imageUrls)).toJson(QJsonDocument::Compact) + '}';
}

QByteArray PanneauCategory::listToJsonText(const QList<PanneauCategory> &categories)
{
    QByteArray text = "[";
    // The comma goes before each element but the first, so an empty list gives [] and no comma
    // trails.
    for (qsizetype i = 0; i < categories.size(); ++i) {
        if (i > 0)
            text += ',';
        text += categories.at(i).toJsonText();
    }
    return text + ']';
}

PanneauCategory PanneauCategory::fromJson(const QJsonObject &json)
{
    const QJsonValue key = json.value(QStringLiteral("key"));
    const QJsonValue label = json.value(QStringLiteral("label"));
    const QJsonValue count = json.value(QStringLiteral("count"));
    const QJsonValue urls = json.value(QStringLiteral("imageUrls"));
    // A missing member reads as undefined, which is not a string, so absence and a wrong type give
    // the same error.
    if (!key.isString())
        throw AppError(QStringLiteral("catégorie invalide : key n'est pas un texte"));
    if (!label.isString())
        throw AppError(QStringLiteral("catégorie invalide : label n'est pas un texte"));
    const std::optional<int> number = jsonInt(count);
    if (!number)
        throw AppError(QStringLiteral("catégorie invalide : count n'est pas un entier"));
    if (!urls.isArray())
        throw AppError(QStringLiteral("catégorie invalide : imageUrls n'est pas un tableau"));
    PanneauCategory category{key.toString(), label.toString(), *number, {}};
    // One element that is not a text rejects the whole category; an empty array is accepted.
    for (const QJsonValue url : urls.toArray()) {
        if (!url.isString())
            throw AppError(QStringLiteral("catégorie invalide : imageUrls contient autre chose qu'un texte"));
        category.imageUrls << url.toString();
    }
    return category;
}

// The text is built once and kept in m_what, because what() returns a pointer into it that must
// stay valid as long as the exception.
ServerDeniedException::ServerDeniedException(int statusCode)
    : m_statusCode(statusCode), m_what("ServerDeniedException: HTTP " + QByteArray::number(statusCode))
{
}
