/*
 * Keeps preferences in a hash and, for the JSON store, mirrors that hash in a file. The
 * constructor reads the file through load() and valuesFrom(); content that cannot be used is
 * renamed by setAside() and the hash stays empty. Reads then touch memory alone. A change is made
 * on a copy of the hash, written whole by save(), and becomes the current one only once the write
 * has succeeded. Nothing here locks the hash, so calls from several threads need outside ordering.
 */
#include "platform/preferences_store.h"

#include "platform/app_error.h"
#include "platform/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

std::optional<bool> MemoryPreferencesStore::getBool(const QString &key) const
{
    const auto it = m_values.constFind(key);
    // The stored type must match exactly, with no QVariant conversion: the text "true" gives
    // nothing here, where toBool() alone would give true.
    if (it == m_values.cend() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

std::optional<QString> MemoryPreferencesStore::getString(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QStringList> MemoryPreferencesStore::getStringList(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::QStringList)
        return std::nullopt;
    return it->toStringList();
}

void MemoryPreferencesStore::set(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
}

void MemoryPreferencesStore::remove(const QString &key)
{
    m_values.remove(key);
}

// --- JSON file ----------------------------------------------------------------

JsonPreferencesStore::JsonPreferencesStore(QString filePath)
    : m_path(std::move(filePath))
{
    load();
}

void JsonPreferencesStore::load()
{
    QFile file(m_path);
    // No file is the normal first start: the store is empty and nothing is logged.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        setAside(QStringLiteral("lecture impossible (%1)").arg(file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close(); // before it may be set aside (renamed)
    QString why;
    if (auto values = valuesFrom(bytes, &why))
        m_values = std::move(*values);
    else
        setAside(why);
}

std::optional<QHash<QString, QVariant>> JsonPreferencesStore::valuesFrom(const QByteArray &bytes, QString *why)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    // Valid JSON may still be an array at top level, which has no keys to read; it is refused with
    // its own message, since the parser reports no error.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        if (why)
            *why = parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("pas un objet JSON");
        return std::nullopt;
    }
    QHash<QString, QVariant> values;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QJsonValue v = it.value();
        if (v.isBool()) {
            values.insert(it.key(), v.toBool());
        } else if (v.isString()) {
            values.insert(it.key(), v.toString());
        } else if (v.isArray()) {
            QStringList list;
            for (const QJsonValue item : v.toArray()) {
                if (item.isString())
                    list << item.toString();
            }
            // Inserted even when no text was kept, so the key still exists: [1, "a"] gives the
            // list "a", and [1] gives an empty list.
            values.insert(it.key(), list);
        }
        // Any other kind of value cannot have been written by us: ignored.
    }
    return values;
}

void JsonPreferencesStore::setAside(const QString &why)
{
    // UTC down to the millisecond keeps successive names apart; QFile::rename does not overwrite
    // an existing file, so a clash ends in the second warning.
    const QString aside = m_path + QStringLiteral(".corrompu-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (QFile::rename(m_path, aside)) {
        logWarning(QStringLiteral("⚠️ [Préférences] Fichier illisible (%1), mis de côté sous %2 ; préférences vides")
                       .arg(why, aside));
    } else {
        logWarning(QStringLiteral("⚠️ [Préférences] Fichier illisible (%1) et impossible à mettre de côté : %2")
                       .arg(why, m_path));
    }
}

static QJsonValue toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    // Text is the only kind left: the setters and valuesFrom() put nothing but booleans, texts and
    // lists of texts in the hash.
    default:
        return value.toString();
    }
}

QByteArray JsonPreferencesStore::textOf(const QHash<QString, QVariant> &values)
{
    QJsonObject root;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        root.insert(it.key(), toJson(it.value()));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void JsonPreferencesStore::save(const QHash<QString, QVariant> &values)
{
    // QSaveFile does not create missing folders. The result is not tested because open() fails
    // just below if the folder is still absent.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("Impossible d'écrire les préférences (%1) : %2").arg(m_path, file.errorString()));
    const QByteArray bytes = textOf(values);
    // The bytes go to a temporary file that commit() renames over the old one. After a short write
    // commit() is skipped, the temporary file is dropped with the object, and the previous
    // preferences stay intact.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(QStringLiteral("Impossible d'écrire les préférences (%1) : %2").arg(m_path, file.errorString()));
}

void JsonPreferencesStore::set(const QString &key, const QVariant &value)
{
    auto next = m_values;
    next.insert(key, value);
    save(next); // throws before memory changes: memory and disk never disagree
    m_values = std::move(next);
}

void JsonPreferencesStore::remove(const QString &key)
{
    // An absent key costs no disk write, so removing it cannot throw.
    if (!m_values.contains(key))
        return;
    auto next = m_values;
    next.remove(key);
    // As in set(), this must come before the assignment: if it throws, the key is still in memory
    // and on disk.
    save(next);
    m_values = std::move(next);
}
