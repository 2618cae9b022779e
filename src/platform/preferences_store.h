#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// The preferences store: keys of any text (case-sensitive, "/" allowed),
// values that are a boolean, a text or a list of texts. Reads never fail; a
// write that cannot reach the disk throws AppError (callers that must not fail
// swallow it).
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<bool> getBool(const QString &key) const = 0;
    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString &key) const = 0;
    virtual bool contains(const QString &key) const = 0;
    virtual QStringList keys() const = 0;

    virtual void setBool(const QString &key, bool value) = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setStringList(const QString &key, const QStringList &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// Kept in memory only: for unit tests of other modules.
class MemoryPreferencesStore : public PreferencesStore {
public:
    std::optional<bool> getBool(const QString &key) const override;
    std::optional<QString> getString(const QString &key) const override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    bool contains(const QString &key) const override { return m_values.contains(key); }
    QStringList keys() const override { return m_values.keys(); }

    void setBool(const QString &key, bool value) override { set(key, value); }
    void setString(const QString &key, const QString &value) override { set(key, value); }
    void setStringList(const QString &key, const QStringList &value) override { set(key, value); }
    void remove(const QString &key) override;

protected:
    virtual void set(const QString &key, const QVariant &value);
    QHash<QString, QVariant> m_values;
};

// The real store: one JSON object in a file, rewritten atomically (temporary
// file, flush, sync, rename) at every change. A file that cannot be read as
// such an object is set aside under a new name, reported in the log, and the
// store starts empty.
class JsonPreferencesStore : public MemoryPreferencesStore {
public:
    explicit JsonPreferencesStore(QString filePath);

    QString filePath() const { return m_path; }
    void remove(const QString &key) override;

    // The values of a preferences file's bytes: the booleans, texts and lists
    // of texts of its top-level object (other values, and what a list holds
    // besides texts, are left out). Nothing when the bytes are not one JSON
    // object; *why then says what is wrong (French).
    static std::optional<QHash<QString, QVariant>> valuesFrom(const QByteArray &bytes, QString *why);
    // The bytes of the file that holds `values`.
    static QByteArray textOf(const QHash<QString, QVariant> &values);

protected:
    void set(const QString &key, const QVariant &value) override;

private:
    void load();
    void save(const QHash<QString, QVariant> &values);
    void setAside(const QString &why);

    QString m_path;
};
