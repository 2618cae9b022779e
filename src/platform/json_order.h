#pragma once

#include <QString>
#include <QStringList>

// QJsonObject keeps its members sorted by name; where the server's order
// matters, this reads it from the text itself.
namespace JsonOrder {

// The member names, in the order written, of the object held by the member
// `member` of the top-level object of `json` (each name once). Empty when the
// text is not such a document. Expects text that QJsonDocument accepted.
QStringList memberNames(const QString &json, const QString &member);

} // namespace JsonOrder
