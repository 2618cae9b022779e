#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// What we read from the headers of a media answer. Pure functions over the
// header values as received: outside input, so every odd form yields nothing
// rather than a guess.
namespace HttpAnswer {

// "bytes FIRST-LAST/TOTAL" of a 206. A range that ends before it starts, or
// past its total, is no range.
struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;
    qint64 length() const { return last - first + 1; }
};
std::optional<ContentRange> parseContentRange(const QByteArray &value);

// The version of the media an answer carries: a strong ETag, else the
// Last-Modified date (a weak ETag cannot serve for If-Range). Either may be
// absent (empty).
std::optional<QString> validator(const std::optional<QByteArray> &etag, const std::optional<QByteArray> &lastModified);

// Retry-After, in milliseconds from now: delay-seconds, or an HTTP date
// (a date in the past is 0).
std::optional<qint64> parseRetryAfter(const QByteArray &value, const QDateTime &now);

} // namespace HttpAnswer
