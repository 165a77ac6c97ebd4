/*
 * Turns closings into the files of a DSFinV-K export: one CSV per table of exportTables(), an
 * index.xml that describes them, and the DTD, optionally packed into a ZIP. exportFiles creates
 * one CsvTable per table and has writeClosing append each closing's rows across all of them. It
 * then renders index.xml from the same table list, so the declared columns match the written ones.
 * Amounts stay as integer 1/1000-cent values until decimalText rounds them to the accuracy of
 * their column. netOf and fillNets compute line nets, which writeClosing reads as stored.
 */
#include "export_writer.h"

#include "export_tables.h"
#include "zip_writer.h"

#include <QFile>
#include <QXmlStreamWriter>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <tuple>

namespace backend::dsfinvk {

namespace {

// Rounds an Amount (five decimals of a euro) to accuracy decimals, half away from zero, and
// returns it in units of 10^-accuracy euro. For accuracy 2 the step is 1000, so 1234567 becomes
// (1234567 + 500) / 1000 = 1235. At accuracy 5 the value comes back unchanged.
Amount roundedTo(Amount value, int accuracy) {
    Amount step = 1;
    for (int i = accuracy; i < 5; ++i)
        step *= 10;
    const Amount half = step / 2;
    // The sign is handled separately because integer division truncates toward zero. Example:
    // -12500 gives -((12500 + 500) / 1000) = -13.
    return value >= 0 ? (value + half) / step : -((-value + half) / step);
}

// One CSV table being written: values are given in column order, already in their text form.
class CsvTable final {
public:
    // The header row names the columns in table order, and index.xml's Range From 2 tells readers
    // to skip it.
    explicit CsvTable(const Table& table)
        : m_table(table) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0)
                m_out.append(kColumnDelimiter);
            m_out.append(table.columns[i].name.toLatin1());
        }
        m_out.append(kRecordDelimiter);
    }

    void row(const std::vector<QByteArray>& values) {
        for (std::size_t i = 0; i < m_table.columns.size(); ++i) {
            if (i > 0)
                m_out.append(kColumnDelimiter);
            // If there are fewer values than columns, the trailing fields stay empty. Values
            // beyond the table's columns are ignored.
            const QByteArray value = i < values.size() ? values[i] : QByteArray();
            if (m_table.columns[i].type == Column::Type::AlphaNumeric) {
                // Text is always enclosed, an enclosing mark inside doubled, so a ";" or a line break
                // in an article name stays inside its field.
                QByteArray escaped = value;
                escaped.replace(kTextEncapsulator, QByteArray(2, kTextEncapsulator));
                m_out.append(kTextEncapsulator).append(escaped).append(kTextEncapsulator);
            } else {
                // Numeric values are written bare, so an empty value gives an empty field.
                m_out.append(value);
            }
        }
        m_out.append(kRecordDelimiter);
    }

    QByteArray bytes() const { return m_out; }

private:
    const Table& m_table;
    QByteArray m_out;
};

// The text is cut in UTF-16 code units of the QString before encoding, so the limit counts
// characters, not UTF-8 bytes. A maxLength of 0 means no cut.
QByteArray utf8(const QString& text, int maxLength = 0) {
    return (maxLength > 0 ? text.left(maxLength) : text).toUtf8();
}
QByteArray integer(qint64 value) {
    return QByteArray::number(value);
}
// Writes local time with no zone designator. An invalid time gives an empty field.
QByteArray dateTime(const QDateTime& local) {
    return local.isValid() ? local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() : QByteArray();
}
// Converts the time to UTC and writes it with milliseconds and a trailing Z.
QByteArray tseTime(const QDateTime& utc) {
    return utc.isValid() ? utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toLatin1()
                         : QByteArray();
}
// Formats thousandths with three decimals: 1500 gives "1,500" and -250 gives "-0,250". The sign is
// taken off first because -250 / 1000 is 0, and the sign would otherwise be lost.
QByteArray quantity(qint64 thousandths) {
    const bool negative = thousandths < 0;
    const qint64 magnitude = negative ? -thousandths : thousandths;
    QByteArray out = negative ? QByteArray("-") : QByteArray();
    out.append(QByteArray::number(magnitude / 1000));
    out.append(kDecimalSymbol);
    out.append(QByteArray::number(magnitude % 1000).rightJustified(3, '0'));
    return out;
}

