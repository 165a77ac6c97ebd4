// Daily closings and the signing fiscal device against the running fennaquist-backend: a day with every
// kind of booking the shop has, closed and checked against what the server booked; receipts that add up
// to their headers and their closing; signatures checked with the device's public key; closings under
// a stream of payments; refusals that change nothing; the command line and the schedule's clock rule.

#include "backend/bookings/closing_schedule.h"
#include "backend_terminal/backend_client.h"
#include "pocketbase/filter.h"
#include "pocketbase/record_service.h"
#include "support/test_backend.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QPdfDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <map>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using fqtest::Client;
using fqtest::Json;
using fqtest::Refusal;
using fqtest::refusalOf;
using fqtest::run;

namespace {

// Closing routes: POST creates one, GET lists newest first, "/<id>" reads one, "/preview" and
// "/<id>/report" derive from it.
const QString kClosings = QStringLiteral("/api/fennaquist/closings");
const QString kSumup = QStringLiteral("/api/fennaquist/sumup/");

// Reads an integer field, giving 0 for a missing, null, text or fractional value. A field of the
// wrong type therefore shows up as a wrong number in the comparisons, not as an exception.
qint64 num(const Json& value) {
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

// Reads a text field, giving an empty string for anything that is not text.
QString str(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Formats cents as a signed euro amount with a dot, for example 129 gives "1.29" and -45 gives
// "-0.45". The sign is written separately so that the remainder never carries a minus.
std::string euros(qint64 cents) {
    return QString::asprintf("%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100,
                             std::llabs(cents) % 100)
        .toStdString();
}

// Net of a gross amount, halves away from zero, as a German receipt rounds it.
qint64 netOf(qint64 gross, int rate) {
    // Scaled by 100 so that dividing by 100 + rate gives net cents. For gross 1 at 7 %, the
    // numerator is 100 and the denominator 107.
    const qint64 numerator = gross * 100;
    const qint64 denominator = 100 + rate;
    // C++ division truncates toward zero, so q and r carry the sign of a negative gross.
    const qint64 q = numerator / denominator;
    const qint64 r = numerator % denominator;
    // Rounds up in magnitude when the remainder is at least half the denominator. For gross 1 at 7
    // %, q is 0 and r is 100, and 200 >= 107 gives 1; gross -1 gives -1. For gross 226 at 7 %, q
    // is 211 and r is 23, so the result stays 211.
    return q + (2 * std::llabs(r) >= denominator ? (numerator < 0 ? -1 : 1) : 0);
}

// A price-coded EAN-13 of a base EAN (7 digits) and a price in cents.
qint64 priceCoded(qint64 base, qint64 cents) {
    // The base must have seven digits and the price at most five, padded with zeros, so that
    // exactly twelve digits reach the checksum. For example, 2412340 and 345 give "241234000345".
    const QString digits = QStringLiteral("%1%2").arg(base).arg(cents, 5, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += digits.at(i).digitValue() * (i % 2 == 0 ? 1 : 3);
    // The check digit brings the sum up to a multiple of ten: 64 gives (10 - 4) % 10 = 6, so the
    // EAN is 2412340003456.
    return (digits + QString::number((10 - sum % 10) % 10)).toLongLong();
}

// A cart line as the payment route takes it, without a label. isReturn is added only when set, so
// ordinary lines carry no flag.
Json line(qint64 ean, const char* internalNo, double amount, bool isReturn = false) {
    Json item{{"ean", ean}, {"internalProductCode", internalNo}, {"amount", amount}};
    if (isReturn)
        item["isReturn"] = true;
    return item;
}

// Checks an ECDSA signature with OpenSSL's EVP API, as anyone holding the public key can.
bool verifySignature(const QByteArray& publicPem, const QByteArray& message, const QByteArray& der) {
    // Reads the PEM from memory. The BIO can be freed at once, since the key no longer needs it.
    BIO* bio = BIO_new_mem_buf(publicPem.constData(), static_cast<int>(publicPem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // An unreadable key counts as a failed check, not as an error.
    if (!key)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The verify context hashes the message with SHA-256 itself, so the raw log message is passed,
    // not a digest. Both calls must return exactly 1; other values mean a bad signature or an
    // error.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.constData()),
                                     static_cast<size_t>(der.size()),
                                     reinterpret_cast<const unsigned char*>(message.constData()),
                                     static_cast<size_t>(message.size())) == 1;
    // Context and key are freed on both outcomes before the result is returned.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// The hex SHA-256 of the public key's DER form.
QString serialOf(const QByteArray& publicPem) {
    BIO* bio = BIO_new_mem_buf(publicPem.constData(), static_cast<int>(publicPem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    // i2d_PUBKEY allocates the DER buffer itself, which OPENSSL_free releases below. If the PEM
    // cannot be read, size stays 0 and an empty array is hashed.
    const int size = key ? i2d_PUBKEY(key, &der) : 0;
    const QByteArray bytes(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    // 32 bytes in lowercase hex, hence the 64-character serial the key test expects.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The log message the device signs when it finishes a transaction.
QByteArray finishMessage(const QString& serial, const Json& purchase) {
    // The stored end time has a space between date and time, and the signed form has a 'T' there.
    QString logTime = str(purchase["tss_end_time"]);
    logTime.replace(QLatin1Char(' '), QLatin1Char('T'));
    // Nine fields joined by newlines. Any field that differs from what the device used, such as
    // the process data a forged receipt changes, makes the verification fail.
    return QStringList{QStringLiteral("2"),
                       QStringLiteral("FinishTransaction"),
                       serial,
                       QStringLiteral("ecdsa-plain-SHA256"),
                       QString::number(num(purchase["tss_transaction_number"])),
                       QString::number(num(purchase["tss_signature_counter"])),
                       logTime,
                       QStringLiteral("Kassenbeleg-V1"),
                       str(purchase["tss_process_data"])}
        .join(QLatin1Char('\n'))
        .toUtf8();
}

// Gross per rate and total of a receipt, read back from its signed process data.
struct ProcessData {
    // Text before the first '^', such as "Beleg" or "AVBelegabbruch".
    QString type;
    // Gross cents keyed by the five rate keys in the order parseProcessData assigns them.
    std::map<int, qint64> gross;
    // Amount before the ':' of the payment part, in cents; 0 when that part is empty.
    qint64 paid = 0;
};
// Splits the text at '^'. Part 1 holds five amounts separated by '_', assigned to the keys 19, 7,
// -1, -2 and 0 in that order. For example, "AVBelegabbruch^0.00_0.00_0.00_0.00_0.00^" gives that
// type, 0 for all five keys, and paid 0 because part 2 is empty.
ProcessData parseProcessData(const QString& text) {
    ProcessData out;
    const QStringList parts = text.split(QLatin1Char('^'));
    out.type = parts.value(0);
    const int rates[] = {19, 7, -1, -2, 0};
    const QStringList amounts = parts.value(1).split(QLatin1Char('_'));
    for (int i = 0; i < 5 && i < amounts.size(); ++i)
        out.gross[rates[i]] = qRound64(amounts[i].toDouble() * 100);
    const QString payment = parts.value(2);
    if (!payment.isEmpty())
        out.paid = qRound64(payment.section(QLatin1Char(':'), 0, 0).toDouble() * 100);
    return out;
}

// One backend with the test hooks on, logged in as cashier, service and admin. The helpers below
// drive it through the same routes the shop uses. Tests that share one Shop see each other's
// bookings and closings.
struct Shop {
    fqtest::TestBackend server;
    std::unique_ptr<Client> cashier;
    std::unique_ptr<Client> service;
    std::unique_ptr<Client> admin;
    // Counts the paired readers so each pairing gets a fresh reader id.
    int readers = 0;

    // Extra arguments come after --test-hooks, and the environment entry sets the terminal mode
    // for every Shop.
    explicit Shop(QStringList args = {})
        : server(fqtest::TestBackend::Options{true,
                                              QStringList{QStringLiteral("--test-hooks")} + args,
                                              {QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle")}}) {}
    bool start() {
        if (!server.start())
            return false;
        // Each role has its own session. The service client makes closings and settles checkouts,
        // and the admin client patches records and reads collections.
        cashier = Client::login(server, fqtest::kDemoCashier);
        service = Client::login(server, fqtest::kDemoService);
        admin = Client::login(server, fqtest::kDemoAdmin);
        return true;
    }

    // Closes the day as the service role with an empty body, and returns the new closing.
    Json close() { return service->post(kClosings, Json::object()); }
    Json closings() { return service->call("GET", kClosings)["items"]; }
    // Starts a fiscal transaction under a fresh request id and returns its tss_id, which stays
    // open until a payment or a cancel ends it.
    QString openTss() {
        const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return str(
            cashier->call("GET", QStringLiteral("/api/fennaquist/tss/%1/start").arg(requestId))["tss_id"]);
    }
    // Pays a cart by card code. The total is sent as euro text, and an empty tss_id leaves the
    // fiscal transaction to the server.
    Json payCard(const QString& card, const Json& cart, qint64 total) {
        return cashier->post(
            QStringLiteral("/api/fennaquist/payment/") + card,
            Json{{"cart", cart.dump()}, {"expectedGrossTotal", euros(total)}, {"tss_id", ""}});
    }
    QString pair() {
        // The ids run CLS00001, CLS00002 and so on, because the counter is raised before
        // formatting and padded to five digits.
        return str(cashier->post(
            kSumup + QStringLiteral("pair-reader"),
            Json{{"reader_id", QStringLiteral("CLS%1").arg(++readers, 5, 10, QLatin1Char('0')).toStdString()},
                 {"reader_name", "Kasse"}})["reader_id"]);
    }
    // Starts a checkout on a newly paired reader and settles it as successful, so the returned id
    // belongs to an already paid checkout.
    QString paidCheckout(qint64 cents) {
        const QString id = str(cashier->post(
            kSumup + QStringLiteral("initiate"),
            Json{{"total_cents", cents}, {"reader_id", pair().toStdString()}})["transaction_id"]);
        settle(id);
        return id;
    }
    void settle(const QString& id) {
        service->post(
            kSumup + QStringLiteral("settle"),
            Json{{"transaction_id", id.toStdString()}, {"status", "success"}, {"error_message", ""}});
    }
    // Books a cart against a paid checkout. It opens a new fiscal transaction first, so openTss
    // runs once per call.
    Json payTerminal(const Json& cart, qint64 total, const QString& checkout) {
        return cashier->post(QStringLiteral("/api/fennaquist/payment/ec"),
                             Json{{"cart", cart.dump()},
                                  {"expectedGrossTotal", euros(total)},
                                  {"tss_id", openTss().toStdString()},
                                  {"sumup_tx_id", checkout.toStdString()}});
    }
    // Changes a product's gross price through the admin test route; it affects every sale booked
    // afterwards.
    void setPrice(const QString& productId, qint64 cents) {
        admin->call("PATCH", QStringLiteral("/api/fennaquist/test/records/products/") + productId,
                    Json{{"price_gross_cents", cents}});
    }
    QList<pocketbase::RecordModel> records(const QString& collection, const QString& filter) {
        pocketbase::ListOptions options;
        options.filter = filter;
        options.sort = QStringLiteral("created");
        // Fetches every page, sorted by creation, so results come in booking order.
        return run(admin->pb.collection(collection).getFullList(options));
    }
    // A group's balance is the sum of all its account transactions, so it changes only by what was
    // booked for that group.
    qint64 balanceOf(const QString& group) {
        qint64 sum = 0;
        for (const auto& tx :
             records(QStringLiteral("account_transactions"),
                     pocketbase::filter(QStringLiteral("group = {:g}"), {{QStringLiteral("g"), group}})))
            sum += tx.getIntValue(QStringLiteral("amount_cents"));
        return sum;
    }
    Json depositsOf(const QStringList& groups) {
        Json ids = Json::array();
        for (const QString& g : groups)
            ids.push_back(g.toStdString());
        return service->post(QStringLiteral("/api/fennaquist/deposit-transactions"),
                             Json{{"group_ids", ids}});
    }
    // Runs the backend binary as a command line beside the server, pointed at the same data folder
    // with --dir. Output and errors are merged into one stream, the run waits up to 60 s, and it
    // returns -1 when the process did not exit normally.
    int runCli(const QStringList& args, QByteArray* output) {
        QProcess cli;
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(fqtest::TestBackend::binary(),
                  args + QStringList{QStringLiteral("--dir"), server.dataDir()});
        cli.waitForFinished(60000);
        *output = cli.readAll();
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }
};

// Demo articles.
constexpr qint64 kWaterEan = 4174990076188LL; // 0,69 € at 19 %, one bottle deposit of 0,15 € at 19 %
const char* const kWater = "100001";
const QString kWaterId = QStringLiteral("prd000000000006");
constexpr qint64 kMilkEan = 4324217775459LL; // 1,15 € at 7 %
const char* const kMilk = "100022";
const QString kMilkId = QStringLiteral("prd000000000027");
constexpr qint64 kApplesEan = 2100002000003LL;    // 2,99 €/kg at 7 %
constexpr qint64 kChocolateEan = 4361411440110LL; // 1,29 € at 7 %
constexpr qint64 kBottleDepositEan = 2000001000007LL;
constexpr qint64 kCheeseBase = 2412340;              // price-coded at 7 %
const QString kCard1 = QStringLiteral("ZYN1972559"); // group 1
const QString kGroup1 = QStringLiteral("grp000000000001");
const QString kGroup2 = QStringLiteral("grp000000000002");
const QString kGroup3 = QStringLiteral("grp000000000003");
const QString kGroup4 = QStringLiteral("grp000000000004");

} // namespace

// All slots share one Shop started in initTestCase, and run in declaration order. Several tests
// close first so that their counts start empty, and some leave open bookings that the next test's
// closing takes.
class TestClosingRoutes : public QObject {
    Q_OBJECT

private:
    Shop m_shop;
    QNetworkAccessManager m_nam;

    // The code of the group's first active card. It assumes the group has one, since first() of an
    // empty list is not checked.
    QString cardOf(const QString& group) {
        return m_shop
            .records(QStringLiteral("payment_cards"),
                     pocketbase::filter(QStringLiteral("associated_group = {:g} && is_active = true"),
                                        {{QStringLiteral("g"), group}}))
            .first()
            .getStringValue(QStringLiteral("code"));
    }

    // Lists closings with a raw query string so bad ranges reach the server unchanged. Any status
    // other than 200 gives null JSON, which counts as empty.
    Json listOf(const QString& query) {
        const fqtest::RawReply reply =
            fqtest::rawRequest(m_nam, m_shop.server.url() + kClosings + QLatin1Char('?') + query, "GET",
                               QByteArray(), m_shop.service->store.token());
        return reply.status == 200 ? reply.json()["items"] : Json();
    }

private slots:
    void initTestCase() { QVERIFY2(m_shop.start(), qPrintable(m_shop.server.errorString())); }

    // The device's key is its own, kept in the data folder for the server's user alone and taken into
    // backups; its serial number is the public key's SHA-256.
    void deviceKeyLivesInTheDataFolder() {
        // The key file must sit directly in the server's data folder.
        const QString keyPath = QDir(m_shop.server.dataDir()).filePath(QStringLiteral("tss_key.pem"));
        QVERIFY(QFile::exists(keyPath));
        const QFileDevice::Permissions mode = QFile::permissions(keyPath);
        QVERIFY(mode.testFlag(QFileDevice::ReadOwner));
        // No group or other bits may be set, so only the owner can read the key.
        QVERIFY(!(mode & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                          QFileDevice::WriteOther)));
        const Json info = m_shop.cashier->call("GET", QStringLiteral("/api/fennaquist/tss/info"));
        const QByteArray pem = QByteArray::fromStdString(info["public_key"].get<std::string>());
        // The serial the server reports must equal the SHA-256 of its own public key, computed
        // here independently.
        QCOMPARE(str(info["serial_number"]), serialOf(pem));
        QCOMPARE(str(info["serial_number"]).size(), 64);

        QTemporaryDir backups;
        QByteArray output;
        // A backup run makes one dated folder; the key inside must be byte-for-byte the live one.
        QCOMPARE(m_shop.runCli({QStringLiteral("backup"), backups.path()}, &output), 0);
        const QStringList made = QDir(backups.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(made.size(), 1);
        QFile original(keyPath);
        QFile copy(QDir(backups.path()).filePath(made.first() + QStringLiteral("/tss_key.pem")));
        QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());
    }

    // A whole day: sales by group balance with two VAT rates, weighed and price-coded goods, deposits
    // sold and given back, a price change, a terminal sale that the price change made differ, an aborted
    // sale, top-ups at the terminal and by transfer. The closing takes all of it and agrees with what
    // was booked, receipt by receipt.
    void closingOfADayWithEveryKindOfBooking() {
        // Closing first means the next closing holds only this test's bookings.
        m_shop.close(); // the demo data's opening balances go into a closing of their own
        const Json info = m_shop.cashier->call("GET", QStringLiteral("/api/fennaquist/tss/info"));
        const QString serial = str(info["serial_number"]);
        const QByteArray publicPem = QByteArray::fromStdString(info["public_key"].get<std::string>());
        const QString card2 = cardOf(kGroup2);
        // Balances and deposit totals are taken before any sale, so the checks below compare
        // changes, not absolute values.
        const qint64 balance1 = m_shop.balanceOf(kGroup1);
        const qint64 balance2 = m_shop.balanceOf(kGroup2);
        const qint64 balance3 = m_shop.balanceOf(kGroup3);
        const qint64 balance4 = m_shop.balanceOf(kGroup4);
        const Json depositsBefore = m_shop.depositsOf({kGroup1, kGroup2});

        // Two VAT rates, a weighed and a price-coded article, two bottles with their deposit.
        const qint64 cheese = priceCoded(kCheeseBase, 345);
        const Json sale1 = Json::array({line(kWaterEan, kWater, 2), line(kMilkEan, kMilk, 1),
                                        line(kApplesEan, "400001", 0.755), line(cheese, "900006", 1)});
        // 0.755 × 299 = 225.745 cents, rounded to 226.
        const qint64 apples = 226; // 0,755 kg × 2,99 € = 2,25745 €
        // 138 + 30 + 115 + 226 + 345 = 854 cents.
        const qint64 total1 = 2 * 69 + 2 * 15 + 115 + apples + 345;
        m_shop.payCard(kCard1, sale1, total1);
        // Three bottles brought back and a chocolate bar.
        const Json sale2 =
            Json::array({line(kBottleDepositEan, "900001", -3, true), line(kChocolateEan, "200001", 1)});
        // 3 deposits back (-45) plus chocolate 129 = 84.
        const qint64 total2 = -3 * 15 + 129;
        m_shop.payCard(kCard1, sale2, total2);
        // The milk costs more from now on.
        m_shop.setPrice(kMilkId, 125);
        const Json sale3 = Json::array({line(kMilkEan, kMilk, 2)});
        const qint64 total3 = 2 * 125;
        m_shop.payCard(card2, sale3, total3);
        // The terminal takes the amount shown; the water's price changes before the booking.
        const Json sale4 = Json::array({line(kWaterEan, kWater, 2)});
        const qint64 total4 = 2 * 69 + 2 * 15;
        // The checkout is paid at 168 before the price change, so the terminal has already taken
        // the old amount.
        const QString checkout = m_shop.paidCheckout(total4);
        m_shop.setPrice(kWaterId, 79);
        const Json paidAtTerminal = m_shop.payTerminal(sale4, total4, checkout);
        // After the change the cart is worth 2 × 79 + 30 = 188, while 168 was paid, so the
        // difference is 168 - 188 = -20.
        QCOMPARE(num(paidAtTerminal["price_difference_cents"]), qint64(-20));
        // A sale given up.
        const QString aborted = m_shop.openTss();
        m_shop.cashier->call("GET", QStringLiteral("/api/fennaquist/tss/%1/cancel").arg(aborted));
        // Top-ups: 20 € at the terminal for group 3, 50 € by transfer for group 4.
        const QString topupCheckout =
            str(m_shop.service->post(kSumup + QStringLiteral("initiate"),
                                     Json{{"total_cents", 2000},
                                          {"reader_id", m_shop.pair().toStdString()},
                                          {"topup", Json{{"group", kGroup3.toStdString()},
                                                         {"note", "Aufladung"}}}})["transaction_id"]);
        m_shop.settle(topupCheckout);
        // Settlement is booked without the request waiting for it, so the group's balance is
        // polled for up to 10 s until the 2000 arrive.
        QTRY_COMPARE_WITH_TIMEOUT(m_shop.balanceOf(kGroup3), balance3 + 2000, 10000);
        m_shop.service->post(QStringLiteral("/api/fennaquist/account-transactions/topup/") + kGroup4,
                             Json{{"amountCents", 5000},
                                  {"type", "topup_transfer"},
                                  {"note", "Überweisung"},
                                  {"purchaseId", nullptr}});

        const Json closing = m_shop.close();
        const QString closingId = str(closing["id"]);

        // What the server booked, as the shop sees it elsewhere.
        const qint64 spent = (balance1 - m_shop.balanceOf(kGroup1)) + (balance2 - m_shop.balanceOf(kGroup2));
        QCOMPARE(spent, total1 + total2 + total3);
        QCOMPARE(m_shop.balanceOf(kGroup4) - balance4, qint64(5000));
        const Json depositsAfter = m_shop.depositsOf({kGroup1, kGroup2});

        QCOMPARE(num(closing["receipt_count"]), qint64(6)); // 3 card sales, terminal sale, top-up, aborted
        QCOMPARE(num(closing["aborted_count"]), qint64(1));
        QCOMPARE(num(closing["balance_cents"]), spent);
        QCOMPARE(num(closing["terminal_cents"]), total4 + 2000);
        QCOMPARE(num(closing["transfer_cents"]), qint64(5000));
        QCOMPARE(num(closing["topup_terminal_cents"]), qint64(2000));
        QCOMPARE(num(closing["topup_transfer_cents"]), qint64(5000));
        // depositsOf covers only groups 1 and 2, so the terminal sale's two bottle deposits (2 ×
        // 15) are added separately.
        QCOMPARE(num(closing["deposit_sold_cents"]), num(depositsAfter["deposit_total_cents"]) -
                                                         num(depositsBefore["deposit_total_cents"]) + 2 * 15);
        QCOMPARE(num(closing["deposit_returned_cents"]),
                 num(depositsAfter["return_total_cents"]) - num(depositsBefore["return_total_cents"]));
        QCOMPARE(num(closing["deposit_returned_cents"]), qint64(-45));
        // 854 + 84 + 250 + 168 = 1356; top-ups are not turnover.
        QCOMPARE(num(closing["gross_cents"]), total1 + total2 + total3 + total4);
        // Balance plus terminal minus terminal top-up: 1188 + 2168 - 2000 = 1356.
        QCOMPARE(num(closing["balance_cents"]) + num(closing["terminal_cents"]) -
                     num(closing["topup_terminal_cents"]),
                 num(closing["gross_cents"]));

        // Every receipt: its lines add up to its header, its signed data to both, its signature holds.
        const QList<pocketbase::RecordModel> purchases = m_shop.records(
            QStringLiteral("purchases"),
            pocketbase::filter(QStringLiteral("closing = {:c}"), {{QStringLiteral("c"), closingId}}));
        // Five purchases: three card sales, the terminal sale and the top-up; the aborted
        // transaction has none.
        QCOMPARE(purchases.size(), 5);
        std::map<int, qint64> grossByRate;
        std::map<int, qint64> netByRate;
        // 0 marks "not yet set", since transaction numbers compared here are positive.
        qint64 lowest = 0;
        qint64 highest = 0;
        for (const pocketbase::RecordModel& purchase : purchases) {
            const Json& p = purchase.data();
            std::map<int, qint64> gross;
            qint64 sum = 0;
            // The receipt line with the largest absolute total; the price difference is added to
            // its rate.
            const Json& largest =
                *std::max_element(p["cart"].begin(), p["cart"].end(), [](const Json& a, const Json& b) {
                    return std::llabs(num(a["total_cents"])) < std::llabs(num(b["total_cents"]));
                });
            for (const Json& l : p["cart"]) {
                gross[static_cast<int>(num(l["vat"]))] += num(l["total_cents"]);
                sum += num(l["total_cents"]);
            }
            // For the terminal sale, -20 is added to the rate of its largest line, the water.
            gross[static_cast<int>(num(largest["vat"]))] += num(p["price_difference_cents"]);
            // Lines plus price difference must equal the header's total; for the terminal sale,
            // 188 - 20 = 168.
            QCOMPARE(sum + num(p["price_difference_cents"]), num(p["total_cents"]));
            const ProcessData signedData = parseProcessData(str(p["tss_process_data"]));
            QCOMPARE(signedData.type, QStringLiteral("Beleg"));
            QCOMPARE(signedData.paid, num(p["total_cents"]));
            for (const auto& [rate, cents] : gross)
                QCOMPARE(signedData.gross.at(rate), cents);
            const QByteArray signature = QByteArray::fromBase64(str(p["tss_signature"]).toLatin1());
            QVERIFY(verifySignature(publicPem, finishMessage(serial, p), signature));
            // Changing only the process data must break the signature, so the signature covers it.
            Json forged = p;
            forged["tss_process_data"] = str(p["tss_process_data"])
                                             .replace(QStringLiteral("Beleg^"), QStringLiteral("Beleg^1"))
                                             .toStdString();
            QVERIFY(!verifySignature(publicPem, finishMessage(serial, forged), signature));
            const qint64 number = num(p["tss_transaction_number"]);
            lowest = lowest == 0 ? number : std::min(lowest, number);
            highest = std::max(highest, number);
            const bool topup = num(p["total_cents"]) == 2000 && p["cart"].size() == 1 &&
                               num(p["cart"][0]["ean"]) / 1000000 == 2499990;
            if (topup)
                continue;
            for (const auto& [rate, cents] : gross) {
                grossByRate[rate] += cents;
                // Net is rounded per receipt and rate, then summed. The closing must match that,
                // not the net of the summed gross.
                netByRate[rate] += netOf(cents, rate);
            }
        }
        // At most: the aborted transaction, which has no purchase, may hold a lower number.
        QVERIFY(num(closing["first_receipt"]) <= lowest);
        QCOMPARE(num(closing["last_receipt"]), highest); // the aborted one came before the top-up
        qint64 netSum = 0;
        std::size_t rows = 0;
        for (const Json& row : closing["vat"]) {
            const int rate = static_cast<int>(num(row["vat"]));
            QCOMPARE(num(row["gross_cents"]), grossByRate[rate]);
            QCOMPARE(num(row["net_cents"]), netByRate[rate]);
            QCOMPARE(num(row["net_cents"]) + num(row["vat_cents"]), num(row["gross_cents"]));
            netSum += num(row["net_cents"]);
            ++rows;
        }
        QCOMPARE(rows, std::size_t(2)); // 19 % and 7 %; the top-up's 0 % is no sale
        QCOMPARE(num(closing["net_cents"]), netSum);
        QCOMPARE(num(closing["net_cents"]) + num(closing["vat_cents"]), num(closing["gross_cents"]));
        qint64 hourly = 0;
        for (const Json& hour : closing["hours"])
            hourly += num(hour["gross_cents"]);
        QCOMPARE(hourly, num(closing["gross_cents"]));
        for (const Json& payment : closing["payments"]) {
            const std::string type = payment["payment_type"].get<std::string>();
            // Any payment type other than balance or terminal is matched against transfer_cents.
            const char* field = type == "balance"    ? "balance_cents"
                                : type == "terminal" ? "terminal_cents"
                                                     : "transfer_cents";
            QCOMPARE(num(payment["amount_cents"]), num(closing[field]));
        }

        // The aborted transaction was finished as an aborted receipt, signed like any other.
        {
            // A named, read-only connection to the server's own database, opened beside the
            // running server.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("closing-check"));
            db.setDatabaseName(QDir(m_shop.server.dataDir()).filePath(QStringLiteral("data.db")));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            q.prepare(
                QStringLiteral("SELECT device_data, closing, state FROM tss_transactions WHERE id = ?"));
            q.addBindValue(aborted);
            QVERIFY(q.exec() && q.next());
            const Json data = Json::parse(q.value(0).toString().toStdString());
            QCOMPARE(q.value(1).toString(), closingId);
            QCOMPARE(q.value(2).toString(), QStringLiteral("aborted"));
            // The aborted receipt's signed data has type AVBelegabbruch and five zero amounts.
            QCOMPARE(str(data["process_data"]), QStringLiteral("AVBelegabbruch^0.00_0.00_0.00_0.00_0.00^"));
            // Renames the device fields to the tss_ keys finishMessage reads, so the same message
            // builder checks the aborted receipt.
            const Json asPurchase{{"tss_end_time", data["end_time"]},
                                  {"tss_transaction_number", data["transaction_number"]},
                                  {"tss_signature_counter", data["signature_counter"]},
                                  {"tss_process_data", data["process_data"]}};
            QVERIFY(verifySignature(publicPem, finishMessage(serial, asPurchase),
                                    QByteArray::fromBase64(str(data["signature"]).toLatin1())));
            // Query and connection end inside the block so that no QSqlDatabase copy is alive when
            // removeDatabase runs below.
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("closing-check"));
        const QList<pocketbase::RecordModel> accounts = m_shop.records(
            QStringLiteral("account_transactions"),
            pocketbase::filter(QStringLiteral("closing = {:c}"), {{QStringLiteral("c"), closingId}}));
        // Three card sales and two top-ups. The terminal sale moves no group balance, so it has no
        // account transaction.
        QCOMPARE(accounts.size(), 5); // three card sales, two top-ups

        // What a closing took can no longer change.
        const Refusal changed = refusalOf([&] {
            m_shop.admin->call(
                "PATCH", QStringLiteral("/api/fennaquist/test/records/purchases/") + purchases.first().id(),
                Json{{"total_cents", 1}});
        });
        // Even the admin test route is refused once a record belongs to a closing.
        QCOMPARE(changed.status, 409);
        QCOMPARE(changed.message,
                 QStringLiteral(
                     "Diese Buchung gehört zu einem Tagesabschluss und kann nicht mehr geändert werden."));
        const Refusal changedAccount = refusalOf([&] {
            m_shop.admin->call("PATCH",
                               QStringLiteral("/api/fennaquist/test/records/account_transactions/") +
                                   accounts.first().id(),
                               Json{{"amount_cents", 1}});
        });
        QCOMPARE(changedAccount.status, 409);
        const Json again = m_shop.service->call("GET", kClosings + QLatin1Char('/') + closingId);
        // Re-reading gives the same figures; a closing is not recomputed from records later.
        QVERIFY(again["vat"] == closing["vat"]);
        QCOMPARE(num(again["gross_cents"]), num(closing["gross_cents"]));

        // The Z-Bon.
        const fqtest::RawReply report = fqtest::rawRequest(
            m_nam, m_shop.server.url() + kClosings + QLatin1Char('/') + closingId + QStringLiteral("/report"),
            "GET", QByteArray(), m_shop.service->store.token());
        QCOMPARE(report.status, 200);
        QCOMPARE(report.contentType, QByteArray("application/pdf"));
        QBuffer buffer;
        buffer.setData(report.body);
        buffer.open(QIODevice::ReadOnly);
        // The report is parsed from memory, and only page 0's text is searched for the closing's
        // number.
        QPdfDocument pdf;
        pdf.load(&buffer);
        QCOMPARE(pdf.status(), QPdfDocument::Status::Ready);
        const QString text = pdf.getAllText(0).text();
        QVERIFY2(text.contains(QStringLiteral("Tagesabschluss (Z-Bon) Nr. %1").arg(num(closing["number"]))),
                 qPrintable(text));
        // The demo prices are restored because later tests expect them, for example the preview
        // test's milk at 115.
        m_shop.setPrice(kWaterId, 69);
        m_shop.setPrice(kMilkId, 115);
    }

    // Closings while payments keep coming: every purchase lands in exactly one closing, and the closings
    // together hold exactly what was paid.
    void closingsUnderAStreamOfPayments() {
        // Closing first means every purchase made below falls into one of the closings counted
        // here.
        m_shop.close();
        const Json before = m_shop.closings();
        // The list is newest first, so [0] is the closing just made; the stream's closings start
        // one number above it.
        const qint64 firstNumber = num(before[0]["number"]) + 1;
        const QString card2 = cardOf(kGroup2);
        const Json cart = Json::array({line(kChocolateEan, "200001", 1)});
        const QString path1 = QStringLiteral("/api/fennaquist/payment/") + kCard1;
        const QString path2 = QStringLiteral("/api/fennaquist/payment/") + card2;
        const Json body{{"cart", cart.dump()}, {"expectedGrossTotal", euros(129)}, {"tss_id", ""}};
        // A second session of the same cashier, so payments run in parallel over two connections.
        Client second(m_shop.server.url());
        run(second.pb.collection(QStringLiteral("users"))
                .authWithPassword(QString::fromUtf8(fqtest::kDemoCashier.email),
                                  QString::fromUtf8(fqtest::kDemoCashier.password)));
        std::vector<QCoro::Task<Json>> payments;
        std::vector<QCoro::Task<Json>> closings;
        constexpr int kPayments = 30;
        // Even i pays with card 1 on the first session and odd i with card 2 on the second. At i =
        // 5, 15 and 25 a closing is started among them, three in all.
        for (int i = 0; i < kPayments; ++i) {
            pocketbase::SendOptions options{"POST", body, {}};
            // The tasks are only created here and run concurrently; nothing is awaited until the
            // loops below.
            payments.push_back(
                (i % 2 ? second.pb : m_shop.cashier->pb).send(i % 2 ? path2 : path1, std::move(options)));
            if (i % 10 == 5) {
                pocketbase::SendOptions closeOptions{"POST", Json::object(), {}};
                closings.push_back(m_shop.service->pb.send(kClosings, std::move(closeOptions)));
            }
        }
        // Every payment must succeed with a purchase id, whichever closing overlapped it.
        for (auto& task : payments)
            QVERIFY(!str(fqtest::waitFor(std::move(task))["purchase_id"]).isEmpty());
        for (auto& task : closings)
            fqtest::waitFor(std::move(task));
        // Takes any purchase that came after the last closing in the stream.
        const Json last = m_shop.close();

        qint64 purchases = 0;
        qint64 receipts = 0;
        qint64 balance = 0;
        qint64 number = firstNumber;
        const Json all = m_shop.closings();
        // Walked from the end, so from the oldest closing, in ascending numbers; older closings
        // are skipped.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (num((*it)["number"]) < firstNumber)
                continue;
            QCOMPARE(num((*it)["number"]), number++); // without gaps
            receipts += num((*it)["receipt_count"]);
            purchases += m_shop
                             .records(QStringLiteral("purchases"),
                                      pocketbase::filter(QStringLiteral("closing = {:c}"),
                                                         {{QStringLiteral("c"), str((*it)["id"])}}))
                             .size();
            balance += num((*it)["balance_cents"]);
        }
        // The last counted closing is the final one, so nothing after it was left out.
        QCOMPARE(number, num(last["number"]) + 1);
        QCOMPARE(receipts, qint64(kPayments));
        QCOMPARE(purchases, qint64(kPayments));
        // 30 × 129 = 3870 cents across all the closings, with none counted twice.
        QCOMPARE(balance, qint64(kPayments) * 129);
        const QList<pocketbase::RecordModel> unclosed =
            m_shop.records(QStringLiteral("purchases"), QStringLiteral("closing = ''"));
        QCOMPARE(unclosed.size(), 0);
    }

    // A closing with nothing in it is still recorded, numbered next.
    void emptyClosingIsRecorded() {
        const Json first = m_shop.close();
        const Json empty = m_shop.close();
        QCOMPARE(num(empty["number"]), num(first["number"]) + 1);
        QCOMPARE(num(empty["receipt_count"]), qint64(0));
        QCOMPARE(num(empty["gross_cents"]), qint64(0));
        QVERIFY(empty["vat"] == Json::array());
        // The new period starts exactly where the previous closing ended.
        QCOMPARE(str(empty["period_start"]), str(first["closed_at"]));
        // Three payment rows even with nothing booked.
        QCOMPARE(empty["payments"].size(), std::size_t(3));
    }

    // An open fiscal transaction belongs to no closing yet; once aborted, the next closing takes it.
    void openTransactionWaitsForTheNextClosing() {
        // Clears earlier bookings so the counts below concern only the open transaction.
        m_shop.close();
        const QString open = m_shop.openTss();
        const Json whileOpen = m_shop.close();
        // The transaction is still open, so it does not count.
        QCOMPARE(num(whileOpen["receipt_count"]), qint64(0));
        m_shop.cashier->call("GET", QStringLiteral("/api/fennaquist/tss/%1/cancel").arg(open));
        const Json afterAbort = m_shop.close();
        QCOMPARE(num(afterAbort["aborted_count"]), qint64(1));
        QCOMPARE(num(afterAbort["receipt_count"]), qint64(1));
        // One receipt, so first and last number coincide.
        QCOMPARE(num(afterAbort["first_receipt"]), num(afterAbort["last_receipt"]));
        QCOMPARE(num(afterAbort["gross_cents"]), qint64(0));
        // Aborting it again changes nothing and is no new receipt.
        m_shop.cashier->call("GET", QStringLiteral("/api/fennaquist/tss/%1/cancel").arg(open));
        QCOMPARE(num(m_shop.close()["receipt_count"]), qint64(0));
    }

    // The preview counts what the closing then takes, by the same rules: a sale, an aborted one (a
    // receipt too) and a top-up at the terminal (a receipt, but no turnover); a transaction still open
    // waits. Its period starts where the last closing ended.
    void previewNamesWhatTheClosingTakes() {
        // Starts from an empty period so the preview's counts are only what is booked below.
        const Json last = m_shop.close();
        const Json empty = m_shop.service->call("GET", kClosings + QStringLiteral("/preview"));
        QCOMPARE(num(empty["receipt_count"]), qint64(0));
        QCOMPARE(str(empty["period_start"]), str(last["closed_at"]));

        m_shop.payCard(kCard1, Json::array({line(kMilkEan, kMilk, 1)}), 115);
        const QString aborted = m_shop.openTss();
        m_shop.cashier->call("GET", QStringLiteral("/api/fennaquist/tss/%1/cancel").arg(aborted));
        // Left open over the preview and the closing, and not counted by either.
        const QString open = m_shop.openTss();
        const QString topup =
            str(m_shop.service->post(kSumup + QStringLiteral("initiate"),
                                     Json{{"total_cents", 1000},
                                          {"reader_id", m_shop.pair().toStdString()},
                                          {"topup", Json{{"group", kGroup3.toStdString()},
                                                         {"note", "Aufladung"}}}})["transaction_id"]);
        const qint64 balance = m_shop.balanceOf(kGroup3);
        m_shop.settle(topup);
        QTRY_COMPARE_WITH_TIMEOUT(m_shop.balanceOf(kGroup3), balance + 1000, 10000);

        const Json preview = m_shop.service->call("GET", kClosings + QStringLiteral("/preview"));
        // Sale, aborted and top-up: three receipts, while turnover is only the milk's 115.
        QCOMPARE(num(preview["receipt_count"]), qint64(3));
        QCOMPARE(num(preview["aborted_count"]), qint64(1));
        QCOMPARE(num(preview["gross_cents"]), qint64(115));
        const Json closing = m_shop.close();
        QCOMPARE(num(closing["receipt_count"]), num(preview["receipt_count"]));
        QCOMPARE(num(closing["aborted_count"]), num(preview["aborted_count"]));
        QCOMPARE(num(closing["gross_cents"]), num(preview["gross_cents"]));
        QCOMPARE(str(closing["period_start"]), str(preview["period_start"]));
        // Cancelled after the closing, so a later closing takes it as an aborted receipt.
        m_shop.cashier->call("GET", QStringLiteral("/api/fennaquist/tss/%1/cancel").arg(open));
        // A cashier does not see it.
        const fqtest::Refusal refused = fqtest::refusalOf(
            [this] { m_shop.cashier->call("GET", kClosings + QStringLiteral("/preview")); });
        QCOMPARE(refused.status, 403);
        QVERIFY(!refused.message.isEmpty());
    }

    // A repeat with the same key answers the first closing and makes no second one.
    void repeatedClosingWithTheSameKeyClosesOnce() {
        const std::size_t count = m_shop.closings().size();
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The same options object, and so the same key, is sent twice.
        pocketbase::SendOptions options{"POST", Json::object(), {}};
        options.idempotencyKey = key;
        const Json first = run(m_shop.service->pb.send(kClosings, options));
        const Json second = run(m_shop.service->pb.send(kClosings, options));
        // The repeat answers with the first closing's id instead of making a new one.
        QCOMPARE(str(second["id"]), str(first["id"]));
        QCOMPARE(m_shop.closings().size(), count + 1);
    }

    void listRefusesBadRanges_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // Dates are taken in Europe/Berlin, the zone the schedule rows below use for the shop's
        // clock, so "tomorrow" is in the future there.
        const QString today = QDateTime::currentDateTimeUtc()
                                  .toTimeZone(QTimeZone("Europe/Berlin"))
                                  .date()
                                  .toString(Qt::ISODate);
        const QString tomorrow = QDateTime::currentDateTimeUtc()
                                     .toTimeZone(QTimeZone("Europe/Berlin"))
                                     .date()
                                     .addDays(1)
                                     .toString(Qt::ISODate);
        // The start is today and the end an earlier fixed day; the error is reported on "to".
        QTest::newRow("reversed") << QStringLiteral("from=%1&to=2026-01-01").arg(today) << "to"
                                  << "validation_range_reversed"
                                  << "Das Enddatum liegt vor dem Anfangsdatum.";
        QTest::newRow("future end") << QStringLiteral("from=2026-01-01&to=%1").arg(tomorrow) << "to"
                                    << "validation_date_future"
                                    << "Das Datum liegt in der Zukunft.";
        // A start alone is checked as well.
        QTest::newRow("future start") << QStringLiteral("from=%1").arg(tomorrow) << "from"
                                      << "validation_date_future"
                                      << "Das Datum liegt in der Zukunft.";
        QTest::newRow("not a date") << QStringLiteral("from=gestern") << "from"
                                    << "validation_invalid_date"
                                    << "Bitte ein Datum im Format JJJJ-MM-TT angeben.";
        // The format is right, but 30 February does not exist.
        QTest::newRow("no such day") << QStringLiteral("to=2026-02-30") << "to"
                                     << "validation_invalid_date"
                                     << "Bitte ein Datum im Format JJJJ-MM-TT angeben.";
    }
    void listRefusesBadRanges() {
        QFETCH(QString, query);
        QFETCH(QString, field);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const fqtest::RawReply reply =
            fqtest::rawRequest(m_nam, m_shop.server.url() + kClosings + QLatin1Char('?') + query, "GET",
                               QByteArray(), m_shop.service->store.token());
        QCOMPARE(reply.status, 400);
        const Json body = reply.json();
        // Each refusal names the field with a machine code and a German message.
        QCOMPARE(str(body["data"][field.toStdString()]["code"]), code);
        QCOMPARE(str(body["data"][field.toStdString()]["message"]), message);
    }

    void listFiltersByBusinessDate() {
        const Json all = m_shop.closings();
        // The newest closing's business date; a range of just that day must include it first.
        const QString day = str(all[0]["business_date"]);
        const Json todays = listOf(QStringLiteral("from=%1&to=%1").arg(day));
        QVERIFY(!todays.empty());
        QCOMPARE(str(todays[0]["id"]), str(all[0]["id"]));
        for (const Json& c : todays)
            QCOMPARE(str(c["business_date"]), day);
        // An end long before any closing in this run gives an empty list, not an error.
        const Json old = listOf(QStringLiteral("to=2020-01-01"));
        QCOMPARE(old.size(), std::size_t(0));
        QVERIFY(all.size() >= todays.size());
    }

    // While a closing is being made (its lock is held), a second one is refused and nothing changes;
    // cashiers may not close at all.
    void closingWhileAnotherIsMadeIsRefused() {
        const std::size_t count = m_shop.closings().size();
        m_shop.payCard(kCard1, Json::array({line(kChocolateEan, "200001", 1)}), 129);
        {
            // Taking the server's own lock file imitates a closing in progress; tryLock(0) fails
            // at once instead of waiting.
            QLockFile lock(QDir(m_shop.server.dataDir()).filePath(QStringLiteral("closing.lock")));
            QVERIFY(lock.tryLock(0));
            const Refusal refused = refusalOf([&] { m_shop.close(); });
            QCOMPARE(refused.status, 409);
            QCOMPARE(refused.message,
                     QStringLiteral(
                         "Ein Tagesabschluss wird gerade erstellt. Bitte warten und dann erneut versuchen."));
            QByteArray output;
            // The command line honours the same lock and exits with 1 and the German message.
            QCOMPARE(m_shop.runCli({QStringLiteral("closing"), QStringLiteral("create")}, &output), 1);
            QVERIFY2(output.contains("Ein Tagesabschluss wird gerade erstellt."), output.constData());
        }
        // The lock is released when its scope ends; nothing was closed meanwhile.
        QCOMPARE(m_shop.closings().size(), count);
        // The chocolate sale stays unclosed, and the next test's command-line closing takes it.
        QCOMPARE(m_shop.records(QStringLiteral("purchases"), QStringLiteral("closing = ''")).size(), 1);
        const Refusal cashier = refusalOf([&] { m_shop.cashier->post(kClosings, Json::object()); });
        QCOMPARE(cashier.status, 403);
        const Refusal unknown =
            refusalOf([&] { m_shop.service->call("GET", kClosings + QStringLiteral("/abcdefghijklmno")); });
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.message, QStringLiteral("Der Tagesabschluss wurde nicht gefunden."));
    }

    // The command line closes beside the running server and takes what is open.
    void commandLineClosesBesideTheServer() {
        const Json before = m_shop.closings();
        QByteArray output;
        // Runs against the same data folder while the server is running.
        QCOMPARE(m_shop.runCli({QStringLiteral("closing"), QStringLiteral("create")}, &output), 0);
        const QString expected =
            QStringLiteral("Tagesabschluss Nr. %1 erstellt:").arg(num(before[0]["number"]) + 1);
        QVERIFY2(QString::fromUtf8(output).contains(expected), output.constData());
        const Json after = m_shop.closings();
        QCOMPARE(str(after[0]["origin"]), QStringLiteral("command_line"));
        QCOMPARE(m_shop.records(QStringLiteral("purchases"), QStringLiteral("closing = ''")).size(), 0);
    }

    // With --closing-at the server closes by itself when the shop's clock shows that time.
    void scheduledClosingRunsAtItsTime() {
        // A separate server with its own data, so its first closing is number 1.
        Shop shop({QStringLiteral("--closing-at"), QStringLiteral("03:00")});
        QVERIFY2(shop.start(), qPrintable(shop.server.errorString()));
        // Five seconds before the next 03:00 in Berlin, and the clock runs on from there.
        const QDateTime due = backend::ClosingSchedule::nextRun(QDateTime::currentDateTimeUtc(), QTime(3, 0));
        // The server's test clock is set 5 s before the due time and keeps running, so the
        // schedule should fire shortly after.
        shop.admin->post(
            QStringLiteral("/api/fennaquist/test/clock"),
            Json{{"now", due.addSecs(-5).toString(Qt::ISODate).toStdString()}, {"running", true}});
        // Polled for up to 40 s until the scheduled closing appears.
        QTRY_VERIFY_WITH_TIMEOUT(!shop.closings().empty(), 40000);
        const Json closing = shop.closings()[0];
        QCOMPARE(str(closing["origin"]), QStringLiteral("schedule"));
        QCOMPARE(num(closing["number"]), qint64(1));
        // It closed within the due minute.
        QVERIFY2(str(closing["closed_at"]).startsWith(due.toString(QStringLiteral("yyyy-MM-dd HH:mm:"))),
                 qPrintable(str(closing["closed_at"])));
        // A null time returns the server's clock to real time.
        shop.admin->post(QStringLiteral("/api/fennaquist/test/clock"), Json{{"now", nullptr}});
    }

    // The schedule's next run in the shop's time, across midnight and the clock changes.
    void scheduleRunsAtTheShopsTime_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QTime>("at");
        QTest::addColumn<QDateTime>("next");
        const QTimeZone utc = QTimeZone::utc();
        // 00:30 UTC is 02:30 in Berlin summer time (UTC+2). Today's 03:00 is still ahead, at 01:00
        // UTC.
        QTest::newRow("later today") << QDateTime(QDate(2026, 7, 1), QTime(0, 30), utc) << QTime(3, 0)
                                     << QDateTime(QDate(2026, 7, 1), QTime(1, 0), utc);
        // 01:00 UTC is exactly 03:00 in Berlin. The run must be strictly later, so it moves to the
        // next day.
        QTest::newRow("tomorrow") << QDateTime(QDate(2026, 7, 1), QTime(1, 0), utc) << QTime(3, 0)
                                  << QDateTime(QDate(2026, 7, 2), QTime(1, 0), utc);
        // In winter (UTC+1), 12:00 UTC is already past 03:00, so the run is at 02:00 UTC the next
        // day.
        QTest::newRow("winter") << QDateTime(QDate(2026, 1, 10), QTime(12, 0), utc) << QTime(3, 0)
                                << QDateTime(QDate(2026, 1, 11), QTime(2, 0), utc);
        // 29 March 2026: Berlin's clocks jump from 02:00 to 03:00; 02:30 does not exist that night, and
        // the closing runs at 03:00 summer time.
        QTest::newRow("spring gap") << QDateTime(QDate(2026, 3, 28), QTime(23, 0), utc) << QTime(2, 30)
                                    << QDateTime(QDate(2026, 3, 29), QTime(1, 0), utc);
    }
    void scheduleRunsAtTheShopsTime() {
        QFETCH(QDateTime, now);
        QFETCH(QTime, at);
        QFETCH(QDateTime, next);
        const QDateTime got = backend::ClosingSchedule::nextRun(now, at);
        // Strictly after now, never the current instant.
        QVERIFY(got > now);
        QCOMPARE(got, next);
    }
};

// Runs without a GUI; the slots execute in declaration order, which the shared Shop relies on.
QTEST_GUILESS_MAIN(TestClosingRoutes)
#include "tst_closing_routes.moc"
