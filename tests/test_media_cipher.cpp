// The store's cipher: AES-256-CTR with a full 128-bit big-endian counter,
// PKCS#7 padding, whole-buffer and streamed.

#include "platform/app_error.h"
#include "services/media_cipher.h"
#include "test_support.h"

#include <QTest>
#include <openssl/evp.h>

namespace {

// Checks MediaCipher against published AES vectors, against single AES blocks computed directly
// with OpenSSL, and against itself in its whole-buffer, streamed, in-place and mid-stream forms.
// The free helpers decode hex, produce one keystream block, combine buffers and push data through
// a stream in pieces. No cipher is shared between test methods; each builds its own. Some of them
// build the same cipher twice from equal randomBytes() arguments, so they depend on that helper
// returning equal bytes for equal arguments.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// NIST SP 800-38A, F.5.5 CTR-AES256.Encrypt.
const QByteArray nistKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// Ends in feff, so the four vector blocks use the counters ending in feff, ff00, ff01 and ff02:
// the carry into the second-last byte is already exercised here.
const QByteArray nistCounter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const QByteArray nistPlain = hex("6bc1bee22e409f96e93d7e117393172a"
                                 "ae2d8a571e03ac9c9eb76fac45af8e51"
                                 "30c81c46a35ce411e5fbc1191a0a52ef"
                                 "f69f2445df4f9b17ad2b417be66c3710");
// Holds the four data blocks only. The vectors know no padding, so what encrypt() returns is one
// block longer than this.
const QByteArray nistCipher = hex("601ec313775789a5b7a7f504bbf3d228"
                                  "f443e3ca4d62b59aca84e990cacaf5c5"
                                  "2b0930daa23de94ce87017ba2d84988d"
                                  "dfc9c58db67aada613c2dd08457941a6");

// Encrypts one block in ECB mode, which gives the CTR keystream block for that counter without
// going through MediaCipher. The key must hold 32 bytes and the block 16, since OpenSSL reads that
// many from the raw pointers.
QByteArray aesBlock(const QByteArray &key, const QByteArray &block)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    unsigned char out[32];
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()), nullptr);
    // With padding off, the update call hands out the full 16 bytes at once and no final call is
    // needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char *>(block.constData()), 16);
    EVP_CIPHER_CTX_free(ctx);
    return QByteArray(reinterpret_cast<char *>(out), 16);
}

// The result has the length of a, so b must be at least as long.
QByteArray xorBytes(const QByteArray &a, const QByteArray &b)
{
    QByteArray out(a.size(), 0);
    for (int i = 0; i < a.size(); ++i)
        out[i] = char(a[i] ^ b[i]);
    return out;
}

// Runs the input through a new stream in pieces of chunk bytes, the last one shorter if need be.
// The chunk must be above zero or the loop never advances. Empty input skips update() altogether,
// so finish() alone has to pad it or refuse it.
QByteArray streamed(const MediaCipher &cipher, bool decrypting, const QByteArray &input, int chunk)
{
    auto stream = decrypting ? cipher.decryptor() : cipher.encryptor();
    QByteArray out;
    for (qint64 at = 0; at < input.size(); at += chunk)
        out += stream->update(input.mid(at, chunk));
    out += stream->finish();
    return out;
}

} // namespace

class TestMediaCipher : public QObject {
    Q_OBJECT
private slots:
    void nistVectors()
    {
        const MediaCipher cipher(nistKey, nistCounter);
        const QByteArray encrypted = cipher.encrypt(nistPlain);
        // 64 bytes of media gain a whole block of padding.
        QCOMPARE(encrypted.size(), 80);
        QCOMPARE(encrypted.left(64).toHex(), nistCipher.toHex());
        // The padding block is sixteen 0x10 bytes under the fifth counter block.
        const QByteArray fifthCounter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
        // Adding 4 to the start counter turns its ending feff into ff03. Comparing with a block
        // made by aesBlock() proves that the padding is encrypted as the continuation of the same
        // keystream.
        QCOMPARE(encrypted.mid(64).toHex(), xorBytes(QByteArray(16, 0x10), aesBlock(nistKey, fifthCounter)).toHex());
        QCOMPARE(cipher.decrypt(encrypted), nistPlain);
    }

