/*
 * Walks the JSON text once with a cursor, reading names and skipping values, to collect member
 * names in written order. memberNames drives one Scanner through the top-level object and passes
 * it to namesOfObject when the wanted member holds an object. Both move the same cursor, so each
 * step must leave it just after what it consumed. Syntax is checked only as far as needed to move
 * on, and a mismatch ends the scan with the names found so far.
 */
#include "platform/json_order.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonValue>

namespace JsonOrder {

namespace {

class Scanner {
public:
    explicit Scanner(const QString &text) : m_text(text) {}

    void skipSpace()
    {
        while (m_at < m_text.size() && m_text.at(m_at).isSpace())
            ++m_at;
    }
    // On a mismatch the white space stays skipped but the other character is not consumed, so
    // callers can try an alternative.
    bool take(QChar c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text.at(m_at) == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool peek(QChar c)
    {
        skipSpace();
        return m_at < m_text.size() && m_text.at(m_at) == c;
    }
    // A string literal, decoded (escapes included) by the JSON reader itself.
    bool string(QString *out)
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text.at(m_at) != QLatin1Char('"'))
            return false;
        const qsizetype start = m_at++;
        while (m_at < m_text.size() && m_text.at(m_at) != QLatin1Char('"')) {
            // Steps over the escaped character, so that \" does not end the literal. A backslash
            // at the very end pushes m_at one past the size, hence the >= test below.
            if (m_text.at(m_at) == QLatin1Char('\\'))
                ++m_at;
            ++m_at;
        }
        if (m_at >= m_text.size())
            return false;
        ++m_at;
        if (out) {
            const QString literal = m_text.mid(start, m_at - start);
            // Wrapped in an array because a QJsonDocument holds an array or an object, not a bare
            // string.
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArrayLiteral("[") + literal.toUtf8() + QByteArrayLiteral("]"));
            *out = doc.isArray() ? doc.array().at(0).toString() : QString();
        }
        return true;
    }
    // Any value, skipped.
    bool value(int depth = 0)
    {
        // Bounds the recursion: a value nested at depth 1101 ends the scan instead of using up the
        // stack.
        if (depth > 1100)
            return false;
        skipSpace();
        if (m_at >= m_text.size())
            return false;
        const QChar c = m_text.at(m_at);
        if (c == QLatin1Char('"'))
            return string(nullptr);
        if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('{') ? QLatin1Char('}') : QLatin1Char(']');
            ++m_at;
            if (take(close))
                return true;
            do {
                if (c == QLatin1Char('{') && !(string(nullptr) && take(QLatin1Char(':'))))
                    return false;
                if (!value(depth + 1))
                    return false;
            } while (take(QLatin1Char(',')));
            return take(close);
        }
        // Numbers, true, false and null run up to the next comma, closing bracket or space; their
        // spelling is not checked.
        while (m_at < m_text.size()) {
            const QChar d = m_text.at(m_at);
            if (d == QLatin1Char(',') || d == QLatin1Char('}') || d == QLatin1Char(']') || d.isSpace())
                break;
            ++m_at;
        }
        return true;
    }

private:
    // A reference, so the text must outlive the scanner.
    const QString &m_text;
    qsizetype m_at = 0;
};

QStringList namesOfObject(Scanner &scanner)
{
    QStringList names;
    if (!scanner.take(QLatin1Char('{')) || scanner.take(QLatin1Char('}')))
        return names;
    do {
        QString name;
        if (!scanner.string(&name) || !scanner.take(QLatin1Char(':')) || !scanner.value())
            return names;
        // A repeated name keeps its first place: {"b":1,"a":2,"b":3} gives b, a.
        if (!names.contains(name))
            names << name;
    } while (scanner.take(QLatin1Char(',')));
    scanner.take(QLatin1Char('}'));
    return names;
}

} // namespace

QStringList memberNames(const QString &json, const QString &member)
{
    Scanner scanner(json);
    // A byte order mark is not white space to skipSpace, so it is taken before the brace is looked
    // for.
    if (json.startsWith(QChar(0xFEFF)))
        scanner.take(QChar(0xFEFF));
    if (!scanner.take(QLatin1Char('{')) || scanner.take(QLatin1Char('}')))
        return {};
    QStringList result;
    do {
        QString name;
        if (!scanner.string(&name) || !scanner.take(QLatin1Char(':')))
            return result;
        // The last occurrence of a repeated member is the one that counts.
        if (name == member && scanner.peek(QLatin1Char('{')))
            result = namesOfObject(scanner);
        else if (!scanner.value())
            return result;
    } while (scanner.take(QLatin1Char(',')));
    return result;
}

} // namespace JsonOrder
