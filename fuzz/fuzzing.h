#pragma once

// What the fuzz targets share: the answer made of an input, and the check of
// a property the code promises (a broken one is a fault, like a crash).

#include "platform/http_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "Propriété non tenue : %s (%s:%d)\n", #condition, __FILE__, __LINE__);                \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace fuzzing {

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A 200 answer as the HTTP client hands it over, made of an input: the body,
// served as "application/json" like the content server does; an input that
// starts with a "Content-Type: …" line has that header instead, and the body
// is what follows the line (its charset decides how the body is read).
inline HttpResponse answerOf(const uint8_t *data, size_t size)
{
    static const QByteArray headerName = QByteArrayLiteral("Content-Type:");
    HttpResponse response;
    response.status = 200;
    response.body = bytesOf(data, size);
    QByteArray contentType = QByteArrayLiteral("application/json");
    if (response.body.startsWith(headerName)) {
        const qsizetype end = response.body.indexOf('\n');
        const qsizetype lineEnd = end < 0 ? response.body.size() : end;
        contentType = response.body.mid(headerName.size(), lineEnd - headerName.size()).trimmed();
        response.body.remove(0, end < 0 ? response.body.size() : end + 1);
    }
    response.headers = {{QByteArrayLiteral("Content-Type"), contentType}};
    response.contentLength = response.body.size();
    return response;
}

} // namespace fuzzing
