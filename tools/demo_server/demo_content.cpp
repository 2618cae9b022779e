/*
 * Builds the demo server's content in two stages: files on disk first, then the answers that refer
 * to them. Both stages read the same constant tables of languages and road signs and the same path
 * helpers, so a file is written under the path that is later published. prepare() comes first: it
 * fills the data directory, creating only what is missing, and loads the secret that login tokens
 * are derived from. publish() then hands accounts, subjects, signs and an update manifest to the
 * fake server without touching the disk.
 */
#include "demo_content.h"

#include "demo_media.h"
#include "fake_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>

namespace demo {

namespace {

// Bump when the generated files change: an older data directory is then
// generated again.
constexpr int kContentVersion = 1;

// The two counts drive everything for a language: subjects are numbered from 1 up to the count,
// both when videos are made and when they are listed. A count of 0 gives neither files nor a list.
struct LanguageSpec {
    const char *serverName;
    const char *displayName; // UTF-8
    int special;
    int standard;
    QRgb colour;
};

// FRANÇAIS is the full language; FONGBE and DENDI have a few subjects (DENDI
// no special one, which shows the guide hint); MINA is only known because the
// server lists it.
const LanguageSpec kLanguages[] = {
    {"francais", "FRANÇAIS", 6, 10, 0xFF1565C0},
    {"fongbe", "FONGBE", 3, 4, 0xFF2E7D32},
    {"dendi", "DENDI", 0, 3, 0xFF6A1B9A},
    {"mina", "MINA", 2, 3, 0xFFBF360C},
};

// Both strings are UTF-8. An empty symbol is allowed, and among the prohibition signs it selects
// another shape.
struct SignSpec {
    const char *symbol;
    const char *caption;
};

// The key serves as folder name, as published category name and as key in the description file. A
// sign's file number comes from its position in the list, so inserting or reordering signs makes
// existing pictures stand for other signs until they are generated again.
struct CategorySpec {
    const char *key;
    SignShape shape;
    QList<SignSpec> signs;
};

// Built on the first call and kept for the life of the program, so references to its elements stay
// valid.
const QList<CategorySpec> &categories()
{
    static const QList<CategorySpec> list{
        {"panneaux_de_danger",
         SignShape::DangerTriangle,
         {{"↱", "Virage à droite"},
          {"↰", "Virage à gauche"},
          {"∿", "Succession de virages"},
          {")(", "Chaussée rétrécie"},
          {"≈", "Chaussée glissante"},
          {"⌒", "Cassis ou dos-d'âne"},
          {"10%", "Descente dangereuse"},
          {"P", "Passage pour piétons"},
          {"E", "Endroit fréquenté par les enfants"},
          {"A", "Passage d'animaux domestiques"},
          {"T", "Travaux"},
          {"●", "Feux tricolores"},
          {"+", "Intersection avec priorité à droite"},
          {"∴", "Chute de pierres"},
          {"≋", "Vent latéral"},
          {"╫", "Passage à niveau sans barrières"},
          {"⇅", "Circulation dans les deux sens"},
          {"!", "Autres dangers"}}},
        {"panneaux_d_interdiction",
         SignShape::ProhibitionDisc,
         {{"30", "Vitesse limitée à 30 km/h"},
          {"50", "Vitesse limitée à 50 km/h"},
          {"70", "Vitesse limitée à 70 km/h"},
          {"90", "Vitesse limitée à 90 km/h"},
          {"", "Sens interdit"},
          {"P", "Stationnement interdit"},
          {"↰", "Interdiction de tourner à gauche"},
          {"↱", "Interdiction de tourner à droite"},
          {"⇉", "Interdiction de dépasser"},
          {"3,5t", "Interdit aux véhicules de plus de 3,5 t"}}},
        {"panneaux_d_obligation",
         SignShape::MandatoryDisc,
         {{"→", "Direction obligatoire à droite"},
          {"←", "Direction obligatoire à gauche"},
          {"↑", "Direction obligatoire tout droit"},
          {"↘", "Contournement obligatoire par la droite"},
          {"↙", "Contournement obligatoire par la gauche"},
          {"↱", "Tout droit ou à droite"},
          {"30", "Vitesse minimale obligatoire"},
          {"⇄", "Sens giratoire obligatoire"}}},
        {"panneaux_d_indication",
         SignShape::InformationSquare,
         {{"P", "Parc de stationnement"},
          {"H", "Hôpital"},
          {"i", "Point d'information"},
          {"⊥", "Voie sans issue"},
          {"≡", "Passage pour piétons"},
          {"⇈", "Route à accès réglementé"}}},
    };
    return list;
}

QString displayName(const LanguageSpec &language)
{
    return QString::fromUtf8(language.displayName);
}

// Relative to the storage directory; the first special subject of fongbe is
// videos/sujets/fongbe/sujet_1.mp4. The number is not padded.
QString specialPath(const LanguageSpec &language, int number)
{
    return QStringLiteral("videos/sujets/%1/sujet_%2.mp4").arg(QLatin1String(language.serverName)).arg(number);
}

QString standardPath(const LanguageSpec &language, int number)
{
    return QStringLiteral("cloud/sujets-standards/%1/sujet_%2.mp4").arg(QLatin1String(language.serverName)).arg(number);
}

// The index counts from 0 and the file number from 1, padded to two digits: index 0 gives
// panneau_01.png and index 17 gives panneau_18.png.
QString signPath(const CategorySpec &category, int index)
{
    return QStringLiteral("panneaux/%1/panneau_%2.png").arg(QLatin1String(category.key)).arg(index + 1, 2, 10, QLatin1Char('0'));
}

// These two are relative to the storage directory as well, like the results of the path helpers.
const QString kLogoPath = QStringLiteral("autoecoles/logos/etoiles-du-volant.png");
const QString kGuidePath = QStringLiteral("virelo-medias/guidevideo.mp4");

// The description file, each learner's profile and the server's own school all take this object,
// so they cannot disagree.
QJsonObject school()
{
    return QJsonObject{
        {QStringLiteral("id"), 27},
        {QStringLiteral("nom"), QStringLiteral("Auto-École Les Étoiles du Volant")},
        {QStringLiteral("logo"), kLogoPath},
        {QStringLiteral("contacts"), QStringLiteral("+229 01 97 12 34 56 · contact@etoiles-du-volant.example")},
        {QStringLiteral("localisation"), QStringLiteral("Carrefour Saint-Michel, Cotonou")},
    };
}

// QSaveFile writes to a temporary file and puts it in place only on commit. An interrupted or
// failed write therefore leaves no partial picture under the final name, which matters because
// preparePictures() takes an existing file as finished. Here error may be null.
bool savePng(const QImage &image, const QString &path, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        if (error)
            *error = QStringLiteral("impossible d'écrire %1 : %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // When stdout is a pipe or a file it is buffered in blocks, so without the flush a progress
    // line would show up late, for example after the videos are done.
    std::fflush(stdout);
}

DemoContent::DemoContent(Options options)
    : m_options(std::move(options))
{
}

QString DemoContent::storageDir() const
{
    return m_options.dataDir + QStringLiteral("/storage");
}

// error must not be null, since failures are written straight through it. The description is
// written last: if a regeneration stops midway, the old version number is still on disk and the
// next run starts afresh. A first run that stops has no description yet, so the next one just
// continues with the missing files.
bool DemoContent::prepare(QString *error)
{
    QDir data(m_options.dataDir);
    if (!data.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("impossible de créer le dossier de données %1").arg(m_options.dataDir);
        return false;
    }

    // A directory made by another version of this generator is made again.
    const QString descriptionPath = data.filePath(QStringLiteral("demo-content.json"));
    QFile previous(descriptionPath);
    if (previous.open(QIODevice::ReadOnly)) {
        // Unreadable JSON or a missing version gives 0, which differs from the current number and
        // so also leads to a full regeneration.
        const int version = QJsonDocument::fromJson(previous.readAll()).object().value(QStringLiteral("version")).toInt();
        if (version != kContentVersion) {
            say(QStringLiteral("Contenu d'une autre version : régénération complète."));
            // Only the storage directory goes. The secret lies beside it, so the tokens already
            // given out remain the same.
            QDir(storageDir()).removeRecursively();
        }
    }

    if (!ensureSecret(error))
        return false;

    QElapsedTimer timer;
    timer.start();
    if (!preparePictures(error) || !prepareVideos(error))
        return false;

    // What was generated, for whoever looks into the directory.
    QJsonArray languages;
    for (const LanguageSpec &language : kLanguages) {
        languages.append(QJsonObject{{QStringLiteral("nom_serveur"), QLatin1String(language.serverName)},
                                     {QStringLiteral("nom"), displayName(language)},
                                     {QStringLiteral("sujets_speciaux"), language.special},
                                     {QStringLiteral("sujets_standards"), language.standard}});
    }
    QJsonObject signs;
    // Only the number of signs per category is recorded, not their captions.
    for (const CategorySpec &category : categories())
        signs.insert(QLatin1String(category.key), int(category.signs.size()));
    const QJsonObject description{
        {QStringLiteral("version"), kContentVersion},
        {QStringLiteral("autoecole"), school()},
        {QStringLiteral("langues"), languages},
        {QStringLiteral("panneaux"), signs},
        {QStringLiteral("fichiers"), QStringLiteral("storage/ (servi sous /storage/)")},
    };
    QSaveFile file(descriptionPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(description).toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("impossible d'écrire %1").arg(descriptionPath);
        return false;
    }
    return true;
}

// Reuses the secret on disk when there is one and creates it otherwise. Deleting the file changes
// every token at the next start.
bool DemoContent::ensureSecret(QString *error)
{
    const QString path = m_options.dataDir + QStringLiteral("/secret-jetons");
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // Trimming lets a hand-edited file end with a newline; a file holding only whitespace
        // counts as empty and is replaced.
        m_secret = file.readAll().trimmed();
        if (!m_secret.isEmpty())
            return true;
        file.close();
    }
    // The bytes may start uninitialized because all of them are overwritten: 32 / 4 = 8 words of
    // 32 bits. In hexadecimal the secret is 64 characters, so the trimming done on reading cannot
    // alter it.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    m_secret = random.toHex();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(m_secret) < 0 || !out.commit()) {
        *error = QStringLiteral("impossible d'écrire %1").arg(path);
        return false;
    }
    // Whoever reads the secret and knows the credentials can compute the tokens, so access is
    // limited to the owner. This comes after the commit, when the file exists under its final
    // name.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Draws only the pictures that are absent. On an empty directory that makes 43: the logo and 18 +
// 10 + 8 + 6 signs.
bool DemoContent::preparePictures(QString *error) const
{
    bool fontLoaded = false;
    // The font is loaded at the first picture that really has to be drawn, then kept. A complete
    // directory thus starts without needing the font at all.
    auto ensureFont = [&]() {
        if (!fontLoaded)
            fontLoaded = loadPictureFont(error);
        return fontLoaded;
    };
    int made = 0;
    const QString logo = storageDir() + QLatin1Char('/') + kLogoPath;
    if (!QFile::exists(logo)) {
        if (!ensureFont() || !savePng(drawLogo(QStringLiteral("ÉTOILES")), logo, error))
            return false;
        ++made;
    }
    for (const CategorySpec &category : categories()) {
        for (int i = 0; i < category.signs.size(); ++i) {
            const QString path = storageDir() + QLatin1Char('/') + signPath(category, i);
            if (QFile::exists(path))
                continue;
            if (!ensureFont())
                return false;
            const SignSpec &spec = category.signs[i];
            SignShape shape = category.shape;
            // A prohibition sign without a symbol, such as "Sens interdit", is drawn as a no-entry
            // disc. The test covers that category only; elsewhere an empty symbol keeps the
            // category's shape.
            if (category.shape == SignShape::ProhibitionDisc && QByteArray(spec.symbol).isEmpty())
                shape = SignShape::NoEntryDisc;
            const SignPicture picture{shape, QString::fromUtf8(spec.symbol), QString::fromUtf8(spec.caption)};
            if (!savePng(drawSign(picture), path, error))
                return false;
            ++made;
        }
    }
    if (made > 0)
        say(QStringLiteral("  %1 image(s) dessinée(s) : logo et panneaux").arg(made));
    return true;
}

// Collects every missing video first and passes them to makeVideos() in one call. An empty
// directory gives 32 jobs: 11 special, 20 standard and the guide. When nothing is missing it
// returns before any need for ffmpeg.
bool DemoContent::prepareVideos(QString *error) const
{
    QList<VideoJob> jobs;
    // An existing file is skipped on its name alone, so a change of title, colour or tone reaches
    // it only after a regeneration.
    auto add = [&](const QString &relative, const QString &language, const QString &title, const QString &section,
                   QColor background, int tone) {
        const QString path = storageDir() + QLatin1Char('/') + relative;
        if (!QFile::exists(path))
            jobs.append({path, language, title, section, background, tone});
    };
    for (const LanguageSpec &language : kLanguages) {
        const QColor colour = QColor::fromRgb(language.colour);
        // The tone rises with the number, 340 for subject 1 and 540 for subject 6, so neighbouring
        // subjects of a language differ by ear as well as by title.
        for (int n = 1; n <= language.special; ++n)
            add(specialPath(language, n), displayName(language), QStringLiteral("Sujet %1").arg(n),
                QStringLiteral("Sujet spécial"), colour, 300 + 40 * n);
        // The tones repeat those of the special subjects; the darker background, with brightness
        // divided by 1.5, and the section title tell the two kinds apart.
        for (int n = 1; n <= language.standard; ++n)
            add(standardPath(language, n), displayName(language), QStringLiteral("Sujet %1").arg(n),
                QStringLiteral("Sujet standard"), colour.darker(150), 300 + 40 * n);
    }
    add(kGuidePath, QStringLiteral("GUIDE"), QStringLiteral("Vos sujets"), QStringLiteral("Ajouter des sujets spéciaux"),
        QColor(0x6A, 0x1B, 0x9A), 660);
    if (jobs.isEmpty())
        return true;

    say(QStringLiteral("  %1 vidéo(s) à produire avec ffmpeg…").arg(jobs.size()));
    QString failure;
    if (!makeVideos(jobs, &failure)) {
        *error = failure;
        return false;
    }
    return true;
}

// Needs the secret loaded by prepare(). Changing a user's name or password changes the token of
// that user alone.
QList<fake::Account> DemoContent::accounts() const
{
    QList<fake::Account> list;
    for (qsizetype i = 0; i < m_options.users.size(); ++i) {
        const Credentials &user = m_options.users[i];
        // The same token from one start to the next: a learner signed in
        // once stays signed in when the demo server comes back.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(m_secret);
        // The newlines keep the fields apart: without them, user "ab" with password "c" would hash
        // like user "a" with password "bc". The token keeps 40 of the 64 hexadecimal digits.
        hash.addData("\n" + user.username.toUtf8() + "\n" + user.password.toUtf8());
        const QString token = QStringLiteral("demo-") + QString::fromLatin1(hash.result().toHex().left(40));
        // Only the first account gets a full name; the others show their username as surname,
        // which keeps them distinguishable.
        const bool first = i == 0;
        const QJsonObject profile{
            {QStringLiteral("id"), int(101 + i)},
            {QStringLiteral("username"), user.username},
            {QStringLiteral("prenom"), first ? QStringLiteral("Akouavi") : QStringLiteral("Apprenant")},
            {QStringLiteral("nom"), first ? QStringLiteral("Dossou") : user.username},
            {QStringLiteral("role"), QStringLiteral("apprenant")},
            {QStringLiteral("autoecole"), school()},
        };
        list.append(fake::Account{user.username, user.password, token, profile});
    }
    return list;
}

// Call it after prepare(), which makes the files and the secret used here. It can be called again,
// as the subject lists are cleared before being filled.
void DemoContent::publish(fake::FakeContentServer &server) const
{
    server.setStorageDirectory(storageDir());
    server.setAccounts(accounts());
    server.setAutoEcole(school());

    // Languages with an empty list are skipped below, so without this an earlier list for them
    // could remain.
    server.clearSubjects();
    for (const LanguageSpec &language : kLanguages) {
        const QString name = QLatin1String(language.serverName);
        QList<fake::Subject> special;
        for (int n = 1; n <= language.special; ++n)
            special.append({n, specialPath(language, n)});
        // An added subject reuses the video of special subject 1 under its own number, so no new
        // file is needed. Adding 9 to fongbe lists 1, 2, 3 and 9. A language without special
        // subjects has no such video, so additions to it are ignored.
        for (const auto &[added, number] : m_options.addedSubjects) {
            if (added == name && language.special > 0)
                special.append({number, specialPath(language, 1)});
        }
        QList<fake::Subject> standard;
        // Standard subjects are published with a full storage URL, whereas special ones carry the
        // relative path.
        for (int n = 1; n <= language.standard; ++n)
            standard.append({n, server.storageUrl(standardPath(language, n))});
        if (!special.isEmpty())
            server.setSpecialSubjects(name, special);
        if (!standard.isEmpty())
            server.setStandardSubjects(name, standard);
    }

    QList<fake::SignCategory> signs;
    for (const CategorySpec &category : categories()) {
        QStringList images;
        for (int i = 0; i < category.signs.size(); ++i)
            images.append(signPath(category, i));
        signs.append({QLatin1String(category.key), images, -1});
    }
    server.setSignCategories(signs);

    // The manifest always exists; it offers a newer version only on request.
    const QString version = m_options.offerUpdate.isEmpty() ? m_options.programVersion : m_options.offerUpdate;
    // The version is part of the file name, and the same relative path serves for the download
    // address and for the file registered below.
    const QString installer = QStringLiteral("exe/virelo_setup_%1.exe").arg(version);
    QJsonObject manifest{
        {QStringLiteral("version"), version},
        {QStringLiteral("changelog"), m_options.offerUpdate.isEmpty()
                                          ? QStringLiteral("Version actuelle.")
                                          : QStringLiteral("• Nouvelles vidéos de démonstration\n• Lecture plus fluide\n• Corrections diverses")},
        {QStringLiteral("downloadUrl"), server.storageUrl(installer)},
        {QStringLiteral("mandatory"), false},
    };
    server.setUpdateManifest(manifest);
    if (!m_options.offerUpdate.isEmpty()) {
        // Not a real installer: the program downloads it, and its signature
        // check refuses to start it.
        QByteArray bytes = "MZ";
        // Repeated to about 76 KB, held in memory and served from there rather than from the
        // storage directory.
        bytes += QByteArray("Installateur de démonstration Virelo ").repeated(2000);
        server.setStaticFile(installer, bytes, "application/vnd.microsoft.portable-executable");
    }
}

// Counts from the tables rather than from the disk, so it also works before prepare() and leaves
// out added subjects. The current tables give 4 languages, 11 special and 20 standard subjects,
// and 42 signs in 4 categories.
QString DemoContent::summary() const
{
    int special = 0;
    int standard = 0;
    for (const LanguageSpec &language : kLanguages) {
        special += language.special;
        standard += language.standard;
    }
    int signs = 0;
    for (const CategorySpec &category : categories())
        signs += int(category.signs.size());
    return QStringLiteral("%1 langues, %2 sujets spéciaux et %3 sujets standards, %4 panneaux en %5 catégories")
        .arg(std::size(kLanguages))
        .arg(special)
        .arg(standard)
        .arg(signs)
        .arg(categories().size());
}

} // namespace demo
