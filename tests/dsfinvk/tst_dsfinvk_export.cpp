// The tax-audit export of real closings, against the running server: a day with every kind of booking
// the till makes, closed, exported through the admin route, read back by its index.xml and checked
// against the closing's own figures; the same range again gives the same bytes, through the route and
// the command line; bad ranges are refused in German and change nothing.

#include "backend/devices/tss_device.h"
#include "backend/devices/tss_key.h"
#include "backend/dsfinvk/zip_writer.h"
#include "export_reader.h"
#include "pocketbase/auth_store.h"
#include "pocketbase/client_exception.h"
#include "pocketbase/file_service.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "shopping_groups/route_client.h"
#include "support/route_reply.h"
#include "support/test_backend.h"
#include "support/wait_for.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimeZone>
#include <QUuid>
#include <set>

using pocketbase::Json;
using pocketbase::PocketBase;

namespace {

using Client = fqtest::RouteClient;

// Identifies a product the way the server's cart reads it: the EAN plus its internal product
// number.
struct Article {
    qint64 ean;
    const char* internalNo;
};

// Serialises a cart to a JSON string with one item per pair. A negative amount is also flagged
// isReturn, so {kBottle, -3} books three deposit bottles given back. Amounts are doubles so
// weighed goods can pass kilograms, e.g. 0.5.
std::string cartOf(std::initializer_list<std::pair<Article, double>> lines) {
    Json items = Json::array();
    for (const auto& [article, amount] : lines) {
        Json item = Json::object();
        item["ean"] = article.ean;
        item["internalProductCode"] = article.internalNo;
        item["amount"] = amount;
        if (amount < 0)
            item["isReturn"] = true;
        items.push_back(item);
    }
    return items.dump();
}

// Formats cents as the server's dot-decimal total, using the absolute value for both parts, so 643
// → "6.43" and -45 → "-0.45".
QString decimal(qint64 cents) {
    return QString::asprintf("%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100,
                             std::llabs(cents) % 100);
}

// Demo articles: juice (19 %), milk (7 %), apples by weight (7 %), a bottle deposit (19 %), the top-up
// product (price-coded, 25,00 €).
constexpr Article kJuice{4083463732127LL, "100020"};  // 1,89 €
constexpr Article kMilk{4324217775459LL, "100022"};   // 1,15 €
constexpr Article kApples{2100002000003LL, "400001"}; // 2,99 €/kg
constexpr Article kBottle{2000001000007LL, "900001"}; // deposit 0,15 €
constexpr Article kTopup{2499990025007LL, ""};        // 25,00 €
constexpr Article kStamp{2300011000005LL, "700018"};  // 0,95 €, free of VAT (0 %)
// Card whose id is put into the payment path of every payByCard sale.
const QString kCard = QStringLiteral("ZYN8597777");
// Group credited by the transfer top-up.
const QString kTransferGroup = QStringLiteral("grp000000000002");

// The business date in Berlin time, not the machine's zone, so the export range names the day the
// bookings were made even near midnight UTC.
QDate today() {
    return QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone("Europe/Berlin")).date();
}

// Maps each stored entry's name to its content; an entry whose name repeats replaces the earlier
// one.
std::map<QString, QByteArray> unzip(const QByteArray& zip) {
    std::map<QString, QByteArray> files;
    for (const backend::dsfinvk::ZipEntry& e : backend::dsfinvk::readStoredZip(zip))
        files[e.name] = e.content;
    return files;
}

} // namespace

