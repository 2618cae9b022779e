/*
 * Turns a server's list of subjects into records, and converts those records to and from the JSON
 * text of the offline copy. Both readers are all or nothing: the first malformed entry throws an
 * AppError and no partial list comes back. The server names the video member differently per
 * section, while the copy uses one name for both, so only the server's answers pass through
 * urlMember.
 */
#include "services/subject_answer.h"

#include "models/json_number.h"
#include "platform/app_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace SubjectAnswer {

namespace {


// One server object → a subject record; throws on a member of the wrong type.
SubjectRecord recordFrom(const QJsonValue &value, const QString &member, bool isDefault)
{
    if (!value.isObject())
        throw AppError(QStringLiteral("sujet invalide : un objet JSON est attendu"));
    const QJsonObject object = value.toObject();
    const auto number = jsonInt(object.value(QStringLiteral("numero_sujet")));
    if (!number)
        throw AppError(QStringLiteral("sujet invalide : numero_sujet n'est pas un entier"));
    const QJsonValue url = object.value(member);
    // An empty text is accepted; only a missing member or another type fails. The number is known
    // by now, so the message can name the subject.
    if (!url.isString())
        throw AppError(QStringLiteral("sujet %1 invalide : %2 n'est pas un texte").arg(*number).arg(member));
    return SubjectRecord{*number, url.toString(), isDefault};
}

} // namespace

QString urlMember(bool special)
{
    return special ? QStringLiteral("video_url") : QStringLiteral("video_cloud_url");
}

SubjectList records(const QJsonValue &subjects, bool special)
{
    if (subjects.isUndefined() || subjects.isNull())
        throw AppError(QStringLiteral("liste de sujets absente de la réponse du serveur"));
    if (!subjects.isArray())
        throw AppError(QStringLiteral("liste de sujets invalide : un tableau JSON est attendu"));
    const QString member = urlMember(special);
    SubjectList list;
    // Every record of a standard list is marked as default, and none of a special list.
    for (const QJsonValue item : subjects.toArray())
        list << recordFrom(item, member, !special);
    return list;
}

// Built by hand to fix the order of the members, as QJsonObject would sort them by name. An empty
// list gives "[]", which fromCopy reads back as an empty list.
QByteArray toCopy(const SubjectList &subjects)
{
    QByteArray text = "[";
    for (int i = 0; i < subjects.size(); ++i) {
        const SubjectRecord &s = subjects.at(i);
        // Lets Qt do the quoting and escaping: the address goes into a one-item array, and the
        // outer brackets are cut off below. The text a"b becomes ["a\"b"], then "a\"b".
        const QByteArray url = QJsonDocument(QJsonArray{s.video_url}).toJson(QJsonDocument::Compact);
        if (i > 0)
            text += ',';
        text += "{\"numero_sujet\":" + QByteArray::number(s.numero_sujet) + ",\"video_url\":" + url.mid(1, url.size() - 2)
            + ",\"is_default\":" + (s.is_default ? "true" : "false") + '}';
    }
    return text + ']';
}

SubjectList fromCopy(const QByteArray &text)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AppError(parseError.errorString());
    if (!doc.isArray())
        throw AppError(QStringLiteral("un tableau JSON est attendu"));
    SubjectList list;
    for (const QJsonValue item : doc.array()) {
        if (!item.isObject())
            throw AppError(QStringLiteral("un objet JSON est attendu"));
        const QJsonObject object = item.toObject();
        const auto number = jsonInt(object.value(QStringLiteral("numero_sujet")));
        if (!number || !object.value(QStringLiteral("video_url")).isString())
            throw AppError(QStringLiteral("sujet mal formé"));
        // Unlike the other two members, is_default is not required: missing or not a boolean, it
        // reads as false.
        list << SubjectRecord{*number, object.value(QStringLiteral("video_url")).toString(),
                              object.value(QStringLiteral("is_default")).toBool()};
    }
    return list;
}

} // namespace SubjectAnswer