// The certificate of a fiscal device is written in two parts of at most this many characters.
constexpr qsizetype kCertificatePart = 1000;

// Groups lines for businesscases.csv by GV_TYP, GV_NAME and VAT key. The std::tie ordering decides
// the row order of that table.
struct CaseKey {
    QString type;
    QString name;
    int vatKey;
    bool operator<(const CaseKey& other) const {
        return std::tie(type, name, vatKey) < std::tie(other.type, other.name, other.vatKey);
    }
};

struct Sums {
    Amount gross = 0;
    Amount net = 0;
};

// Appends all rows of one closing to the tables in out, which must already contain every table.
// at() throws std::out_of_range for a file name that does not exactly match one in build(). Line
// nets are used as stored; this function computes none.
void writeClosing(const Closing& closing, std::map<QString, CsvTable>& out) {
    const std::vector<QByteArray> key{utf8(closing.cashRegisterId, 50), dateTime(closing.created),
                                      integer(closing.number)};
    // Puts the closing's key (Z_KASSE_ID, Z_ERSTELLUNG, Z_NR) in front of every row, matching
    // keyed().
    auto row = [&key](CsvTable& table, std::vector<QByteArray> rest) {
        std::vector<QByteArray> values = key;
        values.insert(values.end(), rest.begin(), rest.end());
        table.row(values);
    };

    // Per-closing totals. They are filled while the receipts are walked and written out after the
    // loop.
    std::map<CaseKey, Sums> cases;
    std::map<std::pair<QString, QString>, Amount> payments;
    Amount allPayments = 0;
    Amount cashPayments = 0;

    for (const Receipt& receipt : closing.receipts) {
        const QByteArray bonId = utf8(receipt.id, 40);
        std::map<int, Sums> receiptVat;
        Amount receiptGross = 0;
        for (const Line& line : receipt.lines) {
            const Amount net = line.net;
            const QByteArray position = integer(line.position);
            // INHAUS and P_STORNO are always "0", AGENTUR_ID is empty, and FAKTOR is 1,000. STK_BR
            // is the unit price at five decimals.
            row(out.at(QStringLiteral("lines.csv")),
                {bonId, position, utf8(line.voucherNumber, 50), utf8(line.text, 255),
                 utf8(receipt.terminalId, 50), utf8(line.businessCase, 30), utf8(line.businessCaseName, 40),
                 "0", "0", QByteArray(), utf8(line.articleNumber, 50), utf8(line.gtin, 50),
                 utf8(line.groupId, 40), utf8(line.groupName, 50), quantity(line.quantityThousandths),
                 quantity(1000), utf8(line.unit, 50), decimalText(line.unitPrice, 5)});
            // VAT is taken as gross minus net, so each line's net and VAT always add up to its
            // gross.
            row(out.at(QStringLiteral("lines_vat.csv")),
                {bonId, position, integer(line.vatKey), decimalText(line.gross, 5), decimalText(net, 5),
                 decimalText(line.gross - net, 5)});
            Sums& vat = receiptVat[line.vatKey];
            vat.gross += line.gross;
            vat.net += net;
            Sums& sums = cases[CaseKey{line.businessCase, line.businessCaseName, line.vatKey}];
            sums.gross += line.gross;
            sums.net += net;
            receiptGross += line.gross;
        }
        // UMS_BRUTTO is the sum of the line grosses, rounded to cents once. BON_STORNO is "0", and
        // KUNDE_TYP through BON_NOTIZ are empty.
        row(out.at(QStringLiteral("transactions.csv")), {bonId,
                                                         integer(receipt.number),
                                                         utf8(receipt.type, 30),
                                                         utf8(receipt.name, 60),
                                                         utf8(receipt.terminalId, 50),
                                                         "0",
                                                         dateTime(receipt.start),
                                                         dateTime(receipt.end),
                                                         utf8(receipt.userId, 50),
                                                         utf8(receipt.userName, 50),
                                                         decimalText(receiptGross, 2),
                                                         utf8(receipt.customerName, 50),
                                                         utf8(receipt.customerId, 50),
                                                         QByteArray(),
                                                         QByteArray(),
                                                         QByteArray(),
                                                         QByteArray(),
                                                         QByteArray(),
                                                         QByteArray(),
                                                         QByteArray()});
        // Writes one row per VAT key on the receipt, in ascending key order.
        for (const auto& [vatKey, sums] : receiptVat)
            row(out.at(QStringLiteral("transactions_vat.csv")),
                {bonId, integer(vatKey), decimalText(sums.gross, 5), decimalText(sums.net, 5),
                 decimalText(sums.gross - sums.net, 5)});
        if (!receipt.allocationGroup.isEmpty())
            row(out.at(QStringLiteral("allocation_groups.csv")), {bonId, utf8(receipt.allocationGroup, 50)});
        for (const Payment& payment : receipt.payments) {
            // ZAHLWAEH_CODE and ZAHLWAEH_BETRAG stay empty. The amount goes to BASISWAEH_BETRAG,
            // in the base currency EUR that cashregister.csv declares.
            row(out.at(QStringLiteral("datapayment.csv")),
                {bonId, utf8(payment.type, 25), utf8(payment.name, 60), QByteArray(), QByteArray(),
                 decimalText(payment.amount, 2)});
            payments[{payment.type, payment.name}] += payment.amount;
            allPayments += payment.amount;
            // Only payment type "Bar" counts as cash, both for Z_SE_BARZAHLUNGEN and for
            // cash_per_currency.csv.
            if (payment.type == QLatin1String("Bar"))
                cashPayments += payment.amount;
        }
        for (const Signature& signature : receipt.signatures)
            row(out.at(QStringLiteral("transactions_tse.csv")),
                {bonId, integer(signature.tseId), integer(signature.transactionNumber),
                 tseTime(signature.start), tseTime(signature.end), utf8(signature.processType, 30),
                 integer(signature.signatureCounter), utf8(signature.signature, 512),
                 utf8(signature.error, 200), utf8(signature.processData, 1000)});
    }

    const Company& company = closing.company;
    // Z_START_ID and Z_ENDE_ID are the first and last receipts in vector order. Both are empty for
    // a closing without receipts.
    const QByteArray firstId =
        closing.receipts.empty() ? QByteArray() : utf8(closing.receipts.front().id, 40);
    const QByteArray lastId = closing.receipts.empty() ? QByteArray() : utf8(closing.receipts.back().id, 40);
    row(out.at(QStringLiteral("cashpointclosing.csv")),
        {closing.businessDay.toString(QStringLiteral("yyyy-MM-dd")).toLatin1(), QByteArray(kTaxonomyVersion),
         firstId, lastId, utf8(company.name, 60), utf8(company.street, 60), utf8(company.postalCode, 10),
         utf8(company.city, 62), utf8(company.country, 3), utf8(company.taxNumber, 20),
         utf8(company.vatId, 15), decimalText(allPayments, 2), decimalText(cashPayments, 2)});
    const Company& location = closing.location;
    row(out.at(QStringLiteral("location.csv")),
        {utf8(location.name, 60), utf8(location.street, 60), utf8(location.postalCode, 10),
         utf8(location.city, 62), utf8(location.country, 3), utf8(location.vatId, 15)});
    row(out.at(QStringLiteral("cashregister.csv")),
        {utf8(closing.registerBrand, 50), utf8(closing.registerModel, 50), utf8(closing.registerSerial, 70),
         utf8(closing.softwareBrand, 50), utf8(closing.softwareVersion, 50), "EUR", "0"});
    for (const Terminal& terminal : closing.terminals)
        row(out.at(QStringLiteral("slaves.csv")),
            {utf8(terminal.id, 50), utf8(terminal.brand, 50), utf8(terminal.model, 50),
             utf8(terminal.serial, 70), utf8(terminal.softwareBrand, 50),
             utf8(terminal.softwareVersion, 50)});
    // The certificate is split at kCertificatePart into two fields. Any text past 2000 characters
    // is not written.
    for (const Tse& tse : closing.tses)
        row(out.at(QStringLiteral("tse.csv")),
            {integer(tse.id), utf8(tse.serial, 68), utf8(tse.signatureAlgorithm, 21),
             utf8(tse.timeFormat, 31), utf8(tse.processDataEncoding, 5), utf8(tse.publicKey, 512),
             utf8(tse.certificate.left(kCertificatePart), kCertificatePart),
             utf8(tse.certificate.mid(kCertificatePart), kCertificatePart)});
    // The VAT master data is repeated for every closing because each row carries its closing's
    // key. The rate passes through decimalText as an Amount: 19 * 100 * 1000 = 1900000, which
    // prints as "19,00".
    for (const VatRate& rate : kVatRates)
        row(out.at(QStringLiteral("vat.csv")),
            {integer(rate.key), decimalText(rate.percent * 100 * kPerCent, 2),
             utf8(QString::fromUtf8(rate.description), 55)});
    // Business-case sums are written in CaseKey order, with AGENTUR_ID left empty.
    for (const auto& [caseKey, sums] : cases)
        row(out.at(QStringLiteral("businesscases.csv")),
            {utf8(caseKey.type, 30), utf8(caseKey.name, 40), QByteArray(), integer(caseKey.vatKey),
             decimalText(sums.gross, 5), decimalText(sums.net, 5), decimalText(sums.gross - sums.net, 5)});
    for (const auto& [typeAndName, amount] : payments)
        row(out.at(QStringLiteral("payment.csv")),
            {utf8(typeAndName.first, 25), utf8(typeAndName.second, 60), decimalText(amount, 2)});
    // Writes one EUR row per closing with the cash total, even when that total is zero.
    row(out.at(QStringLiteral("cash_per_currency.csv")), {"EUR", decimalText(cashPayments, 2)});
}

