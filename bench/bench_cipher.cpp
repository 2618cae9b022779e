// Throughput of the store's cipher, in memory and file to file, against the
// openssl command line on the same data in the same run: rounds of each, the
// first one not counted, medians with their lowest and highest.
//
//   build/bin/bench_cipher [MiB [rounds]]   (default 256 MiB, 7 rounds; at least 5)

#include "bench_support.h"
#include "services/media_cipher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <openssl/rand.h>
#include <time.h>

namespace {

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return (double(bytes) / (1024.0 * 1024.0)) / (double(nanoseconds) / 1e9);
}

// Processor time of the calling thread, in nanoseconds. openssl speed divides
// by its processor time (not the clock), so the in-memory figures on both
// sides are processor time: another program on the machine changes neither.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// openssl speed's figure for 16 KiB blocks, in MiB/s (one second of work).
double opensslSpeed()
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-ctr"),
                                        QStringLiteral("-bytes"), QStringLiteral("16384"), QStringLiteral("-seconds"),
                                        QStringLiteral("1")});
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

// `total` bytes through one cipher stream in pieces of `piece` bytes, as the
// program's loops do: each piece comes from a reused input buffer (where a
// read() put it) into a reused output buffer (which a write() then takes).
// An input as large as the total is streamed through instead. Returns the
// nanoseconds taken.
qint64 streamPieces(MediaCipher::Stream &stream, const QByteArray &input, qint64 piece, qint64 total)
{
    const bool wholeInput = input.size() >= total;
    QByteArray output;
    output.reserve(piece + MediaCipher::BlockSize);
    const qint64 start = threadCpuNs();
    for (qint64 done = 0; done < total; done += piece) {
        output.resize(0);
        stream.update(input.constData() + (wholeInput ? done : 0), std::min(piece, total - done), output);
    }
    return threadCpuNs() - start;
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
    // Rounds of: openssl speed (16 KiB blocks in a reused buffer), then each
    // piece size through our streams the way the program feeds them. The
    // figures are the medians at the program's piece size.
    const QList<qint64> pieceSizes{16 << 10, 64 << 10, 256 << 10, 1 << 20};
    QByteArray pieceInput(1 << 20, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(pieceInput.data()), int(pieceInput.size()));
    const int rounds = argc > 2 ? std::max(5, QByteArray(argv[2]).toInt()) : 7;
    QList<double> references;
    QHash<qint64, QList<double>> encrypting, decrypting;
    for (int round = 0; round <= rounds; ++round) {
        const double reference = opensslSpeed();
        QString line = QStringLiteral("tour %1 : openssl speed %2 Mio/s").arg(round).arg(reference, 0, 'f', 0);
        for (const qint64 piece : pieceSizes) {
            // A decryptor holds back its last block: its speed is that of the
            // stream, the check of the padding is not timed.
            const double enc = mibPerSecond(size, streamPieces(*cipher.encryptor(), pieceInput, piece, size));
            const double dec = mibPerSecond(size, streamPieces(*cipher.decryptor(), pieceInput, piece, size));
            line += QStringLiteral(" | %1 Kio : %2 / %3").arg(piece >> 10).arg(enc, 0, 'f', 0).arg(dec, 0, 'f', 0);
            if (round > 0) {
                encrypting[piece] << enc;
                decrypting[piece] << dec;
            }
        }
        std::printf("%s%s\n", qPrintable(line), round == 0 ? " (mise en route, non comptée)" : "");
        if (round > 0)
            references << reference;
    }
    for (const qint64 piece : pieceSizes) {
        const bench::Spread enc = bench::spread(encrypting[piece]), dec = bench::spread(decrypting[piece]);
        std::printf("pièces de %lld Kio : chiffrement %.0f Mio/s (%.0f–%.0f), déchiffrement %.0f Mio/s (%.0f–%.0f)%s\n",
                    piece >> 10, enc.median, enc.low, enc.high, dec.median, dec.low, dec.high,
                    piece == MediaCipher::PieceBytes ? " ← celle du programme" : "");
    }

    // One stream over a 256 MiB array (input far larger than any cache), and
    // the whole-buffer helpers (used for sign pictures), which allocate their
    // result, so fresh pages are part of their cost: for reading only.
    QByteArray encrypted;
    encrypted.reserve(MediaCipher::encryptedSize(size));
    {
        auto stream = cipher.encryptor();
        QByteArray output;
        for (qint64 at = 0; at < size; at += MediaCipher::PieceBytes) {
            output.resize(0);
            stream->update(plain.constData() + at, std::min<qint64>(MediaCipher::PieceBytes, size - at), output);
            encrypted.append(output);
        }
        encrypted.append(stream->finish());
    }
    QElapsedTimer timer;
    timer.start();
    const QByteArray whole = cipher.encrypt(plain);
    const qint64 wholeNs = timer.nsecsElapsed();
    if (whole != encrypted || cipher.decrypt(encrypted) != plain) {
        std::fprintf(stderr, "erreur : le chiffrement en flux et en bloc divergent\n");
        return 1;
    }
    std::printf("en mémoire, un flux sur un tableau de %lld Mio : %.0f Mio/s ; tampon entier alloué : %.0f Mio/s\n", mib,
                mibPerSecond(size, streamPieces(*cipher.encryptor(), plain, MediaCipher::PieceBytes, size)),
                mibPerSecond(size, wholeNs));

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
        QByteArray buffer(MediaCipher::PieceBytes, Qt::Uninitialized);
        QByteArray output;
        output.reserve(buffer.size() + MediaCipher::BlockSize);
        qint64 n;
        while ((n = in.read(buffer.data(), buffer.size())) > 0) {
            output.resize(0);
            stream->update(buffer.constData(), n, output);
            out.write(output);
        }
        out.write(stream->finish());
    };
    auto opensslEnc = [&] {
        QProcess::execute(QStringLiteral("openssl"),
                          {QStringLiteral("enc"), QStringLiteral("-aes-256-ctr"), QStringLiteral("-K"),
                           QString::fromLatin1(key.toHex()), QStringLiteral("-iv"), QString::fromLatin1(iv.toHex()),
                           QStringLiteral("-in"), plainPath, QStringLiteral("-out"), theirPath});
    };
    QList<double> oursMs, theirsMs;
    for (int round = 0; round <= 5; ++round) {
        QFile::remove(ourPath);
        QFile::remove(theirPath);
        timer.restart();
        encryptFile();
        const double ours = timer.nsecsElapsed() / 1e6;
        timer.restart();
        opensslEnc();
        const double theirs = timer.nsecsElapsed() / 1e6;
        if (round > 0) {
            oursMs << ours;
            theirsMs << theirs;
        }
    }

    // Same keystream: our file is openssl's plus one block of padding.
    QFile ours(ourPath), theirs(theirPath);
    ours.open(QIODevice::ReadOnly);
    theirs.open(QIODevice::ReadOnly);
    const bool same = ours.read(theirs.size()) == theirs.readAll();
    const bench::Spread fileOurs = bench::spread(oursMs), fileTheirs = bench::spread(theirsMs);
    std::printf("fichier à fichier : %.0f ms (nous), %.0f ms (openssl enc), flux identique : %s\n", fileOurs.median,
                fileTheirs.median, same ? "oui" : "NON");

    const bench::Spread reference = bench::spread(references);
    const bench::Spread encrypt = bench::spread(encrypting[MediaCipher::PieceBytes]);
    const bench::Spread decrypt = bench::spread(decrypting[MediaCipher::PieceBytes]);
    bench::figure("cipher_memory_encrypt", encrypt, "MiB/s", reference, ">=0.9x_openssl_speed",
                  encrypt.median >= 0.9 * reference.median);
    bench::figure("cipher_memory_decrypt", decrypt, "MiB/s", reference, ">=0.9x_openssl_speed",
                  decrypt.median >= 0.9 * reference.median);
    bench::figure("cipher_file_encrypt", fileOurs, "ms", fileTheirs, "<=1.0x_openssl_enc",
                  fileOurs.median <= fileTheirs.median);
    return same ? 0 : 1;
}
