// The decryption of a stored file: any bytes, fed to the streaming decryptor
// in pieces of any length, must give what the one-shot decrypt gives (the
// same text or the same refusal, an AppError); a file that decrypts encrypts
// back to the same bytes. The same bytes as a lesson in the clear must come
// back from its encryption, streamed or not.

#include "fuzzing.h"
#include "platform/app_error.h"
#include "services/media_cipher.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

const MediaCipher &cipher()
{
    static const MediaCipher fixed(QByteArray(MediaCipher::KeySize, '\x5a'),
                                   QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    return fixed;
}

// `input` through `stream` in pieces of the given lengths, taken in turn.
QByteArray streamed(MediaCipher::Stream &stream, const QByteArray &input, const std::vector<int> &pieces)
{
    QByteArray out;
    qsizetype at = 0;
    for (size_t i = 0; at < input.size(); ++i) {
        const qsizetype n = pieces.empty() ? input.size() : std::min<qsizetype>(pieces[i % pieces.size()], input.size() - at);
        out += stream.update(input.mid(at, n));
        at += n;
    }
    FUZZ_CHECK(stream.processed() == input.size());
    return out + stream.finish();
}

std::optional<QByteArray> decryptedWhole(const QByteArray &encrypted)
{
    try {
        return cipher().decrypt(encrypted);
    } catch (const AppError &) {
        return std::nullopt;
    }
}

std::optional<QByteArray> decryptedStreamed(const QByteArray &encrypted, const std::vector<int> &pieces)
{
    try {
        return streamed(*cipher().decryptor(), encrypted, pieces);
    } catch (const AppError &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // Up to 8 piece lengths (0 included: an empty update), then the bytes.
    std::vector<int> pieces(provider.ConsumeIntegralInRange<int>(0, 8));
    for (int &piece : pieces)
        piece = provider.ConsumeIntegralInRange<int>(0, 100);
    if (!pieces.empty() && *std::max_element(pieces.begin(), pieces.end()) == 0)
        pieces.back() = 1;
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QByteArray bytes(rest.data(), qsizetype(rest.size()));

    const std::optional<QByteArray> whole = decryptedWhole(bytes);
    FUZZ_CHECK(decryptedStreamed(bytes, pieces) == whole);
    if (whole) {
        FUZZ_CHECK(bytes.size() % MediaCipher::BlockSize == 0 && bytes.size() - whole->size() >= 1
                   && bytes.size() - whole->size() <= MediaCipher::BlockSize);
        FUZZ_CHECK(cipher().encrypt(*whole) == bytes);
    }

    const QByteArray encrypted = cipher().encrypt(bytes);
    FUZZ_CHECK(encrypted.size() == MediaCipher::encryptedSize(bytes.size()));
    FUZZ_CHECK(streamed(*cipher().encryptor(), bytes, pieces) == encrypted);
    FUZZ_CHECK(decryptedStreamed(encrypted, pieces) == bytes);
    return 0;
}
