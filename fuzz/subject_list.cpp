// The subject lists: the `subjects` of a list answer (a special list and a
// standard one), each language's list of a grouped answer, and the same
// bytes as an offline copy. What the copy keeps of a list must read back as
// the same list.

#include "fuzzing.h"
#include "platform/app_error.h"
#include "platform/json_order.h"
#include "services/subject_answer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

void checkList(const QJsonValue &subjects, bool special)
{
    std::optional<SubjectList> list;
    try {
        list = SubjectAnswer::records(subjects, special);
    } catch (const AppError &) {
    }
    if (!list)
        return;
    for (const SubjectRecord &subject : *list)
        FUZZ_CHECK(subject.is_default == !special);
    std::optional<SubjectList> again;
    try {
        again = SubjectAnswer::fromCopy(SubjectAnswer::toCopy(*list));
    } catch (const AppError &) {
    }
    FUZZ_CHECK(again == list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HttpResponse answer = fuzzing::answerOf(data, size);
    QJsonDocument document;
    try {
        document = answer.json();
    } catch (const AppError &) {
    }
    const QJsonValue subjects = document.object().value(QStringLiteral("subjects"));
    if (subjects.isObject()) {
        // Grouped: one list per language, in the server's order.
        const QJsonObject byLanguage = subjects.toObject();
        for (const QString &language : JsonOrder::memberNames(answer.text(), QStringLiteral("subjects"))) {
            checkList(byLanguage.value(language), true);
            checkList(byLanguage.value(language), false);
        }
    } else {
        checkList(subjects, true);
        checkList(subjects, false);
    }

    try {
        SubjectAnswer::fromCopy(answer.body);
    } catch (const AppError &) {
    }
    return 0;
}