class TestDsfinvkExport : public QObject {
    Q_OBJECT

private:
    // One server for all test functions: initTestCase books the day and makes its closing, and
    // every later test works on that same data.
    fqtest::TestBackend m_server{fqtest::TestBackend::Options{
        true, {QStringLiteral("--test-hooks")}, {QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle")}}};
    std::unique_ptr<Client> m_admin;
    std::unique_ptr<Client> m_service;
    std::unique_ptr<Client> m_cashier;
    // The closing's details as the server returned them; every export is checked against these
    // figures.
    Json m_closing;
    // Counter that gives each paired terminal reader a distinct id: EXP00001, EXP00002, and so on.
    int m_readers = 0;

    fqtest::Reply send(Client& client, const QByteArray& method, const QString& path,
                       const Json& body = Json::object()) {
        return client.send(method, path, body);
    }

    // Starts a fiscal transaction under a fresh UUID and returns its tss_id. On a refusal it
    // returns an empty string, which the payment call then receives as is.
    QString openTss() {
        const fqtest::Reply r = send(*m_cashier, "GET",
                                     QStringLiteral("/api/fennaquist/tss/%1/start")
                                         .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        return r.status == 200 ? QString::fromStdString(r.body.value("tss_id", std::string())) : QString();
    }

    // The total the server books for a cart, taken from its refusal of a wrong total.
    void payByCard(const std::string& cart, qint64 totalCents) {
        // Each sale opens its own fiscal transaction. The total goes as a dot-decimal string, e.g.
        // 643 cents → "6.43". Any status but 200 fails with the server's reply.
        const fqtest::Reply r = send(*m_cashier, "POST", QStringLiteral("/api/fennaquist/payment/") + kCard,
                                     Json{{"cart", cart},
                                          {"expectedGrossTotal", decimal(totalCents).toStdString()},
                                          {"tss_id", openTss().toStdString()}});
        QVERIFY2(r.status == 200, r.body.dump().c_str());
    }

    // Runs a terminal checkout in the order the server needs: pair a new reader, initiate a
    // checkout of cents on it, then have the service account settle it as successful. Replies are
    // not checked here; a broken step shows up later as a refused payment.
    QString paidCheckout(qint64 cents) {
        const std::string reader =
            QStringLiteral("EXP%1").arg(++m_readers, 5, 10, QLatin1Char('0')).toStdString();
        const fqtest::Reply paired =
            send(*m_cashier, "POST", QStringLiteral("/api/fennaquist/sumup/pair-reader"),
                 Json{{"reader_id", reader}, {"reader_name", "Kasse 1"}});
        const fqtest::Reply started =
            send(*m_cashier, "POST", QStringLiteral("/api/fennaquist/sumup/initiate"),
                 Json{{"total_cents", cents}, {"reader_id", paired.body.value("reader_id", std::string())}});
        const std::string id = started.body.value("transaction_id", std::string());
        send(*m_service, "POST", QStringLiteral("/api/fennaquist/sumup/settle"),
             Json{{"transaction_id", id}, {"status", "success"}, {"error_message", ""}});
        return QString::fromStdString(id);
    }

    QString payAtTerminal(const std::string& cart, qint64 cents, bool withTss) {
        // The checkout is settled before the payment names it through sumup_tx_id. Without withTss
        // the fiscal transaction id is sent empty.
        const QString checkout = paidCheckout(cents);
        const fqtest::Reply r = send(*m_cashier, "POST", QStringLiteral("/api/fennaquist/payment/ec"),
                                     Json{{"cart", cart},
                                          {"expectedGrossTotal", decimal(cents).toStdString()},
                                          {"tss_id", withTss ? openTss().toStdString() : std::string()},
                                          {"sumup_tx_id", checkout.toStdString()}});
        if (r.status != 200)
            qWarning("terminal payment refused: %s", r.body.dump().c_str());
        // The purchase id, or an empty string after a refusal, which the callers test for.
        return QString::fromStdString(r.body.value("purchase_id", std::string()));
    }

    // Fetches through the client's file download, which throws ClientException on an error status.
    // status is 200 on success, and message is written only on failure.
    QByteArray download(Client& client, const QString& path, int* status, QString* message) {
        try {
            QString p = path;
            QByteArray bytes = fqtest::waitFor(client.pb().files().download(std::move(p)));
            *status = 200;
            return bytes;
        } catch (const pocketbase::ClientException& e) {
            *status = e.statusCode();
            *message = e.message();
            return {};
        }
    }

    // Admin export of the range in ISO dates; today to today yields that day's bookings, so both
    // ends count.
    QByteArray exportOf(QDate from, QDate to, int* status, QString* message) {
        return download(*m_admin,
                        QStringLiteral("/api/fennaquist/dsfinvk?from=%1&to=%2")
                            .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate)),
                        status, message);
    }

private Q_SLOTS:
    void initTestCase() {
        // The three demo roles sign in once the server is up; each route below is called as the
        // role it needs.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_admin = fqtest::signedIn(m_server.url(), fqtest::kDemoAdmin);
        m_service = fqtest::signedIn(m_server.url(), fqtest::kDemoService);
        m_cashier = fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);

        // Sales from a group's balance: two VAT rates, weighed goods, deposits sold and given back.
        payByCard(cartOf({{kJuice, 2}, {kMilk, 1}, {kApples, 0.5}}), 2 * 189 + 115 + 150);
        // In the sale above, half a kilo of apples at 2,99 €/kg is 149,5 cents, booked as 150, so
        // its total is 378 + 115 + 150 = 643. Here three deposit bottles are returned against two
        // milks: 230 - 45 = 185.
        payByCard(cartOf({{kMilk, 2}, {kBottle, -3}}), 2 * 115 - 3 * 15);
        // The milk's price changes during the day: the next sale is at the new price.
        QCOMPARE(send(*m_admin, "PATCH",
                      QStringLiteral("/api/fennaquist/test/records/products/prd000000000027"),
                      Json{{"price_gross_cents", 125}})
                     .status,
                 200);
        // Sold after the change at 125 cents; the two earlier milk lines must keep 1,15 in the
        // export.
        payByCard(cartOf({{kMilk, 1}}), 125);
        // Goods free of VAT beside a taxed one.
        payByCard(cartOf({{kStamp, 2}, {kJuice, 1}}), 2 * 95 + 189);
        // A sale at the card terminal, and a top-up there.
        QVERIFY(!payAtTerminal(cartOf({{kJuice, 1}}), 189, true).isEmpty());
        // The top-up is paid at the terminal without a fiscal transaction; its purchase id is then
        // booked onto a group's balance below.
        const QString topupPurchase = payAtTerminal(cartOf({{kTopup, 1}}), 2500, false);
        QVERIFY(!topupPurchase.isEmpty());
        // Linked to the terminal purchase, so its 2500 cents count in topup_terminal_cents and as
        // MehrzweckgutscheinKauf.
        QCOMPARE(send(*m_service, "POST",
                      QStringLiteral("/api/fennaquist/account-transactions/topup/grp000000000001"),
                      Json{{"amountCents", 2500},
                           {"type", "topup_ec"},
                           {"note", ""},
                           {"purchaseId", topupPurchase.toStdString()}})
                     .status,
                 200);
        // A top-up by transfer: no till sale.
        QCOMPARE(send(*m_service, "POST",
                      QStringLiteral("/api/fennaquist/account-transactions/topup/") + kTransferGroup,
                      Json{{"amountCents", 1000},
                           {"type", "topup_transfer"},
                           {"note", "Überweisung"},
                           {"purchaseId", nullptr}})
                     .status,
                 200);
        // An aborted sale.
        const QString aborted = openTss();
        // Opening and then cancelling a fiscal transaction yields the one AVBelegabbruch receipt
        // the export must contain.
        QCOMPARE(send(*m_cashier, "GET", QStringLiteral("/api/fennaquist/tss/%1/cancel").arg(aborted)).status,
                 200);

        // The closing is created by the service role once all bookings exist, then its details are
        // fetched by the returned id.
        const fqtest::Reply created = send(*m_service, "POST", QStringLiteral("/api/fennaquist/closings"));
        QVERIFY2(created.status == 200, created.body.dump().c_str());
        const fqtest::Reply details =
            send(*m_service, "GET",
                 QStringLiteral("/api/fennaquist/closings/") +
                     QString::fromStdString(created.body.value("id", std::string())));
        QCOMPARE(details.status, 200);
        m_closing = details.body;
    }

    // Every table reads back by its description, and the sums agree from the lines up to the closing.
    void exportAddsUpToTheClosing() {
        int status = 0;
        QString message;
        // A one-day range, today to today, covers everything initTestCase booked.
        const QByteArray zip = exportOf(today(), today(), &status, &message);
        QCOMPARE(status, 200);
        const auto files = unzip(zip);
        QVERIFY(!files.empty());
        const fqtest::ExportReader reader(files);
        QCOMPARE(reader.error(), QString());
        // Any table that did not match its description fails here, with its file name in the
        // message.
        for (const fqtest::ExportTable& t : reader.tables())
            QVERIFY2(t.error.isEmpty(), qPrintable(t.file + QStringLiteral(": ") + t.error));

        // Lines → receipts, per receipt and VAT key, and each receipt's total.
        std::map<std::pair<QString, QString>, qint64> lineGross, lineNet;
        // Line amounts are summed in 1/1000 cent per receipt and VAT key, and per receipt alone
        // for the receipt totals below.
        std::map<QString, qint64> lineTotal;
        for (const auto& row : reader.table(QStringLiteral("lines_vat.csv"))->rows) {
            const std::pair<QString, QString> key{row.value(QStringLiteral("BON_ID")),
                                                  row.value(QStringLiteral("UST_SCHLUESSEL"))};
            lineGross[key] += fqtest::unitsOf(row.value(QStringLiteral("POS_BRUTTO")));
            lineNet[key] += fqtest::unitsOf(row.value(QStringLiteral("POS_NETTO")));
            lineTotal[key.first] += fqtest::unitsOf(row.value(QStringLiteral("POS_BRUTTO")));
        }
        // Receipt VAT rows are assigned, not added, so one row per receipt and key is expected.
        // The map comparisons also require both sides to have the same keys.
        std::map<std::pair<QString, QString>, qint64> receiptGross, receiptNet;
        for (const auto& row : reader.table(QStringLiteral("transactions_vat.csv"))->rows) {
            const std::pair<QString, QString> key{row.value(QStringLiteral("BON_ID")),
                                                  row.value(QStringLiteral("UST_SCHLUESSEL"))};
            receiptGross[key] = fqtest::unitsOf(row.value(QStringLiteral("BON_BRUTTO")));
            receiptNet[key] = fqtest::unitsOf(row.value(QStringLiteral("BON_NETTO")));
        }
        QCOMPARE(lineGross, receiptGross);
        QCOMPARE(lineNet, receiptNet);
        const auto& receipts = reader.table(QStringLiteral("transactions.csv"))->rows;
        // The -1 default makes a missing receipt_count fail instead of matching zero receipts.
        QCOMPARE(qint64(receipts.size()), m_closing.value("receipt_count", qint64(-1)));
        int abortedReceipts = 0;
        for (const auto& row : receipts) {
            // UMS_BRUTTO is in cents, so it is scaled by 1000 to units. For a receipt without
            // lines, operator[] yields 0, so the aborted sale must carry a zero total.
            QCOMPARE(fqtest::centsOf(row.value(QStringLiteral("UMS_BRUTTO"))) * 1000,
                     lineTotal[row.value(QStringLiteral("BON_ID"))]);
            // The comparison adds 1 for each aborted receipt.
            abortedReceipts += row.value(QStringLiteral("BON_TYP")) == QLatin1String("AVBelegabbruch");
            // an aborted sale too has the times of its fiscal transaction
            QVERIFY(!row.value(QStringLiteral("BON_START")).isEmpty());
            QVERIFY(!row.value(QStringLiteral("BON_ENDE")).isEmpty());
        }
        QCOMPARE(abortedReceipts, 1);
        // One TSE row per receipt, the aborted one included.
        QCOMPARE(reader.table(QStringLiteral("transactions_tse.csv"))->rows.size(), receipts.size());
        // Each line keeps the price it was sold at.
        QStringList milkPrices;
        // STK_BR is the per-piece price with five decimals, listed in file order: the two earlier
        // milk lines at 1,15 and the one after the price change at 1,25.
        for (const auto& row : reader.table(QStringLiteral("lines.csv"))->rows)
            if (row.value(QStringLiteral("ART_NR")) == QLatin1String(kMilk.internalNo))
                milkPrices.append(row.value(QStringLiteral("STK_BR")));
        QCOMPARE(milkPrices, (QStringList{QStringLiteral("1,15000"), QStringLiteral("1,15000"),
                                          QStringLiteral("1,25000")}));

        // Receipts → the closing's business cases, compared with what the closing fixed per VAT rate.
        std::map<QString, qint64> caseGross;
        // Every business case is summed by type; only the sales types also go into the per-rate
        // sums.
        std::map<int, qint64> salesGross, salesNet;
        for (const auto& row : reader.table(QStringLiteral("businesscases.csv"))->rows) {
            const QString type = row.value(QStringLiteral("GV_TYP"));
            const qint64 gross = fqtest::unitsOf(row.value(QStringLiteral("Z_UMS_BRUTTO")));
            caseGross[type] += gross;
            if (type == QLatin1String("Umsatz") || type == QLatin1String("Pfand") ||
                type == QLatin1String("PfandRueckzahlung")) {
                const QString key = row.value(QStringLiteral("UST_SCHLUESSEL"));
                // Key 1 is counted as 19 % and key 2 as 7 %. Every other key goes to the 0 bucket,
                // which is compared with the closing's 0 row.
                const int rate = key == QLatin1String("1") ? 19 : key == QLatin1String("2") ? 7 : 0;
                salesGross[rate] += gross;
                salesNet[rate] += fqtest::unitsOf(row.value(QStringLiteral("Z_UMS_NETTO")));
            }
        }
        std::map<int, qint64> closingGross, closingNet;
        // The closing gives cents per VAT rate. Scaled by 1000 they compare with the unit sums,
        // and both maps must name the same rates.
        for (const Json& row : m_closing["vat"]) {
            closingGross[int(row.value("vat", 0))] = row.value("gross_cents", qint64(0)) * 1000;
            closingNet[int(row.value("vat", 0))] = row.value("net_cents", qint64(0)) * 1000;
        }
        QCOMPARE(salesGross, closingGross);
        QCOMPARE(salesNet, closingNet);
        // Deposits sold and returned compare with the closing's own deposit figures, as signed in
        // each.
        QCOMPARE(caseGross[QStringLiteral("Pfand")], m_closing.value("deposit_sold_cents", qint64(0)) * 1000);
        QCOMPARE(caseGross[QStringLiteral("PfandRueckzahlung")],
                 m_closing.value("deposit_returned_cents", qint64(0)) * 1000);
        // The balance is a multi-purpose voucher: redeemed by the card payments, sold by the top-up.
        QCOMPARE(-caseGross[QStringLiteral("MehrzweckgutscheinEinloesung")],
                 m_closing.value("balance_cents", qint64(0)) * 1000);
        // Redemptions enter the export negative, hence the minus above. The voucher sale here is
        // the terminal top-up alone.
        QCOMPARE(caseGross[QStringLiteral("MehrzweckgutscheinKauf")],
                 m_closing.value("topup_terminal_cents", qint64(0)) * 1000);
        // Exactly 2500 cents, so the 1000 cents topped up by transfer must not appear as a voucher
        // sale.
        QCOMPARE(caseGross[QStringLiteral("MehrzweckgutscheinKauf")], qint64(2500 * 1000));

        // Payments: the card terminal took its sales and top-ups; a transfer is no payment at the till.
        qint64 terminal = 0;
        // Every payment row counts towards the closing's payment total; only ECKarte rows count
        // for the terminal.
        qint64 all = 0;
        for (const auto& row : reader.table(QStringLiteral("payment.csv"))->rows) {
            all += fqtest::centsOf(row.value(QStringLiteral("Z_ZAHLART_BETRAG")));
            if (row.value(QStringLiteral("ZAHLART_TYP")) == QLatin1String("ECKarte"))
                terminal += fqtest::centsOf(row.value(QStringLiteral("Z_ZAHLART_BETRAG")));
        }
        QCOMPARE(terminal, m_closing.value("terminal_cents", qint64(-1)));
        // at(0) throws if cashpointclosing.csv has no row.
        const auto& closing = reader.table(QStringLiteral("cashpointclosing.csv"))->rows.at(0);
        // Z_SE_ZAHLUNGEN must equal the sum over all payment rows.
        QCOMPARE(fqtest::centsOf(closing.value(QStringLiteral("Z_SE_ZAHLUNGEN"))), all);
        QCOMPARE(closing.value(QStringLiteral("Z_NR")).toLongLong(), m_closing.value("number", qint64(-1)));
        // The business date is compared as text, so the export must write it in the form the
        // closing's JSON uses.
        QCOMPARE(closing.value(QStringLiteral("Z_BUCHUNGSTAG")),
                 QString::fromStdString(m_closing.value("business_date", std::string())));
    }

    // The fiscal device in tse.csv is the server's: its serial number and public key are those the
    // device reports, and every signature in transactions_tse.csv verifies with that key over the log
    // message the device signed. The VAT keys every amount uses and every terminal a receipt names are
    // in the master data; the location is the shop's.
    void masterDataMatchesTheDevice() {
        int status = 0;
        QString message;
        const fqtest::ExportReader reader(unzip(exportOf(today(), today(), &status, &message)));
        QCOMPARE(status, 200);
        for (const fqtest::ExportTable& t : reader.tables())
            QVERIFY2(t.error.isEmpty(), qPrintable(t.file + QStringLiteral(": ") + t.error));

        const fqtest::Reply info = send(*m_cashier, "GET", QStringLiteral("/api/fennaquist/tss/info"));
        QCOMPARE(info.status, 200);
        // The device reports its key as PEM, while the export holds only the base64 body.
        const QByteArray pem = QByteArray::fromStdString(info.body.value("public_key", std::string()));
        const QString serial = QString::fromStdString(info.body.value("serial_number", std::string()));
        QByteArray pemBase64;
        // Dropping the BEGIN and END armour lines and joining the rest leaves the bare base64
        // text.
        for (const QByteArray& line : pem.split('\n'))
            if (!line.startsWith("-----"))
                pemBase64 += line;
        const auto& tse = reader.table(QStringLiteral("tse.csv"))->rows;
        // The export must name exactly one fiscal device.
        QCOMPARE(tse.size(), std::size_t(1));
        QCOMPARE(tse[0].value(QStringLiteral("TSE_SERIAL")), serial);
        QCOMPARE(tse[0].value(QStringLiteral("TSE_PUBLIC_KEY")).toLatin1(), pemBase64);
        QCOMPARE(tse[0].value(QStringLiteral("TSE_SIG_ALGO")),
                 QString::fromStdString(info.body.value("signature_algorithm", std::string())));

        const auto& signatures = reader.table(QStringLiteral("transactions_tse.csv"))->rows;
        // initTestCase opened six fiscal transactions: four card sales, one terminal sale and the
        // aborted one. The terminal top-up had none.
        QVERIFY(signatures.size() >= 6);
        for (const auto& row : signatures) {
            QCOMPARE(row.value(QStringLiteral("TSE_ID")), tse[0].value(QStringLiteral("TSE_ID")));
            // Rebuilds the signed log message from the row's own fields, so the check covers
            // exactly the values the export wrote.
            const QByteArray logMessage = backend::TssDevice::logMessage(
                QStringLiteral("FinishTransaction"), serial,
                row.value(QStringLiteral("TSE_TANR")).toLongLong(),
                row.value(QStringLiteral("TSE_TA_SIGZ")).toLongLong(),
                row.value(QStringLiteral("TSE_TA_ENDE")), row.value(QStringLiteral("TSE_TA_VORGANGSART")),
                row.value(QStringLiteral("TSE_VORGANGSDATEN")));
            // On failure the rebuilt log message is printed.
            QVERIFY2(backend::TssKey::verify(
                         pem, logMessage,
                         QByteArray::fromBase64(row.value(QStringLiteral("TSE_TA_SIG")).toLatin1())),
                     logMessage.constData());
        }
        // A changed byte of the signed data no longer verifies.
        const auto& first = signatures.front();
        // Raising the transaction number by one must make the same signature fail, so the check
        // depends on the fields it is built from.
        QVERIFY(!backend::TssKey::verify(
            pem,
            backend::TssDevice::logMessage(QStringLiteral("FinishTransaction"), serial,
                                           first.value(QStringLiteral("TSE_TANR")).toLongLong() + 1,
                                           first.value(QStringLiteral("TSE_TA_SIGZ")).toLongLong(),
                                           first.value(QStringLiteral("TSE_TA_ENDE")),
                                           first.value(QStringLiteral("TSE_TA_VORGANGSART")),
                                           first.value(QStringLiteral("TSE_VORGANGSDATEN"))),
            QByteArray::fromBase64(first.value(QStringLiteral("TSE_TA_SIG")).toLatin1())));

        // Keys declared in vat.csv; the keys used by amounts must all be among them.
        std::set<QString> keys;
        for (const auto& row : reader.table(QStringLiteral("vat.csv"))->rows)
            keys.insert(row.value(QStringLiteral("UST_SCHLUESSEL")));
        std::set<QString> used;
        for (const char* file : {"lines_vat.csv", "transactions_vat.csv", "businesscases.csv"})
            for (const auto& row : reader.table(QString::fromLatin1(file))->rows)
                used.insert(row.value(QStringLiteral("UST_SCHLUESSEL")));
        // The day's bookings use exactly these four keys. std::includes works here because both
        // sets are sorted.
        QCOMPARE(used, (std::set<QString>{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("5"),
                                          QStringLiteral("6")}));
        QVERIFY(std::includes(keys.begin(), keys.end(), used.begin(), used.end()));

        // Every terminal named on a receipt or a line must be declared in slaves.csv.
        std::set<QString> terminals;
        for (const auto& row : reader.table(QStringLiteral("slaves.csv"))->rows)
            terminals.insert(row.value(QStringLiteral("TERMINAL_ID")));
        for (const auto& row : reader.table(QStringLiteral("transactions.csv"))->rows)
            QVERIFY(terminals.count(row.value(QStringLiteral("TERMINAL_ID"))));
        for (const auto& row : reader.table(QStringLiteral("lines.csv"))->rows)
            QVERIFY(terminals.count(row.value(QStringLiteral("POS_TERMINAL_ID"))));

        const auto& location = reader.table(QStringLiteral("location.csv"))->rows;
        const auto& closing = reader.table(QStringLiteral("cashpointclosing.csv"))->rows;
        // One location row per closing row, named like the closing.
        QCOMPARE(location.size(), closing.size());
        QCOMPARE(location[0].value(QStringLiteral("LOC_NAME")), closing[0].value(QStringLiteral("NAME")));
        QCOMPARE(location[0].value(QStringLiteral("LOC_LAND")), QStringLiteral("DEU"));
        // These tables must be described and present, but empty.
        QCOMPARE(reader.table(QStringLiteral("pa.csv"))->rows.size(), std::size_t(0));
        QCOMPARE(reader.table(QStringLiteral("itemamounts.csv"))->rows.size(), std::size_t(0));
    }

    // The same range gives the same bytes, through the route and through the command line.
    void reExportIsIdentical() {
        int status = 0;
        QString message;
        // Two exports of the same range must be byte-identical, so nothing in the archive may vary
        // between runs.
        const QByteArray first = exportOf(today(), today(), &status, &message);
        QCOMPARE(status, 200);
        QCOMPARE(exportOf(today(), today(), &status, &message), first);

        // The destination is beside the data directory, not inside it.
        const QString dest = QDir(m_server.dataDir()).filePath(QStringLiteral("../export.zip"));
        QProcess cli;
        // The command line reads the running server's data directory; its archive must equal the
        // route's bytes.
        cli.start(fqtest::TestBackend::binary(),
                  {QStringLiteral("export"), QStringLiteral("dsfinvk"), QStringLiteral("--from"),
                   today().toString(Qt::ISODate), QStringLiteral("--to"), today().toString(Qt::ISODate), dest,
                   QStringLiteral("--dir"), m_server.dataDir()});
        // Allows the export process up to a minute.
        QVERIFY(cli.waitForFinished(60000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QFile file(dest);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), first);
        file.remove();
    }

    void badRangesAreRefused_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString d = today().toString(Qt::ISODate);
        // Ends yesterday while starting today.
        QTest::newRow("reversed")
            << QStringLiteral("from=%1&to=%2").arg(d, today().addDays(-1).toString(Qt::ISODate)) << 400
            << QStringLiteral("Das Bis-Datum liegt vor dem Von-Datum.");
        // A range ending tomorrow is refused even though it starts today.
        QTest::newRow("future")
            << QStringLiteral("from=%1&to=%2").arg(d, today().addDays(1).toString(Qt::ISODate)) << 400
            << QStringLiteral("Der Zeitraum reicht in die Zukunft.");
        // An unreadable from date gets the format hint.
        QTest::newRow("not a date") << QStringLiteral("from=gestern&to=%1").arg(d) << 400
                                    << QStringLiteral("Bitte ein gültiges Von-Datum angeben (JJJJ-MM-TT).");
        const QString before = today().addDays(-30).toString(Qt::ISODate);
        // A past day with no closing gets 404. The message repeats the date in dd.MM.yyyy, so both
        // %1 are filled with the same day.
        QTest::newRow("no closings") << QStringLiteral("from=%1&to=%1").arg(before) << 404
                                     << QStringLiteral("Im Zeitraum %1 bis %1 gibt es keinen Tagesabschluss.")
                                            .arg(today().addDays(-30).toString(QStringLiteral("dd.MM.yyyy")));
    }
    void badRangesAreRefused() {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Comparing the closing count before and after shows that a refused export creates no
        // closing.
        const qsizetype closingsBefore =
            send(*m_admin, "GET", QStringLiteral("/api/fennaquist/closings")).body["items"].size();
        int got = 0;
        QString text;
        // A refusal returns no bytes; status and message come from the thrown exception.
        QVERIFY(
            download(*m_admin, QStringLiteral("/api/fennaquist/dsfinvk?") + query, &got, &text).isEmpty());
        QCOMPARE(got, status);
        QCOMPARE(text, message);
        QCOMPARE(
            qsizetype(send(*m_admin, "GET", QStringLiteral("/api/fennaquist/closings")).body["items"].size()),
            closingsBefore);
    }

