// The account routes' answers as the service reads a 200: the sign-in
// (/pc/login) and the learner's profile with the school's fields (/pc/me).
// A refusal is an AppError; any other way out is a fault.

#include "fuzzing.h"
#include "platform/app_error.h"
#include "services/auth_service.h"

#include <QJsonObject>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HttpResponse answer = fuzzing::answerOf(data, size);
    try {
        const LoginAnswer login = AuthService::loginAnswerFrom(answer);
        FUZZ_CHECK(login.success || !login.token);
    } catch (const AppError &) {
    }

    try {
        const std::optional<QJsonObject> user = AuthService::profileFrom(answer);
        if (!user)
            return 0;
        FUZZ_CHECK(user->value(QStringLiteral("autoecole")).isObject());
        QStringList kept;
        AuthService::autoEcoleFieldsFrom(user->value(QStringLiteral("autoecole")).toObject(),
                                         [&](const QString &field, const QString &) { kept << field; });
        FUZZ_CHECK(kept == QStringList({QStringLiteral("id"), QStringLiteral("nom"), QStringLiteral("logo"),
                                        QStringLiteral("contacts"), QStringLiteral("localisation")}));
    } catch (const AppError &) {
    }
    return 0;
}
