// The sign categories: a /standardpicture answer as the service reads a 200,
// and the same bytes as the offline copy kept in the preferences. What the
// copy keeps of an answer must read back as the same categories.

#include "fuzzing.h"
#include "platform/app_error.h"
#include "services/panneau_category_service.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HttpResponse answer = fuzzing::answerOf(data, size);
    std::optional<QList<PanneauCategory>> categories;
    try {
        categories = PanneauCategoryService::categoriesFrom(answer, QStringLiteral("https://serveur.virelo.example/storage"));
    } catch (const AppError &) {
    }
    if (categories) {
        QStringList keys;
        for (const PanneauCategory &category : *categories) {
            FUZZ_CHECK(category.count > 0 && category.label == PanneauCategoryService::_toLabel(category.key));
            keys << category.key;
        }
        // No category of the answer is lost on the way.
        const QJsonObject byKey = answer.json().object().value(QStringLiteral("data")).toObject();
        for (auto it = byKey.begin(); it != byKey.end(); ++it) {
            if (it->toObject().value(QStringLiteral("count")).toDouble() >= 1)
                FUZZ_CHECK(keys.contains(it.key()));
        }
        // The offline copy, as _saveToCache writes it and _loadFromCache reads it.
        const QString copy = QString::fromUtf8(PanneauCategory::listToJsonText(*categories));
        std::optional<QList<PanneauCategory>> again;
        try {
            again = PanneauCategoryService::categoriesFromCopy(copy);
        } catch (const AppError &) {
        }
        FUZZ_CHECK(again == categories);
    }

    try {
        PanneauCategoryService::categoriesFromCopy(QString::fromUtf8(answer.body));
    } catch (const AppError &) {
    }
    return 0;
}
