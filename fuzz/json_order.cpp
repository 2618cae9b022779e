// The order of a JSON object's members read from the text itself, for the
// members whose order the program keeps: "data" (sign categories) and
// "subjects" (grouped subject lists). Given a text that the JSON reader
// accepts, the names read must be exactly the members of that object, each
// once: a name invented or missed loses or breaks a category or a language.
// Any other text must only give a list, however wrong.

#include "fuzzing.h"
#include "platform/json_order.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The text as the services hand it over (the answer's body decoded by its
    // charset), and the document that text makes, read as the answers are.
    const HttpResponse answer = fuzzing::answerOf(data, size);
    const QString text = answer.text();
    QByteArray utf8 = text.toUtf8();
    if (utf8.startsWith("\xEF\xBB\xBF"))
        utf8.remove(0, 3);
    const QJsonDocument document = QJsonDocument::fromJson(utf8);

    for (const QString &member : {QStringLiteral("data"), QStringLiteral("subjects")}) {
        const QStringList names = JsonOrder::memberNames(text, member);
        if (!document.isObject() || !document.object().value(member).isObject())
            continue;
        const QStringList keys = document.object().value(member).toObject().keys();
        const QSet<QString> named(names.begin(), names.end());
        FUZZ_CHECK(named.size() == names.size());
        FUZZ_CHECK(named == QSet<QString>(keys.begin(), keys.end()));
    }
    return 0;
}