    // The command line refuses the same way and leaves no file behind.
    void commandLineRefusesBadRanges() {
        // From today back to two days ago: the reversed case through the command line.
        const QString dest = QDir(m_server.dataDir()).filePath(QStringLiteral("../refused.zip"));
        QProcess cli;
        cli.start(fqtest::TestBackend::binary(),
                  {QStringLiteral("export"), QStringLiteral("dsfinvk"), QStringLiteral("--from"),
                   today().toString(Qt::ISODate), QStringLiteral("--to"),
                   today().addDays(-2).toString(Qt::ISODate), dest, QStringLiteral("--dir"),
                   m_server.dataDir()});
        QVERIFY(cli.waitForFinished(60000));
        // Exit code 1 and the same German text on stderr as the route gives.
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY(QString::fromUtf8(cli.readAllStandardError())
                    .contains(QStringLiteral("Das Bis-Datum liegt vor dem Von-Datum.")));
        // No archive may be left at the destination.
        QVERIFY(!QFile::exists(dest));
    }

    void onlyAdminsExport() {
        // Service and cashier both get 403; only the status is checked.
        for (Client* client : {m_service.get(), m_cashier.get()}) {
            int status = 0;
            QString message;
            QVERIFY(download(*client,
                             QStringLiteral("/api/fennaquist/dsfinvk?from=%1&to=%1")
                                 .arg(today().toString(Qt::ISODate)),
                             &status, &message)
                        .isEmpty());
            QCOMPARE(status, 403);
        }
    }
};

// Runs on a QCoreApplication, since nothing here draws.
QTEST_GUILESS_MAIN(TestDsfinvkExport)
#include "tst_dsfinvk_export.moc"
