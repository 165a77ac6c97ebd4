#pragma once

#include <QString>
#include <vector>

namespace backend::dsfinvk {

// A column as the standard's index.xml declares it. Times and dates are text (ISO 8601) there, so the
// export declares no GDPdU "Date" column.
struct Column {
    enum class Type { AlphaNumeric, Numeric };
    QString name;
    Type type = Type::AlphaNumeric;
    int accuracy = 0;  // Numeric: digits after the decimal symbol
    int maxLength = 0; // AlphaNumeric: 0 when the standard sets none
};

struct Table {
    QString file;        // "lines.csv"
    QString name;        // "Bonpos"
    QString description; // German, as index.xml shows it
    std::vector<Column> columns;
};

// The tables this export writes, in the order (and with the columns, types and lengths) of the
// standard's index.xml.
const std::vector<Table>& exportTables();
const Table& exportTable(const QString& file);

// The record format every table shares, as index.xml declares it.
inline constexpr char kColumnDelimiter = ';';
inline constexpr const char* kRecordDelimiter = "\r\n";
inline constexpr char kTextEncapsulator = '"';
inline constexpr char kDecimalSymbol = ',';
inline constexpr const char* kTaxonomyVersion = "2.3";

} // namespace backend::dsfinvk
