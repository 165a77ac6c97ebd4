/*
 * Parses an exported archive, given as an in-memory map of file names to contents, as the tests
 * need to check it. ExportReader first walks index.xml once with a stream reader, building one
 * ExportTable per Table element with its columns in declared order. It then parses each table's
 * CSV strictly against that description. The first mismatch in a table is stored in that table's
 * error and stops its parsing, while other tables are still read; a missing or broken index goes
 * to error() instead. centsOf and unitsOf turn decimal-comma numbers into integers so sums compare
 * exactly.
 */
#pragma once

// Reads a DSFinV-K export back the way an auditor's tool does: index.xml names every table, its file,
// its columns in order and their types; each CSV is parsed by that description alone.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <map>
#include <vector>

namespace fqtest {

struct ExportColumn {
    QString name;
    QString type; // "AlphaNumeric", "Numeric", "Date"
    // Number of decimals every non-empty Numeric value must carry, e.g. 5 for "1,15000".
    int accuracy = 0;
    int maxLength = 0; // AlphaNumeric: 0 when none is declared
    // Set when the column came from a VariablePrimaryKey element instead of a VariableColumn.
    bool primaryKey = false;
};

struct ExportTable {
    QString file;
    QString name;
    std::vector<ExportColumn> columns;
    QStringList references;                   // the tables its foreign keys name
    // Keyed by column name, so two columns with the same name keep only the later value.
    std::vector<QMap<QString, QString>> rows; // values as written, encapsulation removed
    QString error;                            // empty when every record matched the description
};

// Cents of a Numeric value with the export's decimal comma ("12,34" → 1234, "-0,50000" → -50);
// finer parts are dropped after checking that they are zero.
inline qint64 centsOf(const QString& value, bool* exact = nullptr) {
    // Traces: "12" pads the fraction to "00" and gives 1200 with exact true; "1,5" pads to "50"
    // and gives 150; "1,239" gives 123 with exact false because the dropped "9" is not zero. An
    // unreadable or empty whole part counts as 0.
    const QString v = value.trimmed();
    const bool negative = v.startsWith(QLatin1Char('-'));
    const QString digits = negative ? v.mid(1) : v;
    const qsizetype comma = digits.indexOf(QLatin1Char(','));
    const QString whole = comma < 0 ? digits : digits.left(comma);
    QString fraction = comma < 0 ? QString() : digits.mid(comma + 1);
    while (fraction.size() < 2)
        fraction.append(QLatin1Char('0'));
    const qint64 cents = whole.toLongLong() * 100 + fraction.left(2).toLongLong();
    if (exact)
        *exact = fraction.mid(2).count(QLatin1Char('0')) == fraction.size() - 2;
    return negative ? -cents : cents;
}

// 1/1000 cent of a Numeric value with up to five decimals.
inline qint64 unitsOf(const QString& value) {
    // Same splitting as centsOf but scaled by 100000: "1,15000" → 115000 and "-0,5" → -50000.
    // Digits past the fifth are dropped unchecked. Tests compare these units with cents times
    // 1000.
    const QString v = value.trimmed();
    const bool negative = v.startsWith(QLatin1Char('-'));
    const QString digits = negative ? v.mid(1) : v;
    const qsizetype comma = digits.indexOf(QLatin1Char(','));
    const QString whole = comma < 0 ? digits : digits.left(comma);
    QString fraction = comma < 0 ? QString() : digits.mid(comma + 1);
    while (fraction.size() < 5)
        fraction.append(QLatin1Char('0'));
    const qint64 units = whole.toLongLong() * 100000 + fraction.left(5).toLongLong();
    return negative ? -units : units;
}

class ExportReader final {
public:
    // files: name → content. Fills error() when index.xml cannot be read.
    explicit ExportReader(const std::map<QString, QByteArray>& files) {
        // Without index.xml nothing is described, so tables() stays empty.
        auto index = files.find(QStringLiteral("index.xml"));
        if (index == files.end()) {
            m_error = QStringLiteral("index.xml fehlt");
            return;
        }
        QXmlStreamReader xml(index->second);
        ExportTable* table = nullptr;
        ExportColumn* column = nullptr;
        // Stack of the currently open element names, so a text node knows both its own element and
        // its parent.
        QStringList path;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                const QString name = xml.name().toString();
                path.append(name);
                if (name == QLatin1String("Table")) {
                    m_tables.push_back({});
                    table = &m_tables.back();
                } else if (table && (name == QLatin1String("VariableColumn") ||
                                     name == QLatin1String("VariablePrimaryKey"))) {
                    table->columns.push_back({});
                    column = &table->columns.back();
                    column->primaryKey = name == QLatin1String("VariablePrimaryKey");
                } else if (column && (name == QLatin1String("AlphaNumeric") ||
                                      name == QLatin1String("Numeric") || name == QLatin1String("Date"))) {
                    // A column's type is the name of the type element nested inside it, not an
                    // attribute.
                    column->type = name;
                }
            } else if (xml.isEndElement()) {
                const QString name = xml.name().toString();
                // Closing the column lets later Name and URL text attach to the table again.
                if (name == QLatin1String("VariableColumn") || name == QLatin1String("VariablePrimaryKey"))
                    column = nullptr;
                path.removeLast();
            } else if (xml.isCharacters() && !xml.isWhitespace() && !path.isEmpty()) {
                // Text goes by the open element. Accuracy and MaxLength fill the open column.
                // References text goes to the table even while a column is open. URL counts only
                // outside a column and gives the file name the table is later looked up by.
                const QString text = xml.text().toString();
                const QString parent = path.size() >= 2 ? path[path.size() - 2] : QString();
                // Name is ambiguous in index.xml, so the parent decides: under a column element it
                // names the column, directly under Table it names the table.
                if (column && path.last() == QLatin1String("Name") &&
                    (parent == QLatin1String("VariableColumn") ||
                     parent == QLatin1String("VariablePrimaryKey")))
                    column->name = text;
                else if (column && path.last() == QLatin1String("Accuracy"))
                    column->accuracy = text.toInt();
                else if (column && path.last() == QLatin1String("MaxLength"))
                    column->maxLength = text.toInt();
                else if (table && path.last() == QLatin1String("References"))
                    table->references.append(text);
                else if (table && !column && path.last() == QLatin1String("URL"))
                    table->file = text;
                else if (table && !column && path.last() == QLatin1String("Name") &&
                         parent == QLatin1String("Table"))
                    table->name = text;
            }
        }
        // An XML error is reported, but tables described before it are still parsed below.
        if (xml.hasError())
            m_error = xml.errorString();
        // Each described table is paired with its file by name; a missing file marks only that
        // table.
        for (ExportTable& t : m_tables) {
            auto file = files.find(t.file);
            if (file == files.end())
                t.error = QStringLiteral("Datei fehlt");
            else
                parse(t, file->second);
        }
    }

    QString error() const { return m_error; }
    const std::vector<ExportTable>& tables() const { return m_tables; }
    // Linear search by file name, returning the first match or nullptr; the tests dereference it,
    // so every file they look up must be described in index.xml.
    const ExportTable* table(const QString& file) const {
        for (const ExportTable& t : m_tables)
            if (t.file == file)
                return &t;
        return nullptr;
    }

