/*
 * Runs file contents through AES-256 in counter mode, adding padding on encryption and checking it
 * on decryption. A MediaCipher holds just a key and a starting counter; each pass creates a
 * Stream, which owns the OpenSSL context and counts the bytes it took. Data goes through update()
 * any number of times, then once through finish(), after which the stream refuses more. The count
 * decides the padding when encrypting and the length check when decrypting, so a path that
 * consumes input must add to it.
 */
#include "services/media_cipher.h"

#include "platform/app_error.h"
#include "platform/openssl_crypto.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VIRELO_CLEAR_UPPER_VECTORS 1
#endif

namespace {

#ifdef VIRELO_CLEAR_UPPER_VECTORS
// OpenSSL's AES-NI counter mode is written in legacy SSE instructions. On a
// processor with AVX, once the upper halves of the vector registers are left
// in use (here: after the process had started a child process and handled its
// end), each of those instructions waits on a merge with the upper half:
// measured on this project's machine, the cipher then ran at 55 % of its
// speed, for the rest of the process's life. Clearing them before each piece
// costs one instruction.
__attribute__((target("avx"))) void clearUpperVectorsAvx()
{
    _mm256_zeroupper();
}

void clearUpperVectors()
{
    // The processor is asked once, on the first call; without the test, a processor lacking AVX
    // would meet an instruction it does not know.
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    if (avx)
        clearUpperVectorsAvx();
}
#else
void clearUpperVectors() {}
#endif

QString opensslError(const char *what)
{
    const OpenSslCrypto::Api &crypto = OpenSslCrypto::api();
    const unsigned long code = crypto.ERR_get_error();
    char buffer[256] = {};
    if (code != 0)
        crypto.ERR_error_string_n(code, buffer, sizeof buffer);
    return QStringLiteral("Erreur de chiffrement (%1) : %2")
        .arg(QLatin1String(what), code != 0 ? QString::fromLatin1(buffer) : QStringLiteral("inconnue"));
}

} // namespace

struct MediaCipher::Stream::Evp {
    const OpenSslCrypto::Api &crypto = OpenSslCrypto::api();
    EVP_CIPHER_CTX *ctx = crypto.EVP_CIPHER_CTX_new();
    ~Evp() { crypto.EVP_CIPHER_CTX_free(ctx); }
};

MediaCipher::MediaCipher(QByteArray key, QByteArray iv)
    : m_key(std::move(key)), m_iv(std::move(iv))
{
    // The members are tested, not the parameters, which have already been moved from.
    if (m_key.size() != KeySize || m_iv.size() != IvSize)
        throw AppError(QStringLiteral("Clé ou IV de chiffrement de taille invalide"));
}

QByteArray MediaCipher::fileCounter(const QByteArray &iv, const QString &storedName)
{
    const QByteArray message = iv + storedName.toUtf8();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    OpenSslCrypto::api().SHA256(reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
                                digest);
    return QByteArray(reinterpret_cast<const char *>(digest), IvSize);
}

MediaCipher MediaCipher::forFile(const QString &storedName) const
{
    // The name is hashed with this object's own counter, so call this on the cipher holding the
    // installation's IV: calling it on a result would derive from an already derived counter.
    return MediaCipher(m_key, fileCounter(m_iv, storedName));
}

QByteArray MediaCipher::counterAt(const QByteArray &counter, qint64 blockIndex)
{
    QByteArray result = counter;
    quint64 carry = quint64(blockIndex);
    // Adds from the last byte towards the first, taking the low byte of carry each time. With a
    // last byte of 0xFF and blockIndex 1, the sum is 0x100: the byte becomes 0 and a carry of 1
    // goes to the byte before. A carry left after byte 0 is dropped, which gives the wrap.
    for (int i = IvSize - 1; i >= 0 && carry != 0; --i) {
        const quint64 sum = quint64(static_cast<unsigned char>(result.at(i))) + (carry & 0xFF);
        result[i] = char(sum & 0xFF);
        carry = (carry >> 8) + (sum >> 8);
    }
    return result;
}

std::unique_ptr<MediaCipher::Stream> MediaCipher::encryptorAt(qint64 blockIndex) const
{
    // The stream's byte count starts at 0 here, not at the skipped length. finish() still pads
    // correctly because whole blocks were skipped, which leaves the remainder modulo 16 unchanged.
    return std::unique_ptr<Stream>(new Stream(m_key, counterAt(m_iv, blockIndex), false));
}

std::unique_ptr<MediaCipher::Stream> MediaCipher::encryptor() const
{
    return std::unique_ptr<Stream>(new Stream(m_key, m_iv, false));
}

std::unique_ptr<MediaCipher::Stream> MediaCipher::decryptor() const
{
    return std::unique_ptr<Stream>(new Stream(m_key, m_iv, true));
}

QByteArray MediaCipher::encrypt(const QByteArray &plain) const
{
    QByteArray out;
    out.reserve(encryptedSize(plain.size()));
    auto stream = encryptor();
    stream->update(plain.constData(), plain.size(), out);
    out += stream->finish();
    return out;
}

QByteArray MediaCipher::decrypt(const QByteArray &encrypted) const
{
    QByteArray out;
    out.reserve(encrypted.size());
    auto stream = decryptor();
    stream->update(encrypted.constData(), encrypted.size(), out);
    out += stream->finish();
    return out;
}