    // The counter is one 128-bit number: it carries across all 16 bytes and
    // wraps at 2^128 (no nonce part kept fixed).
    void counterCarriesAndWraps_data()
    {
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("nextCounter");
        // The low eight bytes overflow and the carry has to reach the upper half. A counter
        // limited to 64 bits would restart at zero there and leave the upper half unchanged.
        QTest::newRow("carry across the low 64 bits")
            << hex("0000000000000000ffffffffffffffff") << hex("00000000000000010000000000000000");
        QTest::newRow("wrap at 2^128") << hex("ffffffffffffffffffffffffffffffff") << hex("00000000000000000000000000000000");
        QTest::newRow("carry in the last byte") << hex("000102030405060708090a0b0c0d0eff") << hex("000102030405060708090a0b0c0d0f00");
    }
    void counterCarriesAndWraps()
    {
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, nextCounter);
        const QByteArray key = testing::randomBytes(32, 7);
        const MediaCipher cipher(key, iv);
        // Zeros combined with the keystream leave the keystream itself, so the ciphertext blocks
        // can be compared directly with the encrypted counters.
        const QByteArray zeros(32, 0);
        const QByteArray encrypted = cipher.encrypt(zeros);
        QCOMPARE(encrypted.left(16).toHex(), aesBlock(key, iv).toHex());
        QCOMPARE(encrypted.mid(16, 16).toHex(), aesBlock(key, nextCounter).toHex());
        // The same counting where a stream starts further on.
        QCOMPARE(MediaCipher::counterAt(iv, 1).toHex(), nextCounter.toHex());
        // Steps must add up: 0xFFFF blocks and then one more have to land where a single step of
        // 0x10000 does.
        QCOMPARE(MediaCipher::counterAt(iv, 0x10000).toHex(), MediaCipher::counterAt(MediaCipher::counterAt(iv, 0xFFFF), 1).toHex());
        // A stream opened at block 1 must begin with the second keystream block, the one that
        // covered bytes 16 to 31 above.
        QCOMPARE(cipher.encryptorAt(1)->update(QByteArray(16, 0)).toHex(), aesBlock(key, nextCounter).toHex());
    }

    void paddingLengths_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<int>("encryptedSize");
        QTest::addColumn<int>("padByte");
        QTest::newRow("1 byte") << 1 << 16 << 15;
        QTest::newRow("15 bytes") << 15 << 16 << 1;
        // A plaintext that already fills its block still gets 16 bytes of padding; otherwise its
        // last data byte could be mistaken for a pad length.
        QTest::newRow("16 bytes") << 16 << 32 << 16;
        QTest::newRow("17 bytes") << 17 << 32 << 15;
        // The additions bind tighter than the stream operators, so this row holds 1048579, 1048592
        // and 13.
        QTest::newRow("1 MiB + 3") << (1 << 20) + 3 << (1 << 20) + 16 << 13;
    }
    void paddingLengths()
    {
        QFETCH(int, plainSize);
        QFETCH(int, encryptedSize);
        QFETCH(int, padByte);
        const MediaCipher cipher(testing::randomBytes(32, 1), testing::randomBytes(16, 2));
        const QByteArray plain = testing::randomBytes(plainSize, 3);
        const QByteArray encrypted = cipher.encrypt(plain);
        QCOMPARE(encrypted.size(), encryptedSize);
        // The size computed in advance must agree with the real output: for 17 bytes of plaintext
        // both are 32.
        QCOMPARE(MediaCipher::encryptedSize(plainSize), qint64(encryptedSize));
        QCOMPARE(cipher.decrypt(encrypted), plain);

        // The padding really is k bytes of value k: decrypting with a zero IV
        // shift is not possible, so strip it by hand through the raw keystream.
        auto raw = cipher.encryptor(); // same keystream; encrypting the ciphertext gives the padded plaintext
        // Only update() is called, as finish() would append a second padding to bytes that already
        // carry one.
        QByteArray padded = raw->update(encrypted);
        QCOMPARE(int(static_cast<unsigned char>(padded.back())), padByte);
        QCOMPARE(padded.right(padByte), QByteArray(padByte, char(padByte)));
    }

    // The streamed forms give byte for byte the whole-buffer results, whatever
    // the pieces.
    void streamingMatchesWholeBuffer_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunk");
        // Seven does not divide 16, so pieces keep starting and ending inside a block and the
        // stream has to remember how much of the current keystream block is used.
        QTest::newRow("3 MiB in 7-byte pieces") << 3 * 1024 * 1024 + 5 << 7;
        QTest::newRow("odd size in 1-byte pieces") << 4099 << 1;
        QTest::newRow("exact blocks in 16") << 4096 << 16;
        // One piece only for encrypting. The ciphertext is 1000016 bytes long, so decrypting takes
        // a second piece of 13 bytes.
        QTest::newRow("one big piece") << 1000003 << 1000003;
        QTest::newRow("pieces of 65537") << 2000000 << 65537;
        QTest::newRow("tiny") << 1 << 3;
    }
    void streamingMatchesWholeBuffer()
    {
        QFETCH(int, size);
        QFETCH(int, chunk);
        const MediaCipher cipher(testing::randomBytes(32, 11), testing::randomBytes(16, 12));
        const QByteArray plain = testing::randomBytes(size, 13);
        const QByteArray whole = cipher.encrypt(plain);
        QCOMPARE(streamed(cipher, false, plain, chunk), whole);
        QCOMPARE(streamed(cipher, true, whole, chunk), plain);

        // The keystream applied in place, piece by piece, encrypts as the
        // stream does and, applied again, gives the plaintext back.
        QByteArray inPlace = plain;
        auto keystream = cipher.encryptor();
        for (qsizetype at = 0; at < inPlace.size(); at += chunk)
            keystream->applyInPlace(inPlace.data() + at, std::min<qsizetype>(chunk, inPlace.size() - at));
        // In-place use adds no padding, so the result is compared with the ciphertext cut to the
        // plaintext's length.
        QCOMPARE(inPlace, whole.left(plain.size()));
        // A new stream is needed, as the first one has already moved on to the end of the data.
        auto again = cipher.encryptor();
        again->applyInPlace(inPlace.data(), inPlace.size());
        QCOMPARE(inPlace, plain);
        // In-place use belongs to the encrypting stream, which serves both directions; a
        // decrypting stream must refuse it.
        QVERIFY_THROWS_EXCEPTION(AppError, cipher.decryptor()->applyInPlace(inPlace.data(), 16));
    }

    // Builds the damaged ciphertexts under the same key and IV as the test method. The
    // randomBytes() arguments in both have to stay equal, or the rows would fail for another
    // reason than the damage they describe.
    void refusesDamagedInput_data()
    {
        QTest::addColumn<QByteArray>("encrypted");
        QTest::addColumn<QString>("fragment");
        const MediaCipher cipher(testing::randomBytes(32, 21), testing::randomBytes(16, 22));
        const QByteArray good = cipher.encrypt(testing::randomBytes(100, 23)); // 112 bytes
        QByteArray badPadding = good;
        // In CTR mode a changed ciphertext bit changes the same plaintext bit. The pad byte of 100
        // bytes is 12, and 0x0c ^ 0x55 gives 0x59, or 89, which is more than a block and so no
        // valid pad.
        badPadding[badPadding.size() - 1] = char(badPadding.back() ^ 0x55);
        QByteArray zeroPad = cipher.encrypt(QByteArray(15, 'a'));
        // Turn the padding byte 0x01 into 0x00 (no valid pad).
        zeroPad[15] = char(zeroPad[15] ^ 0x01);
        // Zero is a multiple of 16, yet empty input is refused with the same message: even an
        // empty plaintext would encrypt to one block of padding.
        QTest::newRow("empty") << QByteArray() << QStringLiteral("multiple de 16");
        QTest::newRow("not a multiple of 16") << good.left(111) << QStringLiteral("multiple de 16");
        QTest::newRow("15 bytes") << good.left(15) << QStringLiteral("multiple de 16");
        QTest::newRow("corrupted last byte") << badPadding << QStringLiteral("remplissage");
        QTest::newRow("pad byte 0") << zeroPad << QStringLiteral("remplissage");
        // The wrong key yields noise, which could by chance end in a valid pad; a last byte of
        // 0x01 is enough. The row therefore depends on these exact arguments, and other ones may
        // need checking.
        QTest::newRow("wrong key") << MediaCipher(testing::randomBytes(32, 99), testing::randomBytes(16, 22)).encrypt(QByteArray(40, 'x'))
                                   << QStringLiteral("remplissage");
    }
    void refusesDamagedInput()
    {
        QFETCH(QByteArray, encrypted);
        QFETCH(QString, fragment);
        const MediaCipher cipher(testing::randomBytes(32, 21), testing::randomBytes(16, 22));
        // Zero stands for the whole-buffer call and is never passed to streamed(), where it would
        // loop forever. Five makes the stream meet the same damage in small pieces.
        for (int chunk : {0, 5}) {
            try {
                if (chunk == 0)
                    cipher.decrypt(encrypted);
                else
                    streamed(cipher, true, encrypted, chunk);
                QFAIL("decryption should have been refused");
            } catch (const AppError &e) {
                QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
            }
        }
    }

    // Each stored file has a counter of its own, made from the installation's
    // IV and the file's name: no two files share a keystream.
    void everyFileHasItsOwnCounter()
    {
        const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
        // Fixed values pin the derivation. Another result for the same name would mean another
        // keystream, and files stored earlier could no longer be decrypted.
        QCOMPARE(MediaCipher::fileCounter(iv, QStringLiteral("756227931.mp4.enc")), hex("8860dad26f9941c8a98efbf5bea50671"));
        QCOMPARE(MediaCipher::fileCounter(iv, QStringLiteral("é")), hex("6b2511701b3610089827c9a4d0f1db0f")); // UTF-8

        const MediaCipher installation(testing::randomBytes(32, 4), iv);
        const QByteArray plain = testing::randomBytes(5000, 8);
        const QByteArray a = installation.forFile(QStringLiteral("1.mp4.enc")).encrypt(plain);
        const QByteArray b = installation.forFile(QStringLiteral("2.mp4.enc")).encrypt(plain);
        QCOMPARE(a.size(), b.size());
        QVERIFY(a != b);
        QCOMPARE(installation.forFile(QStringLiteral("1.mp4.enc")).decrypt(a), plain);
        // Decrypts the second file with a cipher built by hand, which shows that forFile() amounts
        // to the same key with fileCounter() as the IV.
        QCOMPARE(MediaCipher(testing::randomBytes(32, 4), MediaCipher::fileCounter(iv, QStringLiteral("2.mp4.enc"))).decrypt(b), plain);
    }

    // A stream may start at any block of the keystream: a file continued
    // there is byte for byte the file written in one go.
    void streamContinuesAtAnyBlock_data()
    {
        QTest::addColumn<int>("blocks");
        QTest::newRow("at the start") << 0;
        QTest::newRow("after one block") << 1;
        QTest::newRow("after 65,536 blocks (1 MiB)") << 65536;
    }
    void streamContinuesAtAnyBlock()
    {
        QFETCH(int, blocks);
        const MediaCipher cipher = MediaCipher(testing::randomBytes(32, 6), hex("00000000000000000000ffffffffffff")).forFile(QStringLiteral("9.enc"));
        // The 40005 bytes after the split do not fill their last block, so the continued stream
        // has to write 11 bytes of padding.
        const QByteArray plain = testing::randomBytes(qint64(blocks) * 16 + 40000 + 5, 7);
        // This first part is whole blocks and is left without finish(), as padding in the middle
        // would break the joined file. With 0 blocks it is empty and the second stream writes
        // everything.
        QByteArray joined = cipher.encryptor()->update(plain.left(blocks * 16));
        auto rest = cipher.encryptorAt(blocks);
        joined += rest->update(plain.mid(blocks * 16));
        joined += rest->finish();
        QCOMPARE(joined, cipher.encrypt(plain));
    }

    void refusesWrongKeySizes()
    {
        // In each of the two calls only one argument is a byte short, so each length check is
        // proved on its own.
        QVERIFY_THROWS_EXCEPTION(AppError, MediaCipher(QByteArray(31, 0), QByteArray(16, 0)));
        QVERIFY_THROWS_EXCEPTION(AppError, MediaCipher(QByteArray(32, 0), QByteArray(15, 0)));
    }
};

// The moc file is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestMediaCipher)
#include "test_media_cipher.moc"
