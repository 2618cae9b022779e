#pragma once

#include "models/subject.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// The subjects of a list answer, read as strictly as the server must send
// them. Outside input: every odd form fails with a French message (AppError)
// rather than reading as fewer subjects.
namespace SubjectAnswer {

// The member holding a subject's video: "video_url" in a special list,
// "video_cloud_url" in a standard one.
QString urlMember(bool special);

// `subjects` of a successful answer: an array of records. Missing, null or
// anything but an array fails: a hollow answer is not an empty catalogue (an
// explicit [] is).
SubjectList records(const QJsonValue &subjects, bool special);

// The offline copy of a list, as kept in the preferences:
// [{"numero_sujet":1,"video_url":"…","is_default":false}, …]
QByteArray toCopy(const SubjectList &subjects);
// Reads what toCopy wrote; anything else fails.
SubjectList fromCopy(const QByteArray &text);

} // namespace SubjectAnswer
