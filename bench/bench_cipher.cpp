// Throughput of the store's cipher, in memory and file to file, against the
// openssl command line on the same data in the same run.
//
//   build/bin/bench_cipher [MiB]   (default 256)

#include "services/media_cipher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <openssl/rand.h>

namespace {

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return (double(bytes) / (1024.0 * 1024.0)) / (double(nanoseconds) / 1e9);
}

void figure(const char *name, double value, const char *unit, double reference, bool higherIsBetter,
            double goalRatio, const char *goal)
{
    const double ratio = reference > 0 ? value / reference : 0;
    const bool pass = higherIsBetter ? ratio >= goalRatio : ratio <= goalRatio;
    std::printf("figure %s %.1f %s reference %.1f ratio %.2f goal %s %s\n", name, value, unit, reference, ratio, goal,
                pass ? "PASS" : "FAIL");
}

// openssl speed's figure for 16 KiB blocks, in MiB/s.
double opensslSpeed()
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-ctr"),
                                        QStringLiteral("-bytes"), QStringLiteral("16384"), QStringLiteral("-seconds"),
                                        QStringLiteral("3")});
    p.waitForFinished(60000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Last line: "AES-256-CTR   <n>k" with n in thousands of bytes per second.
    const QRegularExpression re(QStringLiteral("(?:aes-256-ctr|AES-256-CTR)\\s+([0-9.]+)k\\s*$"),
                                QRegularExpression::MultilineOption);
    const auto m = re.match(out);
    if (!m.hasMatch()) {
        std::fprintf(stderr, "openssl speed: sortie inattendue\n%s\n", qPrintable(out));
        return 0;
    }
    return m.captured(1).toDouble() * 1000.0 / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const qint64 size = mib * 1024 * 1024;

    QByteArray key(32, 0), iv(16, 0);
    RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), 32);
    RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), 16);
    const MediaCipher cipher(key, iv);

    QByteArray plain(size, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(plain.data()), int(std::min<qint64>(size, 1 << 20)));
    for (qint64 at = 1 << 20; at < size; at += 1 << 20)
        memcpy(plain.data() + at, plain.constData(), size_t(std::min<qint64>(1 << 20, size - at)));

    // --- in memory ---------------------------------------------------------
    // The program streams: pieces of about 1 MiB go through one cipher stream
    // into a reused output buffer, so memory stays constant. That is what is
    // measured against openssl speed (16 KiB blocks, also a reused buffer).
    auto streamThrough = [&](MediaCipher::Stream &stream, const QByteArray &input, QByteArray *keep) {
        constexpr qint64 piece = 1 << 20;
        QByteArray output;
        output.reserve(piece + 32);
        for (qint64 at = 0; at < input.size(); at += piece) {
            output.resize(0);
            stream.update(input.constData() + at, std::min(piece, input.size() - at), output);
            if (keep)
                keep->append(output);
        }
        output = stream.finish();
        if (keep)
            keep->append(output);
    };
    QByteArray encrypted;
    encrypted.reserve(MediaCipher::encryptedSize(size));
    streamThrough(*cipher.encryptor(), plain, &encrypted); // warm-up, and the data to decrypt

    QElapsedTimer timer;
    timer.start();
    streamThrough(*cipher.encryptor(), plain, nullptr);
    const qint64 encryptNs = timer.nsecsElapsed();
    timer.restart();
    streamThrough(*cipher.decryptor(), encrypted, nullptr);
    const qint64 decryptNs = timer.nsecsElapsed();

    // Whole-buffer helpers (used for sign pictures): they allocate their
    // result, so fresh pages are part of their cost.
    timer.restart();
    const QByteArray whole = cipher.encrypt(plain);
    const qint64 wholeNs = timer.nsecsElapsed();
    if (whole != encrypted || cipher.decrypt(encrypted) != plain) {
        std::fprintf(stderr, "erreur : le chiffrement en flux et en bloc divergent\n");
        return 1;
    }
    const double reference = opensslSpeed();
    std::printf("en mémoire (flux) : chiffrement %.0f Mio/s, déchiffrement %.0f Mio/s ; openssl speed %.0f Mio/s\n",
                mibPerSecond(size, encryptNs), mibPerSecond(size, decryptNs), reference);
    std::printf("en mémoire (tampon entier alloué) : chiffrement %.0f Mio/s\n", mibPerSecond(size, wholeNs));

    // --- file to file ---------------------------------------------------------
    QTemporaryDir dir;
    const QString plainPath = dir.filePath(QStringLiteral("plain.bin"));
    const QString ourPath = dir.filePath(QStringLiteral("ours.enc"));
    const QString theirPath = dir.filePath(QStringLiteral("openssl.enc"));
    {
        QFile f(plainPath);
        f.open(QIODevice::WriteOnly);
        f.write(plain);
    }

    auto encryptFile = [&] {
        QFile in(plainPath), out(ourPath);
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        auto stream = cipher.encryptor();
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        QByteArray output;
        output.reserve(1 << 20);
        qint64 n;
        while ((n = in.read(buffer.data(), buffer.size())) > 0) {
            output.clear();
            stream->update(buffer.constData(), n, output);
            out.write(output);
        }
        out.write(stream->finish());
    };
    timer.restart();
    encryptFile();
    const qint64 oursNs = timer.nsecsElapsed();

    timer.restart();
    QProcess::execute(QStringLiteral("openssl"),
                      {QStringLiteral("enc"), QStringLiteral("-aes-256-ctr"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()),
                       QStringLiteral("-iv"), QString::fromLatin1(iv.toHex()), QStringLiteral("-in"), plainPath,
                       QStringLiteral("-out"), theirPath});
    const qint64 theirsNs = timer.nsecsElapsed();

    // Same keystream: our file is openssl's plus one block of padding.
    QFile ours(ourPath), theirs(theirPath);
    ours.open(QIODevice::ReadOnly);
    theirs.open(QIODevice::ReadOnly);
    const bool same = ours.read(theirs.size()) == theirs.readAll();
    std::printf("fichier à fichier : %.0f ms (nous), %.0f ms (openssl enc), flux identique : %s\n", oursNs / 1e6,
                theirsNs / 1e6, same ? "oui" : "NON");

    figure("cipher_memory_encrypt", mibPerSecond(size, encryptNs), "MiB/s", reference, true, 0.8, ">=0.8x_openssl_speed");
    figure("cipher_memory_decrypt", mibPerSecond(size, decryptNs), "MiB/s", reference, true, 0.8, ">=0.8x_openssl_speed");
    figure("cipher_file_encrypt", oursNs / 1e6, "ms", theirsNs / 1e6, false, 1.0, "<=1.0x_openssl_enc");
    return same ? 0 : 1;
}
