// The export's pure parts: number and text formats, the CSV tables read back by their index.xml, the
// ZIP, and the rounding that keeps lines, receipts and closings adding up.

#include "backend/devices/tss_key.h"
#include "backend/dsfinvk/closing_source.h"
#include "backend/dsfinvk/export_tables.h"
#include "backend/dsfinvk/export_writer.h"
#include "backend/dsfinvk/zip_writer.h"
#include "export_reader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <set>

using namespace backend::dsfinvk;

namespace {

// Builds a single-position line from an amount in cents, which is multiplied by kPerCent into the
// finer units the export computes in. The net is left unset here; callers fill it with fillNets
// once all of a receipt's lines exist.
Line line(const char* businessCase, int vatKey, int vatPercent, qint64 grossCents, const QString& text) {
    Line l;
    l.businessCase = QString::fromLatin1(businessCase);
    l.vatKey = vatKey;
    l.vatPercent = vatPercent;
    l.gross = grossCents * kPerCent;
    // The unit price is set to the whole gross, so each line is priced as its own total.
    l.unitPrice = l.gross;
    l.text = text;
    return l;
}

// One closing with a sale at two rates (an article name with the delimiter and a quote in it), a deposit
// and its return, paid from a balance, and a top-up at the card terminal.
Closing sampleClosing() {
    Closing c;
    c.cashRegisterId = QStringLiteral("FENNAQUIST-1");
    c.number = 7;
    c.created = QDateTime(QDate(2026, 7, 1), QTime(22, 15, 0));
    c.businessDay = QDate(2026, 7, 1);
    c.company.name = QStringLiteral("Lagerladen Müller");
    c.company.city = QStringLiteral("Köln");
    // The location starts as a copy of the company and gets only a longer name. That name is over
    // sixty characters, so masterDataTables can check that the export cuts it to the column's
    // length.
    c.location = c.company;
    c.location.name =
        QStringLiteral("Lagerladen Müller, Halle 3 – ein Standortname, der länger ist als sechzig Zeichen");
    c.terminals = {Terminal{QStringLiteral("FENNAQUIST-1"), QStringLiteral("Fennaquist"),
                            QStringLiteral("Fennaquist Kasse"), QStringLiteral("FENNAQUIST-1"),
                            QStringLiteral("Fennaquist"), QStringLiteral("1.0")}};
    // Static, so the key is generated once per process and every call of sampleClosing carries the
    // same serial number and public key. Without this, the two exportZip calls in
    // zipHoldsTheFilesAndIsRepeatable would differ in tse.csv and could not be byte-equal.
    static const std::shared_ptr<const backend::TssKey> key = backend::TssKey::ephemeral();
    c.tses = {tseOf(key->serialNumber(), key->publicKeyPem())};

    Receipt sale;
    sale.id = QStringLiteral("p1");
    sale.number = 11;
    sale.terminalId = QStringLiteral("FENNAQUIST-1");
    // The sale sums to zero cents: 3,33 + 1,99 + 0,25 − 0,50 = 5,07 of goods and deposits, and the
    // balance redemption takes off exactly 5,07. That is why its single payment below is of amount
    // zero.
    sale.lines = {line("Umsatz", kVatKeyGeneral, 19, 333, QStringLiteral("Saft; \"naturtrüb\"")),
                  line("Umsatz", kVatKeyReduced, 7, 199, QStringLiteral("Brot")),
                  line("Pfand", kVatKeyGeneral, 19, 25, QStringLiteral("Pfand")),
                  line("PfandRueckzahlung", kVatKeyGeneral, 19, -50, QStringLiteral("Pfand zurück"))};
    sale.lines.push_back(
        line("MehrzweckgutscheinEinloesung", kVatKeyNotTaxable, 0, -507, QStringLiteral("Guthaben")));
    // Positions are numbered from 1 in the order the lines were pushed.
    for (std::size_t i = 0; i < sale.lines.size(); ++i)
        sale.lines[i].position = int(i + 1);
    // Nets are filled only after every line is in place, and before the receipt is copied into the
    // closing.
    fillNets(sale.lines);
    // Nothing is paid at the register for the sale, since the balance redemption line already
    // brings its total to zero.
    sale.payments = {Payment{QStringLiteral("Keine"), QStringLiteral("Gruppenguthaben"), 0}};

    Receipt topUp;
    topUp.id = QStringLiteral("p2");
    topUp.number = 12;
    topUp.terminalId = QStringLiteral("FENNAQUIST-1");
    // The top-up of 20,00 is the closing's only money taken. It is paid by card for the full 2000
    // cents, which is the 20,00 that sumsAgreeAcrossTables expects in Z_SE_ZAHLUNGEN.
    topUp.lines = {line("MehrzweckgutscheinKauf", kVatKeyNotTaxable, 0, 2000, QStringLiteral("Aufladung"))};
    topUp.lines[0].position = 1;
    fillNets(topUp.lines);
    topUp.payments = {Payment{QStringLiteral("ECKarte"), QStringLiteral("Kartenterminal"), 2000 * kPerCent}};

    // The order p1, p2 is what makes Z_START_ID p1 and Z_ENDE_ID p2 in the closing row.
    c.receipts = {sale, topUp};
    return c;
}

// Indexes the export's files by name, so tests and ExportReader can look one up directly. If two
// files share a name, the later one overwrites the earlier.
std::map<QString, QByteArray> asMap(const std::vector<ExportFile>& files) {
    std::map<QString, QByteArray> out;
    for (const ExportFile& f : files)
        out[f.name] = f.content;
    return out;
}

} // namespace

