#pragma once

#include "platform/app_error.h"

#include <QByteArray>
#include <memory>

// Encrypted data that decrypted to its end and proved wrong: a length that is
// no whole number of blocks, or padding that is not PKCS#7. The one failure
// that says a stored file is damaged (a file that cannot be read says nothing
// of its bytes).
class DamagedCipherText : public AppError {
public:
    using AppError::AppError;
};

// The cipher of the encrypted store: AES-256 in counter mode where the whole
// 16-byte block is one big-endian counter starting at the IV (it carries across
// all 16 bytes and wraps at 2^128), over the plaintext padded PKCS#7-style to
// a multiple of 16. An encrypted file is that cipher stream and nothing else.
//
// Every stored file has a counter of its own (fileCounter): two files never
// share a keystream, so a lesson known in the clear reveals nothing of the
// others, and a file moved to another file's name no longer decrypts.
//
// Encryption and decryption work whole-buffer or streaming; a stream keeps
// constant memory whatever the size.
class MediaCipher {
public:
    static constexpr int KeySize = 32;
    static constexpr int IvSize = 16;
    static constexpr int BlockSize = 16;
    // The pieces a large file goes through the cipher in (a check, the
    // playback copy), each from a reused buffer into a reused buffer. Measured
    // on this project's machine (bench_cipher, bench_playback_copy): 64 and
    // 256 KiB equal, 16 KiB and 1 MiB a few per cent slower (a piece and its
    // output no longer fit in a core's second-level cache beside the rest);
    // 256 KiB asks the disk for larger reads and writes.
    static constexpr qint64 PieceBytes = 256 * 1024;

    // key: 32 bytes, iv: 16 bytes (the initial counter block); throws
    // AppError otherwise.
    MediaCipher(QByteArray key, QByteArray iv);

    // The initial counter block of the stored file named `storedName` (e.g.
    // "756227931.mp4.enc"): the first 16 bytes of SHA-256 over the
    // installation's IV followed by the UTF-8 bytes of the name.
    static QByteArray fileCounter(const QByteArray &iv, const QString &storedName);
    // The same key with the counter of that file.
    MediaCipher forFile(const QString &storedName) const;
    // The counter block `blockIndex` blocks after `counter` (128-bit big-endian
    // addition, wrapping at 2^128).
    static QByteArray counterAt(const QByteArray &counter, qint64 blockIndex);

    QByteArray encrypt(const QByteArray &plain) const;
    // Throws AppError when the length is not a positive multiple of 16 or the
    // padding does not check.
    QByteArray decrypt(const QByteArray &encrypted) const;

    // Length of the encrypted form of n plaintext bytes.
    static qint64 encryptedSize(qint64 plainSize) { return BlockSize * (plainSize / BlockSize + 1); }

    class Stream;
    // A fresh keystream from the IV, for one file.
    std::unique_ptr<Stream> encryptor() const;
    std::unique_ptr<Stream> decryptor() const;
    // An encrypting stream that starts at block `blockIndex` of the keystream:
    // continues a file of which blockIndex × 16 plaintext bytes were encrypted.
    std::unique_ptr<Stream> encryptorAt(qint64 blockIndex) const;

private:
    QByteArray m_key;
    QByteArray m_iv;
};

// One pass over one file. update() returns the output available so far;
// finish() returns the rest and ends the stream (for a decryptor it checks and
// strips the padding, throwing AppError when it is wrong).
class MediaCipher::Stream {
public:
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    QByteArray update(const QByteArray &input);
    // The same, appending to `out` (no allocation when `out` has room).
    void update(const char *data, qint64 size, QByteArray &out);
    // An encrypting stream only: the keystream applied to `size` bytes where
    // they are (in counter mode that also decrypts, padding aside). One
    // buffer instead of two: half the memory the processor's cache must hold.
    void applyInPlace(char *data, qint64 size);
    QByteArray finish();

    qint64 processed() const { return m_in; }

private:
    friend class MediaCipher;
    Stream(const QByteArray &key, const QByteArray &iv, bool decrypting);
    void transform(const char *data, qint64 size, QByteArray &out);
    void transform(const char *data, qint64 size, char *out);

    struct Evp;
    std::unique_ptr<Evp> m_evp;
    bool m_decrypting;
    bool m_finished = false;
    qint64 m_in = 0;
    QByteArray m_tail; // decryption: the last bytes, held back until finish()
};
