// The headers of a media answer that the download reads: Content-Range (of a
// 206), Retry-After (of a 503 or 429) and the validators ETag and
// Last-Modified. The input is their values, one a line in that order; a
// missing line is a header not sent. What is accepted must be usable as it
// stands: a range inside its total, a delay that is not negative, the
// validator If-Range is to carry.

#include "fuzzing.h"
#include "services/http_answer.h"

#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDateTime now(QDate(2026, 12, 17), QTime(9, 30), Qt::UTC);
    const QList<QByteArray> lines = fuzzing::bytesOf(data, size).split('\n');
    auto header = [&](qsizetype i) { return i < lines.size() ? std::optional<QByteArray>(lines.at(i)) : std::nullopt; };

    if (const auto range = HttpAnswer::parseContentRange(lines.at(0))) {
        FUZZ_CHECK(range->first >= 0 && range->first <= range->last && range->last < range->total);
        FUZZ_CHECK(range->length() >= 1 && range->length() <= range->total);
    }

    if (const auto retryAfter = header(1)) {
        if (const auto delay = HttpAnswer::parseRetryAfter(*retryAfter, now))
            FUZZ_CHECK(*delay >= 0);
    }

    // A strong ETag, else the date, else nothing; never a weak ETag.
    const QByteArray etag = header(2).value_or(QByteArray()).trimmed();
    const QByteArray date = header(3).value_or(QByteArray()).trimmed();
    const auto validator = HttpAnswer::validator(header(2), header(3));
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        FUZZ_CHECK(validator == QString::fromLatin1(etag));
    else if (!date.isEmpty())
        FUZZ_CHECK(validator == QString::fromLatin1(date));
    else
        FUZZ_CHECK(!validator);
    return 0;
}