class TestDsfinvkUnits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A euro is 100000 units here: 1234000 reads as 12,34. The text uses a comma as decimal
    // separator, rounds halves away from zero, has no thousands grouping, and pads to the
    // requested number of decimals.
    void decimalText_data() {
        QTest::addColumn<qint64>("units");
        QTest::addColumn<int>("accuracy");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("cents") << qint64(1234000) << 2 << QByteArray("12,34");
        QTest::newRow("five decimals") << qint64(1234567) << 5 << QByteArray("12,34567");
        // 1234500 is 12,345 €, and the trailing half rounds up to 12,35.
        QTest::newRow("rounded half up") << qint64(1234500) << 2 << QByteArray("12,35");
        // The same half on a negative amount goes away from zero, giving −12,35 and not −12,34.
        QTest::newRow("negative rounded away") << qint64(-1234500) << 2 << QByteArray("-12,35");
        // Amounts under a euro keep both the sign and the leading zero: −50000 units is −0,50.
        QTest::newRow("below a euro") << qint64(-50000) << 2 << QByteArray("-0,50");
        QTest::newRow("zero") << qint64(0) << 5 << QByteArray("0,00000");
        QTest::newRow("large, no grouping") << qint64(123456789000) << 2 << QByteArray("1234567,89");
    }
    void decimalText() {
        QFETCH(qint64, units);
        QFETCH(int, accuracy);
        QFETCH(QByteArray, text);
        QCOMPARE(backend::dsfinvk::decimalText(units, accuracy), text);
    }

    // Every table index.xml names is there, its header is its columns in order, every value fits its
    // declared type, and text with the delimiter or the quote survives.
    void tablesReadBackByTheirDescription() {
        // The export covers the single business day of the sample closing, given as both first and
        // last day.
        const auto files = asMap(exportFiles({sampleClosing()}, QDate(2026, 7, 1), QDate(2026, 7, 1)));
        QVERIFY(files.count(kDtdFile));
        // index.xml must name the DTD by the relative system id that the ZIP carries beside it.
        QVERIFY(files.at(kIndexFile).contains("<!DOCTYPE DataSet SYSTEM \"gdpdu-01-09-2004.dtd\">"));
        const fqtest::ExportReader reader(files);
        // An empty error means the reader could parse index.xml and locate its tables.
        QCOMPARE(reader.error(), QString());
        QCOMPARE(reader.tables().size(), exportTables().size());
        for (const fqtest::ExportTable& t : reader.tables()) {
            QVERIFY2(t.error.isEmpty(), qPrintable(t.file + QStringLiteral(": ") + t.error));
            // Each table's column count is checked against the writer's own table description, so
            // a column the index declares but the writer leaves out shows up here.
            QCOMPARE(t.columns.size(), exportTable(t.file).columns.size());
        }
        const fqtest::ExportTable* lines = reader.table(QStringLiteral("lines.csv"));
        // Six rows: the sale's five lines and the top-up's one.
        QCOMPARE(lines->rows.size(), std::size_t(6));
        // The semicolon and quotes in the article name must come back unchanged through the CSV
        // quoting.
        QCOMPARE(lines->rows[0].value(QStringLiteral("ARTIKELTEXT")), QStringLiteral("Saft; \"naturtrüb\""));
        // Every line row repeats the closing's creation time as ISO text, without a time zone.
        QCOMPARE(lines->rows[0].value(QStringLiteral("Z_ERSTELLUNG")), QStringLiteral("2026-07-01T22:15:00"));
        // Subitems are declared in the index but the sample fills none.
        QCOMPARE(reader.table(QStringLiteral("subitems.csv"))->rows.size(), std::size_t(0));
    }

    // The tables, their order and the columns' types and lengths are those of the standard's index.xml;
    // a few of each kind, where a slip would go unnoticed by a reader that follows the description.
    void indexFollowsTheStandard_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("type");
        // For Numeric columns this is the number of decimals; for AlphaNumeric columns it is the
        // maximum length.
        QTest::addColumn<int>("size"); // MaxLength or Accuracy
        QTest::newRow("closing time is text") << "cashpointclosing.csv"
                                              << "Z_ERSTELLUNG"
                                              << "AlphaNumeric" << 30;
        QTest::newRow("booking day is text") << "cashpointclosing.csv"
                                             << "Z_BUCHUNGSTAG"
                                             << "AlphaNumeric" << 25;
        QTest::newRow("payments") << "cashpointclosing.csv"
                                  << "Z_SE_ZAHLUNGEN"
                                  << "Numeric" << 2;
        QTest::newRow("location") << "location.csv"
                                  << "LOC_ORT"
                                  << "AlphaNumeric" << 62;
        QTest::newRow("flag of the register") << "cashregister.csv"
                                              << "KEINE_UST_ZUORDNUNG"
                                              << "AlphaNumeric" << 1;
        QTest::newRow("terminal serial") << "slaves.csv"
                                         << "TERMINAL_SERIENNR"
                                         << "AlphaNumeric" << 70;
        // A Numeric column with accuracy 0 holds whole numbers only.
        QTest::newRow("agency") << "pa.csv"
                                << "AGENTUR_ID"
                                << "Numeric" << 0;
        QTest::newRow("device serial") << "tse.csv"
                                       << "TSE_SERIAL"
                                       << "AlphaNumeric" << 68;
        QTest::newRow("certificate") << "tse.csv"
                                     << "TSE_ZERTIFIKAT_II"
                                     << "AlphaNumeric" << 1000;
        QTest::newRow("VAT rate") << "vat.csv"
                                  << "UST_SATZ"
                                  << "Numeric" << 2;
        QTest::newRow("VAT text") << "vat.csv"
                                  << "UST_BESCHR"
                                  << "AlphaNumeric" << 55;
        QTest::newRow("receipt start is text") << "transactions.csv"
                                               << "BON_START"
                                               << "AlphaNumeric" << 30;
        QTest::newRow("cancel flag") << "transactions.csv"
                                     << "BON_STORNO"
                                     << "AlphaNumeric" << 1;
        QTest::newRow("in-house flag") << "lines.csv"
                                       << "INHAUS"
                                       << "AlphaNumeric" << 1;
        QTest::newRow("price finding") << "itemamounts.csv"
                                       << "TYP"
                                       << "AlphaNumeric" << 20;
        QTest::newRow("process data") << "transactions_tse.csv"
                                      << "TSE_VORGANGSDATEN"
                                      << "AlphaNumeric" << 1000;
        QTest::newRow("reference date is text") << "references.csv"
                                                << "REF_DATUM"
                                                << "AlphaNumeric" << 30;
    }
    void indexFollowsTheStandard() {
        QFETCH(QString, file);
        QFETCH(QString, column);
        QFETCH(QString, type);
        QFETCH(int, size);
        // Each data row builds its own export from a fresh sample closing.
        const fqtest::ExportReader reader(
            asMap(exportFiles({sampleClosing()}, QDate(2026, 7, 1), QDate(2026, 7, 1))));
        const fqtest::ExportTable* table = reader.table(file);
        QVERIFY(table);
        const auto it = std::find_if(table->columns.begin(), table->columns.end(),
                                     [&](const fqtest::ExportColumn& c) { return c.name == column; });
        QVERIFY(it != table->columns.end());
        QCOMPARE(it->type, type);
        // Which limit is compared depends on the declared type: accuracy for Numeric, maxLength
        // for every other type.
        QCOMPARE(type == QLatin1String("Numeric") ? it->accuracy : it->maxLength, size);
    }

    // The files in the standard's order; the closing's key is the primary key of Stamm_Abschluss alone,
    // every other table refers to it; index.xml is valid by the DTD the ZIP carries.
    void indexListsEveryTableAndIsValid() {
        const auto files = asMap(exportFiles({sampleClosing()}, QDate(2026, 7, 1), QDate(2026, 7, 1)));
        const fqtest::ExportReader reader(files);
        QStringList order;
        for (const fqtest::ExportTable& t : reader.tables()) {
            order.append(t.file);
            const bool closing = t.file == QLatin1String("cashpointclosing.csv");
            for (std::size_t i = 0; i < t.columns.size(); ++i)
                QCOMPARE(t.columns[i].primaryKey, closing && i < 3);
            // Every table other than the closing itself refers to Stamm_Abschluss, and to nothing
            // else.
            QCOMPARE(t.references, closing ? QStringList() : QStringList{QStringLiteral("Stamm_Abschluss")});
        }
        QCOMPARE(order, (QStringList{"cashpointclosing.csv",
                                     "location.csv",
                                     "cashregister.csv",
                                     "slaves.csv",
                                     "pa.csv",
                                     "tse.csv",
                                     "vat.csv",
                                     "businesscases.csv",
                                     "payment.csv",
                                     "cash_per_currency.csv",
                                     "transactions.csv",
                                     "datapayment.csv",
                                     "lines.csv",
                                     "itemamounts.csv",
                                     "subitems.csv",
                                     "transactions_tse.csv",
                                     "transactions_vat.csv",
                                     "lines_vat.csv",
                                     "allocation_groups.csv",
                                     "references.csv"}));
        // The DTD shipped in the export must be the full one, so xmllint below validates against
        // the real element structure.
        QVERIFY(
            files.at(kDtdFile).contains("<!ELEMENT DataSet (Extension*, Version, DataSupplier?, Command*, "
                                        "Media+, Command*)>"));

        // xmllint is optional. Without it, the test is reported as skipped after the structural
        // checks above have already passed.
        const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
        if (xmllint.isEmpty())
            QSKIP("xmllint is not installed: index.xml is not validated against the DTD");
        // index.xml and the DTD are written side by side, so the DOCTYPE's relative system id
        // resolves to the shipped DTD.
        QTemporaryDir dir;
        for (const QString& name : {kIndexFile, kDtdFile}) {
            QFile out(QDir(dir.path()).filePath(name));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(files.at(name));
        }
        QProcess lint;
        lint.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--valid"),
                             QDir(dir.path()).filePath(kIndexFile)});
        // This fails if xmllint has not finished within thirty seconds.
        QVERIFY(lint.waitForFinished(30000));
        // xmllint's complaints are shown as the failure message when validation fails.
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    }

    // The master data: the location (its name cut to the column's length), the one terminal every
    // receipt names, no agencies, the fiscal device with the key its serial number is the hash of, the
    // VAT keys every amount uses, and no price finding (prices are the lines' own).
    void masterDataTables() {
        const fqtest::ExportReader reader(
            asMap(exportFiles({sampleClosing()}, QDate(2026, 7, 1), QDate(2026, 7, 1))));
        for (const fqtest::ExportTable& t : reader.tables())
            QVERIFY2(t.error.isEmpty(), qPrintable(t.file + QStringLiteral(": ") + t.error));
        const auto& location = reader.table(QStringLiteral("location.csv"))->rows;
        QCOMPARE(location.size(), std::size_t(1));
        // The sample's location name is over sixty characters; the row keeps exactly sixty.
        QCOMPARE(location[0].value(QStringLiteral("LOC_NAME")).size(), 60);
        QCOMPARE(location[0].value(QStringLiteral("LOC_ORT")), QStringLiteral("Köln"));

        // The distinct terminal ids listed in slaves.csv.
        std::set<QString> terminals;
        for (const auto& row : reader.table(QStringLiteral("slaves.csv"))->rows)
            terminals.insert(row.value(QStringLiteral("TERMINAL_ID")));
        QCOMPARE(terminals, std::set<QString>{QStringLiteral("FENNAQUIST-1")});
        // Every receipt must name a terminal that slaves.csv lists.
        for (const auto& row : reader.table(QStringLiteral("transactions.csv"))->rows)
            QVERIFY(terminals.count(row.value(QStringLiteral("TERMINAL_ID"))));
        QCOMPARE(reader.table(QStringLiteral("pa.csv"))->rows.size(), std::size_t(0));
        QCOMPARE(reader.table(QStringLiteral("itemamounts.csv"))->rows.size(), std::size_t(0));

        const auto& tse = reader.table(QStringLiteral("tse.csv"))->rows;
        QCOMPARE(tse.size(), std::size_t(1));
        // The sample's single device is numbered 1 in the export.
        QCOMPARE(tse[0].value(QStringLiteral("TSE_ID")), QStringLiteral("1"));
        QCOMPARE(tse[0].value(QStringLiteral("TSE_SIG_ALGO")), QStringLiteral("ecdsa-plain-SHA256"));
        QCOMPARE(tse[0].value(QStringLiteral("TSE_ZEITFORMAT")),
                 QStringLiteral("generalizedTimeWithMilliseconds"));
        QCOMPARE(tse[0].value(QStringLiteral("TSE_PD_ENCODING")), QStringLiteral("UTF-8"));
        // The public key column holds the DER key in Base64. The PEM from the sample is not
        // carried over as is.
        const QByteArray publicKey =
            QByteArray::fromBase64(tse[0].value(QStringLiteral("TSE_PUBLIC_KEY")).toLatin1());
        QCOMPARE(publicKey.size(), 91); // DER SubjectPublicKeyInfo of a P-256 key
        // The serial number is the lowercase hex SHA-256 of that DER key, so the two columns must
        // agree with each other.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).toHex()),
                 tse[0].value(QStringLiteral("TSE_SERIAL")));
        // Both certificate columns stay empty.
        QCOMPARE(tse[0].value(QStringLiteral("TSE_ZERTIFIKAT_I")), QString());
        QCOMPARE(tse[0].value(QStringLiteral("TSE_ZERTIFIKAT_II")), QString());

        std::map<QString, QString> rates;
        for (const auto& row : reader.table(QStringLiteral("vat.csv"))->rows)
            rates[row.value(QStringLiteral("UST_SCHLUESSEL"))] = row.value(QStringLiteral("UST_SATZ"));
        // The map must hold exactly these four keys with their rates written to two decimals. The
        // sample itself uses the general, reduced and not-taxable keys.
        QCOMPARE(rates, (std::map<QString, QString>{{QStringLiteral("1"), QStringLiteral("19,00")},
                                                    {QStringLiteral("2"), QStringLiteral("7,00")},
                                                    {QStringLiteral("5"), QStringLiteral("0,00")},
                                                    {QStringLiteral("6"), QStringLiteral("0,00")}}));
        // Every VAT key used in the line, receipt and business case tables must have a row in
        // vat.csv.
        for (const char* file : {"lines_vat.csv", "transactions_vat.csv", "businesscases.csv"})
            for (const auto& row : reader.table(QString::fromLatin1(file))->rows)
                QVERIFY2(rates.count(row.value(QStringLiteral("UST_SCHLUESSEL"))), file);
    }

    // Lines add up to their receipt per VAT key, receipts to the closing's business cases and payments,
    // exactly, at the precision the tables carry.
    void sumsAgreeAcrossTables() {
        const fqtest::ExportReader reader(
            asMap(exportFiles({sampleClosing()}, QDate(2026, 7, 1), QDate(2026, 7, 1))));
        // Lines are summed per receipt and VAT key, since a receipt may have several lines under
        // one key.
        std::map<std::pair<QString, QString>, qint64> lineGross, lineNet;
        for (const auto& row : reader.table(QStringLiteral("lines_vat.csv"))->rows) {
            lineGross[{row.value(QStringLiteral("BON_ID")), row.value(QStringLiteral("UST_SCHLUESSEL"))}] +=
                fqtest::unitsOf(row.value(QStringLiteral("POS_BRUTTO")));
            lineNet[{row.value(QStringLiteral("BON_ID")), row.value(QStringLiteral("UST_SCHLUESSEL"))}] +=
                fqtest::unitsOf(row.value(QStringLiteral("POS_NETTO")));
        }
        std::map<std::pair<QString, QString>, qint64> receiptGross, receiptNet;
        for (const auto& row : reader.table(QStringLiteral("transactions_vat.csv"))->rows) {
            const std::pair<QString, QString> key{row.value(QStringLiteral("BON_ID")),
                                                  row.value(QStringLiteral("UST_SCHLUESSEL"))};
            // Values are assigned rather than added, because the receipt table is expected to hold
            // one row per receipt and key.
            receiptGross[key] = fqtest::unitsOf(row.value(QStringLiteral("BON_BRUTTO")));
            receiptNet[key] = fqtest::unitsOf(row.value(QStringLiteral("BON_NETTO")));
            // the net of a receipt is whole cents, as the closing fixes it
            QCOMPARE(receiptNet[key] % 1000, qint64(0));
        }
        // Both comparisons are exact, so the lines' nets, carried at the tables' finer precision,
        // must add up to the receipt's cent-rounded net with no leftover.
        QCOMPARE(lineGross, receiptGross);
        QCOMPARE(lineNet, receiptNet);
        // 19 %: 3,33 + 0,25 − 0,50 = 3,08 gross → 2,59 net
        const std::pair<QString, QString> generalRate{QStringLiteral("p1"), QStringLiteral("1")};
        // 3,08 divided by 1,19 is 2,588…, which rounds to 2,59, that is 259000 units.
        QCOMPARE(receiptNet[generalRate], qint64(259000));

        // The business cases' gross is compared with the receipts' gross, over the whole closing.
        qint64 cases = 0;
        for (const auto& row : reader.table(QStringLiteral("businesscases.csv"))->rows)
            cases += fqtest::unitsOf(row.value(QStringLiteral("Z_UMS_BRUTTO")));
        qint64 receipts = 0;
        for (const auto& row : reader.table(QStringLiteral("transactions.csv"))->rows)
            receipts += fqtest::centsOf(row.value(QStringLiteral("UMS_BRUTTO"))) * 1000;
        QCOMPARE(cases, receipts);
        const auto& closing = reader.table(QStringLiteral("cashpointclosing.csv"))->rows.at(0);
        // Only the card payment counts toward this total: 20,00, while the balance payment adds
        // 0,00.
        QCOMPARE(closing.value(QStringLiteral("Z_SE_ZAHLUNGEN")), QStringLiteral("20,00"));
        QCOMPARE(closing.value(QStringLiteral("Z_START_ID")), QStringLiteral("p1"));
        QCOMPARE(closing.value(QStringLiteral("Z_ENDE_ID")), QStringLiteral("p2"));
    }

    // A closing that took nothing is exported all the same: its row, no receipts, no business cases.
    void emptyClosingIsExported() {
        // The empty closing is a copy of the sample with the same master data, only without
        // receipts.
        Closing empty = sampleClosing();
        empty.receipts.clear();
        const fqtest::ExportReader reader(asMap(exportFiles({empty}, QDate(2026, 7, 1), QDate(2026, 7, 1))));
        for (const fqtest::ExportTable& t : reader.tables())
            QVERIFY2(t.error.isEmpty(), qPrintable(t.file + QStringLiteral(": ") + t.error));
        const auto& closing = reader.table(QStringLiteral("cashpointclosing.csv"))->rows;
        QCOMPARE(closing.size(), std::size_t(1));
        // With no receipts there is neither a first nor a last receipt id, so both are empty.
        QCOMPARE(closing[0].value(QStringLiteral("Z_START_ID")), QString());
        QCOMPARE(closing[0].value(QStringLiteral("Z_SE_ZAHLUNGEN")), QStringLiteral("0,00"));
        QCOMPARE(reader.table(QStringLiteral("transactions.csv"))->rows.size(), std::size_t(0));
        QCOMPARE(reader.table(QStringLiteral("businesscases.csv"))->rows.size(), std::size_t(0));
    }

    void zipHoldsTheFilesAndIsRepeatable() {
        // Two exports of equal input must give identical bytes. This relies on the fixed dates and
        // on the shared key in sampleClosing.
        const QByteArray first = exportZip({sampleClosing()}, QDate(2026, 7, 1), QDate(2026, 7, 1));
        QCOMPARE(exportZip({sampleClosing()}, QDate(2026, 7, 1), QDate(2026, 7, 1)), first);
        // readStoredZip yields the entries in archive order, which is expected to match
        // exportFiles' order one by one.
        const std::vector<ZipEntry> entries = readStoredZip(first);
        const std::vector<ExportFile> files =
            exportFiles({sampleClosing()}, QDate(2026, 7, 1), QDate(2026, 7, 1));
        QCOMPARE(entries.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            QCOMPARE(entries[i].name, files[i].name);
            QCOMPARE(entries[i].content, files[i].content);
        }
        // A damaged copy, so that first stays untouched for the checks above.
        QByteArray broken = first;
        broken[40] = char(broken[40] ^ 0x20); // a byte of the first entry's content
        // Damage in one entry makes readStoredZip reject the whole archive and return no entries,
        // rather than the parts it could read.
        QVERIFY(readStoredZip(broken).empty());
    }
};

// Runs the test class without creating a GUI application.
QTEST_GUILESS_MAIN(TestDsfinvkUnits)
#include "tst_dsfinvk_units.moc"
