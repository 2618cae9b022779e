// The record of a download cut short (".part.json"), as the next start reads
// it beside the stored file of the corpus's lesson. A record it keeps must be
// one the resume can trust.

#include "fuzzing.h"
#include "services/download_record.h"
#include "services/media_cipher.h"
#include "services/media_file_naming.h"

namespace {

// The lesson the corpus's records were written for, and the moment they are
// read: fixed, so that a record's date keeps its meaning from run to run.
const QString url = QStringLiteral("http://127.0.0.1:8640/storage/videos/sujets/francais/sujet_1.mp4");
const QString cacheKey = QStringLiteral("special_FRANÇAIS_1");
const QDateTime now(QDate(2026, 12, 17), QTime(9, 30), Qt::UTC);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString storedName = MediaFileNaming::encryptedFileName(url, cacheKey);
    const std::optional<DownloadRecord> record = DownloadRecord::fromText(fuzzing::bytesOf(data, size), storedName, now);
    if (!record)
        return 0;
    FUZZ_CHECK(MediaFileNaming::encryptedFileName(record->url, record->cacheKey) == storedName);
    FUZZ_CHECK(!record->validator.isEmpty());
    FUZZ_CHECK(record->total > 0 && record->plain >= 0 && record->plain <= record->total);
    FUZZ_CHECK(record->plain % MediaCipher::BlockSize == 0);
    FUZZ_CHECK(record->saved.isValid() && record->saved <= now.addSecs(3600)
               && record->saved >= now.addDays(-DownloadRecord::maxAgeDays));
    return 0;
}