private:
    // Records end with CRLF, fields are split at ";" outside '"', a doubled '"' inside stands for one.
    static void parse(ExportTable& table, const QByteArray& bytes) {
        // The whole file is decoded as UTF-8 first, so quotes, separators and line ends are
        // matched per character and multi-byte letters are never split.
        const QString text = QString::fromUtf8(bytes);
        std::vector<std::vector<QString>> records;
        // Parallel to records: for each field, whether any part of it was enclosed in quotes,
        // which AlphaNumeric values must be.
        std::vector<std::vector<bool>> quotedRecords;
        std::vector<QString> fields;
        std::vector<bool> quoted;
        QString field;
        bool inQuotes = false;
        bool wasQuoted = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // Inside quotes, ';', CR and LF are ordinary characters; only a quote is special.
            if (inQuotes) {
                if (c == QLatin1Char('"')) {
                    // A doubled quote keeps one '"' and skips the second, and a single one closes
                    // the quotes, so "a""b" reads as a"b.
                    if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                        field.append(c);
                        ++i;
                    } else {
                        inQuotes = false;
                    }
                } else {
                    field.append(c);
                }
            } else if (c == QLatin1Char('"')) {
                // A quote opens the encapsulation even mid-field; text before it stays in the
                // field.
                inQuotes = true;
                wasQuoted = true;
            } else if (c == QLatin1Char(';')) {
                // A separator outside quotes ends the field and resets its quoted flag for the
                // next one.
                fields.push_back(field);
                quoted.push_back(wasQuoted);
                field.clear();
                wasQuoted = false;
            } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                fields.push_back(field);
                quoted.push_back(wasQuoted);
                records.push_back(fields);
                quotedRecords.push_back(quoted);
                fields.clear();
                quoted.clear();
                field.clear();
                wasQuoted = false;
                ++i;
            } else if (c == QLatin1Char('\n')) {
                // A bare LF outside quotes rejects the whole table.
                table.error = QStringLiteral("Zeilenende ohne CR");
                return;
            } else {
                field.append(c);
            }
        }
        // Leftover field text, pending fields or an unclosed quote mean the last record lacked its
        // CRLF. An empty file passes this check and is caught next.
        if (!field.isEmpty() || !fields.empty() || inQuotes) {
            table.error = QStringLiteral("letzter Datensatz ohne CRLF");
            return;
        }
        if (records.empty()) {
            table.error = QStringLiteral("keine Kopfzeile");
            return;
        }
        // The first record is the header and must list the described column names in their order.
        const std::vector<QString>& header = records.front();
        if (header.size() != table.columns.size()) {
            table.error = QStringLiteral("Kopfzeile hat %1 statt %2 Spalten")
                              .arg(header.size())
                              .arg(table.columns.size());
            return;
        }
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] != table.columns[i].name) {
                table.error = QStringLiteral("Spalte %1 heißt %2 statt %3")
                                  .arg(i)
                                  .arg(header[i], table.columns[i].name);
                return;
            }
        // Data records start at index 1, so r in messages counts them from 1.
        for (std::size_t r = 1; r < records.size(); ++r) {
            if (records[r].size() != table.columns.size()) {
                table.error = QStringLiteral("Datensatz %1 hat %2 Felder").arg(r).arg(records[r].size());
                return;
            }
            QMap<QString, QString> row;
            for (std::size_t i = 0; i < records[r].size(); ++i) {
                const ExportColumn& col = table.columns[i];
                const QString& value = records[r][i];
                // The digits after the comma must number exactly accuracy: in "1,15000" the comma
                // is at 1 and the size is 7, giving 5 decimals. "12" fails an accuracy of 2, and
                // any '.' fails. Empty values are allowed.
                if (col.type == QLatin1String("Numeric") && !value.isEmpty()) {
                    const qsizetype comma = value.indexOf(QLatin1Char(','));
                    const int decimals = comma < 0 ? 0 : int(value.size() - comma - 1);
                    if (decimals != col.accuracy || value.contains(QLatin1Char('.'))) {
                        table.error = QStringLiteral("%1 = %2 passt nicht zu %3 Nachkommastellen")
                                          .arg(col.name, value)
                                          .arg(col.accuracy);
                        return;
                    }
                }
                // Length is counted in QString characters after the quotes are removed; a
                // maxLength of 0 sets no limit.
                if (col.type == QLatin1String("AlphaNumeric") && col.maxLength > 0 &&
                    value.size() > col.maxLength) {
                    table.error =
                        QStringLiteral("%1 ist länger als %2 Zeichen").arg(col.name).arg(col.maxLength);
                    return;
                }
                // Every AlphaNumeric value, even an empty one, must have been written in quotes.
                if (col.type == QLatin1String("AlphaNumeric") && !quotedRecords[r][i]) {
                    table.error = QStringLiteral("%1 steht nicht in Anführungszeichen").arg(col.name);
                    return;
                }
                row.insert(col.name, value);
            }
            table.rows.push_back(row);
        }
    }

    QString m_error;
    std::vector<ExportTable> m_tables;
};

} // namespace fqtest
