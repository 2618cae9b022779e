#pragma once

// How the encrypted store asks for a media file and judges the answer: the
// learner's token, which statuses bring the media, and why the others do not
// (in the learner's words).

#include "platform/http_client.h"

#include <QString>

namespace MediaAnswer {

// The Authorization header of the learner's token (none without a token).
HttpHeaders bearer(const QString &token);

bool isSuccess(int status);

// Why an answer of this status is not the media.
QString statusFailure(int status);

// Throws AppError when the answer is not the media as asked for: a status
// other than 2xx, or a body encoded although it was asked for as it is (it
// could not be checked against its length).
void requireMedia(const HttpResponse &response);

} // namespace MediaAnswer