// MaxLength and Accuracy are left out when they are 0. For text, 0 means the standard sets no
// limit.
void writeColumn(QXmlStreamWriter& xml, const Column& column, const char* element) {
    xml.writeStartElement(QString::fromLatin1(element));
    xml.writeTextElement(QStringLiteral("Name"), column.name);
    switch (column.type) {
    case Column::Type::AlphaNumeric:
        xml.writeEmptyElement(QStringLiteral("AlphaNumeric"));
        if (column.maxLength > 0)
            xml.writeTextElement(QStringLiteral("MaxLength"), QString::number(column.maxLength));
        break;
    case Column::Type::Numeric:
        xml.writeStartElement(QStringLiteral("Numeric"));
        if (column.accuracy > 0)
            xml.writeTextElement(QStringLiteral("Accuracy"), QString::number(column.accuracy));
        xml.writeEndElement();
        break;
    }
    xml.writeEndElement();
}

// Every table starts with the closing it belongs to: Z_KASSE_ID, Z_ERSTELLUNG, Z_NR. They are the primary
// key of Stamm_Abschluss (one record per closing) and, in every other table, a reference to it.
constexpr std::size_t kClosingKeyColumns = 3;
const QString kClosingTable = QStringLiteral("cashpointclosing.csv");

// Every table gets the same validity range from..to, and supplier fills DataSupplier.
QByteArray indexXml(const Company& supplier, QDate from, QDate to) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE DataSet SYSTEM \"%1\">").arg(kDtdFile));
    xml.writeStartElement(QStringLiteral("DataSet"));
    xml.writeTextElement(QStringLiteral("Version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("DataSupplier"));
    xml.writeTextElement(QStringLiteral("Name"), supplier.name);
    xml.writeTextElement(QStringLiteral("Location"), supplier.city);
    xml.writeTextElement(QStringLiteral("Comment"), QStringLiteral("DSFinV-K"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Media"));
    xml.writeTextElement(QStringLiteral("Name"), QStringLiteral("DSFinV-K"));
    for (const Table& table : exportTables()) {
        xml.writeStartElement(QStringLiteral("Table"));
        xml.writeTextElement(QStringLiteral("URL"), table.file);
        xml.writeTextElement(QStringLiteral("Name"), table.name);
        xml.writeTextElement(QStringLiteral("Description"), table.description);
        xml.writeStartElement(QStringLiteral("Validity"));
        xml.writeStartElement(QStringLiteral("Range"));
        xml.writeTextElement(QStringLiteral("From"), from.toString(QStringLiteral("dd.MM.yyyy")));
        xml.writeTextElement(QStringLiteral("To"), to.toString(QStringLiteral("dd.MM.yyyy")));
        xml.writeEndElement();
        xml.writeTextElement(QStringLiteral("Format"), QStringLiteral("DD.MM.YYYY"));
        xml.writeEndElement();
        xml.writeEmptyElement(QStringLiteral("UTF8"));
        xml.writeTextElement(QStringLiteral("DecimalSymbol"), QString(QLatin1Char(kDecimalSymbol)));
        xml.writeTextElement(QStringLiteral("DigitGroupingSymbol"), QStringLiteral("."));
        // the first record of every file is its header row
        xml.writeStartElement(QStringLiteral("Range"));
        xml.writeTextElement(QStringLiteral("From"), QStringLiteral("2"));
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("VariableLength"));
        xml.writeTextElement(QStringLiteral("ColumnDelimiter"), QString(QLatin1Char(kColumnDelimiter)));
        xml.writeStartElement(QStringLiteral("RecordDelimiter"));
        // CR LF is written as character references because XML parsers turn literal line breaks in
        // text into LF, which would lose the delimiter.
        xml.writeEntityReference(QStringLiteral("#13"));
        xml.writeEntityReference(QStringLiteral("#10"));
        xml.writeEndElement();
        xml.writeTextElement(QStringLiteral("TextEncapsulator"), QString(QLatin1Char(kTextEncapsulator)));
        // Only Stamm_Abschluss declares its first three columns as primary key. Every other table
        // names the same three as a foreign key to it.
        const bool closingTable = table.file == kClosingTable;
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            writeColumn(xml, table.columns[i],
                        closingTable && i < kClosingKeyColumns ? "VariablePrimaryKey" : "VariableColumn");
        if (!closingTable) {
            xml.writeStartElement(QStringLiteral("ForeignKey"));
            for (std::size_t i = 0; i < kClosingKeyColumns; ++i)
                xml.writeTextElement(QStringLiteral("Name"), table.columns[i].name);
            xml.writeTextElement(QStringLiteral("References"), QStringLiteral("Stamm_Abschluss"));
            xml.writeEndElement();
        }
        xml.writeEndElement(); // VariableLength
        xml.writeEndElement(); // Table
    }
    xml.writeEndElement(); // Media
    xml.writeEndElement(); // DataSet
    xml.writeEndDocument();
    return out;
}

// The published DTD of the GDPdU description standard 1.5 (01.09.2004), carried in the program as it was
// obtained; an auditor's tool reads it by the name index.xml's DOCTYPE gives.
QByteArray dtd() {
    // The DTD is read from the Qt resource system. A missing resource throws std::logic_error.
    QFile file(QStringLiteral(":/fennaquist/dsfinvk/gdpdu-01-09-2004.dtd"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("the DTD is not in the program's resources");
    return file.readAll();
}

} // namespace

// Returns gross unchanged for the not-taxable key or a 0 % rate. Otherwise it returns gross * 100
// / (100 + rate), rounded half away from zero. Example: 11900000 (119 €) at 19 % gives 1190000000
// / 119 = 10000000 (100 €).
Amount netOf(Amount gross, int vatKey, int vatPercent) {
    if (vatKey == kVatKeyNotTaxable || vatPercent == 0)
        return gross;
    const Amount numerator = gross * 100;
    const Amount denominator = 100 + vatPercent;
    const Amount half = denominator / 2;
    return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

// Sets each line's net, then moves the rounding difference within each VAT key onto one line. The
// key's net total then equals the net of its summed gross taken in whole cents. Example: two 1 €
// lines at 19 % each get 84034. Their 200 cents of gross give a net of 168 cents, which is 168000.
// The first line therefore absorbs -68 and becomes 83966.
void fillNets(std::vector<Line>& lines) {
    std::map<int, std::vector<std::size_t>> byKey;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i].net = netOf(lines[i].gross, lines[i].vatKey, lines[i].vatPercent);
        byKey[lines[i].vatKey].push_back(i);
    }
    for (const auto& [key, indexes] : byKey) {
        Amount gross = 0;
        Amount sum = 0;
        // Every key in byKey got at least one index, so front() always has an element. On equal
        // absolute grosses the earliest line wins, because the comparison is strict.
        std::size_t largest = indexes.front();
        for (std::size_t i : indexes) {
            gross += lines[i].gross;
            sum += lines[i].net;
            if (std::llabs(lines[i].gross) > std::llabs(lines[largest].gross))
                largest = i;
        }
        // Dividing by kPerCent drops any fraction of a cent, toward zero, before netOf. The whole
        // group takes the VAT rate of its largest line.
        const Amount receiptNet = netOf(gross / kPerCent, key, lines[largest].vatPercent) * kPerCent;
        lines[largest].net += receiptNet - sum;
    }
}

// Example: 1234567 prints as "12,35" at accuracy 2, "12,34567" at 5 and "12" at 0, with no symbol
// at 0. The sign is written separately so small negatives keep it: -500 at accuracy 2 rounds to -1
// and prints "-0,01".
QByteArray decimalText(Amount amount, int accuracy) {
    const Amount rounded = roundedTo(amount, accuracy);
    Amount scale = 1;
    for (int i = 0; i < accuracy; ++i)
        scale *= 10;
    const bool negative = rounded < 0;
    const Amount magnitude = negative ? -rounded : rounded;
    QByteArray out = negative ? QByteArray("-") : QByteArray();
    out.append(QByteArray::number(magnitude / scale));
    if (accuracy > 0) {
        out.append(kDecimalSymbol);
        out.append(QByteArray::number(magnitude % scale).rightJustified(accuracy, '0'));
    }
    return out;
}

// Every table gets a CsvTable first, so each CSV file exists, holding only its header when nothing
// writes to it. The data supplier is the last closing's company, or an empty Company when there
// are no closings. index.xml and the DTD come first, then the CSVs in table order.
std::vector<ExportFile> exportFiles(const std::vector<Closing>& closings, QDate from, QDate to) {
    std::map<QString, CsvTable> tables;
    for (const Table& table : exportTables())
        tables.emplace(table.file, CsvTable(table));
    for (const Closing& closing : closings)
        writeClosing(closing, tables);

    const Company supplier = closings.empty() ? Company{} : closings.back().company;
    std::vector<ExportFile> files{{kIndexFile, indexXml(supplier, from, to)}, {kDtdFile, dtd()}};
    for (const Table& table : exportTables())
        files.push_back({table.file, tables.at(table.file).bytes()});
    return files;
}

// Packs the files from exportFiles into one ZIP archive, in that order, and returns the archive's
// bytes.
QByteArray exportZip(const std::vector<Closing>& closings, QDate from, QDate to) {
    ZipWriter zip;
    for (const ExportFile& file : exportFiles(closings, from, to))
        zip.add(file.name, file.content);
    return zip.finish();
}

} // namespace backend::dsfinvk