// --- stream --------------------------------------------------------------------

MediaCipher::Stream::Stream(const QByteArray &key, const QByteArray &iv, bool decrypting)
    : m_evp(std::make_unique<Evp>()), m_decrypting(decrypting)
{
    // OpenSSL's CTR mode increments the whole 16-byte counter block as one
    // big-endian number, which is the file format. Counter mode is symmetric:
    // the same keystream serves both directions.
    const OpenSslCrypto::Api &crypto = m_evp->crypto;
    if (!m_evp->ctx
        || crypto.EVP_EncryptInit_ex(m_evp->ctx, crypto.EVP_aes_256_ctr(), nullptr,
                                     reinterpret_cast<const unsigned char *>(key.constData()),
                                     reinterpret_cast<const unsigned char *>(iv.constData()))
            != 1) {
        throw AppError(opensslError("initialisation"));
    }
}

MediaCipher::Stream::~Stream() = default;

void MediaCipher::Stream::transform(const char *data, qint64 size, QByteArray &out)
{
    const qint64 start = out.size();
    out.resize(start + size);
    transform(data, size, out.data() + start);
}

void MediaCipher::Stream::transform(const char *data, qint64 size, char *out)
{
    auto *dst = reinterpret_cast<unsigned char *>(out);
    const auto *src = reinterpret_cast<const unsigned char *>(data);
    // EVP takes int lengths: feed it in slices well below that.
    constexpr qint64 slice = 1 << 30;
    clearUpperVectors();
    while (size > 0) {
        const int n = int(std::min(size, slice));
        int written = 0;
        // Counter mode gives one byte out for each byte in, so a different count is a failure. The
        // context remembers its place within a block, so pieces of any length join up.
        if (m_evp->crypto.EVP_EncryptUpdate(m_evp->ctx, dst, &written, src, n) != 1 || written != n)
            throw AppError(opensslError("flux"));
        dst += n;
        src += n;
        size -= n;
    }
}

void MediaCipher::Stream::applyInPlace(char *data, qint64 size)
{
    if (m_decrypting)
        throw AppError(QStringLiteral("Un flux de déchiffrement ne s'applique pas sur place"));
    if (m_finished)
        throw AppError(QStringLiteral("Flux de chiffrement déjà terminé"));
    m_in += size;
    transform(data, size, data);
}

QByteArray MediaCipher::Stream::update(const QByteArray &input)
{
    QByteArray out;
    update(input.constData(), input.size(), out);
    return out;
}

void MediaCipher::Stream::update(const char *data, qint64 size, QByteArray &out)
{
    if (m_finished)
        throw AppError(QStringLiteral("Flux de chiffrement déjà terminé"));
    m_in += size;
    if (!m_decrypting) {
        transform(data, size, out);
        return;
    }
    // Decrypting: always keep the last 16 (or fewer) bytes back, for finish()
    // to check the padding.
    const qint64 total = m_tail.size() + size;
    if (total <= BlockSize) {
        m_tail.append(data, size);
        return;
    }
    // With 10 bytes held and 30 arriving, 24 may go: the 10 held ones first, then 14 of the input,
    // and the last 16 are kept. Held bytes must go first because the keystream is consumed in file
    // order.
    const qint64 release = total - BlockSize;
    const qint64 fromTail = std::min<qint64>(release, m_tail.size());
    if (fromTail > 0) {
        transform(m_tail.constData(), fromTail, out);
        m_tail.remove(0, fromTail);
    }
    const qint64 fromInput = release - fromTail;
    transform(data, fromInput, out);
    m_tail.append(data + fromInput, size - fromInput);
}

QByteArray MediaCipher::Stream::finish()
{
    if (m_finished)
        throw AppError(QStringLiteral("Flux de chiffrement déjà terminé"));
    m_finished = true;
    QByteArray out;
    if (!m_decrypting) {
        // From 1 to 16, never 0: 20 bytes get 12 bytes of value 12, and 32 bytes get a whole extra
        // block, so the decryptor finds padding to strip in each case.
        const int pad = BlockSize - int(m_in % BlockSize);
        const QByteArray padding(pad, char(pad));
        transform(padding.constData(), padding.size(), out);
        return out;
    }
    // Tested before the tail is used: past this point at least one block came in, so the tail
    // holds exactly 16 bytes and out.back() has a byte to read.
    if (m_in == 0 || m_in % BlockSize != 0) {
        throw DamagedCipherText(QStringLiteral("Données chiffrées invalides : la longueur (%1 octets) n'est pas un multiple de 16")
                           .arg(m_in));
    }
    transform(m_tail.constData(), m_tail.size(), out);
    m_tail.clear();
    const int pad = static_cast<unsigned char>(out.back());
    bool valid = pad >= 1 && pad <= BlockSize;
    // pad is within 1 to 16 when the loop runs, so it stays inside the 16 bytes of out. A last
    // byte of 3 needs the final three bytes to be 3.
    for (int i = 1; valid && i <= pad; ++i)
        valid = static_cast<unsigned char>(out.at(out.size() - i)) == pad;
    if (!valid)
        throw DamagedCipherText(QStringLiteral("Données chiffrées invalides : remplissage PKCS7 incorrect"));
    out.chop(pad);
    return out;
}
