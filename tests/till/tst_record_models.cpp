/*
 * Unit tests for how backend records become the till's value types: Product with its expanded
 * deposit links, ProductSpecialType, PaymentCard and GroupReminder. They also cover turning
 * date-times into backend text and building the JSON bodies sent back. Each data-driven test pairs
 * a _data slot that fills named, typed QTest columns with a test slot that QFETCHes the same names
 * and types, and QTest runs the test slot once per row. Records go through Json::parse and
 * RecordModel into the fromPocketbase factories, while GroupReminder::fromJson takes the parsed
 * Json directly. Failures are expected as RecordFormatError, often with the exact message text.
 */
#include "common/types.h"

#include <QTest>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;
using pocketbase::Json;
using pocketbase::RecordModel;

namespace {

// Wraps a raw JSON literal in a RecordModel so fixtures stay readable as plain text; the literal
// must be valid for Json::parse.
RecordModel record(const char* json) {
    return RecordModel(Json::parse(json));
}

// Building times in Europe/Berlin makes the shift to UTC visible: July is UTC+2, so berlin(2026,
// 7, 15) is 2026-07-14T22:00Z, and January is UTC+1, so midnight becomes 23:00Z the day before.
QDateTime berlin(int year, int month, int day, int hour = 0, int minute = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone("Europe/Berlin"));
}

// A products record as the lookup query returns it, deposits expanded.
constexpr const char* kCrate = R"({
    "id": "p1", "collectionId": "c1", "collectionName": "products",
    "name": "Apfelschorle Kiste", "price_gross_cents": 899, "vat": 19, "ean": "4006381333931",
    "shortcode": "1234", "stock": 42, "special_type": "none", "internal_product_no": "100001",
    "is_active": true,
    "expand": {"product_deposits_via_product": [
        {"id": "l1", "quantity": 6, "expand": {"deposit": {
            "id": "d1", "name": "Pfand Flasche", "price_gross_cents": 15, "vat": 19, "ean": 4000000000905,
            "shortcode": "", "stock": 0, "special_type": "deposit", "internal_product_no": "900001"}}},
        {"id": "l2", "quantity": 1, "expand": {"deposit": {
            "id": "d2", "name": "Pfand Kiste", "price_gross_cents": 150, "special_type": "deposit",
            "internal_product_no": "900002"}}}
    ]}
})";

} // namespace

// QTest finds private slots by reflection and runs them in declaration order; a slot named X_data
// is called first to supply the rows for X.
class TestRecordModels final : public QObject {
    Q_OBJECT

private slots:
    void specialTypeTable_data();
    void specialTypeTable();
    void productWithDeposits();
    void productLenientFields_data();
    void productLenientFields();
    void depositQuantity_data();
    void depositQuantity();
    void linkWithoutDeposit_data();
    void linkWithoutDeposit();
    void copyWith();

    void paymentCard();
    void paymentCardRejected_data();
    void paymentCardRejected();

    void reminder_data();
    void reminder();
    void reminderRejected_data();
    void reminderRejected();
    void backendDateTime_data();
    void backendDateTime();
    void reminderUpdates();
    void newReminderBody();
};

// Rows give the input text, the expected enum value as an int and what toString writes back.
// Matching is exact: capitals or a leading blank miss, and any unknown or empty text falls back to
// normal, which writes "none", so unknown input does not round-trip.
void TestRecordModels::specialTypeTable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");

    QTest::newRow("none") << "none" << int(ProductSpecialType::normal) << "none";
    QTest::newRow("deposit") << "deposit" << int(ProductSpecialType::deposit) << "deposit";
    QTest::newRow("weight") << "priced_by_weight" << int(ProductSpecialType::pricedByWeight)
                            << "priced_by_weight";
    QTest::newRow("amount") << "priced_by_amount" << int(ProductSpecialType::pricedByAmount)
                            << "priced_by_amount";
    QTest::newRow("price-coded") << "price_coded" << int(ProductSpecialType::priceCoded) << "price_coded";
    QTest::newRow("capitals are not matched") << "DEPOSIT" << int(ProductSpecialType::normal) << "none";
    QTest::newRow("blank around") << " deposit" << int(ProductSpecialType::normal) << "none";
    QTest::newRow("unknown") << "voucher" << int(ProductSpecialType::normal) << "none";
    QTest::newRow("empty") << "" << int(ProductSpecialType::normal) << "none";
}

void TestRecordModels::specialTypeTable() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, written);

    const ProductSpecialType type = ProductSpecialType::fromString(text);
    // The column is an int because QTest columns need a type known to the meta-type system, so the
    // enum is cast here to compare like with like.
    QCOMPARE(int(type), value);
    QCOMPARE(type.toString(), written);
}

void TestRecordModels::productWithDeposits() {
    // kCrate has the EAN as a JSON string and its first deposit has it as a number, so both forms
    // pass through the same accessor.
    const Product product = Product::fromPocketbase(record(kCrate));
    QCOMPARE(product.id(), u"p1"_s);
    QCOMPARE(product.label(), u"Apfelschorle Kiste"_s);
    QCOMPARE(product.priceGrossCents(), qint64(899));
    QCOMPARE(product.vat(), 19);
    QCOMPARE(product.ean(), qint64(4006381333931)); // read from a text
    QCOMPARE(product.shortcode(), u"1234"_s);
    QCOMPARE(product.stock(), qint64(42));
    QCOMPARE(product.specialType(), ProductSpecialType::normal);
    QCOMPARE(product.internalProductCode(), u"100001"_s);

    // In the backend's order, each with its deposit product.
    QCOMPARE(product.deposits().size(), 2);
    // Links keep the backend's array order, so index 0 is the six-bottle link and index 1 the
    // crate link.
    const DepositLink& bottles = product.deposits().at(0);
    QCOMPARE(bottles.quantity, 6);
    QCOMPARE(bottles.product.id(), u"d1"_s);
    QCOMPARE(bottles.product.label(), u"Pfand Flasche"_s);
    QCOMPARE(bottles.product.priceGrossCents(), qint64(15));
    QCOMPARE(bottles.product.ean(), qint64(4000000000905));
    QCOMPARE(bottles.product.specialType(), ProductSpecialType::deposit);
    // The deposit records carry no expand of their own, so the nested products have no links and
    // the nesting stops at one level.
    QVERIFY(bottles.product.deposits().isEmpty());
    const DepositLink& crate = product.deposits().at(1);
    QCOMPARE(crate.quantity, 1);
    QCOMPARE(crate.product.internalProductCode(), u"900002"_s);
    // The crate deposit record also lacks ean, stock and shortcode; only vat is checked for the
    // zero default.
    QCOMPARE(crate.product.vat(), 0); // absent: 0
}

// Product parsing is lenient: fields that are missing, null or unreadable become 0 or empty
// instead of raising, and every row expects special type normal.
void TestRecordModels::productLenientFields_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<qint64>("ean");
    QTest::addColumn<int>("vat");
    QTest::addColumn<QString>("shortcode");
    QTest::addColumn<int>("deposits");

    QTest::newRow("only an id") << R"({"id": "x"})" << qint64(0) << qint64(0) << 0 << "" << 0;
    QTest::newRow("nulls") << R"({"id": "x", "price_gross_cents": null, "ean": null, "shortcode": null,
                               "expand": {"product_deposits_via_product": null}})"
                           << qint64(0) << qint64(0) << 0 << "" << 0;
    // Numbers sent as JSON strings are parsed, so "250" gives 250 cents and "7" gives 7 percent.
    QTest::newRow("numbers as texts") << R"({"price_gross_cents": "250", "ean": "96385074", "vat": "7"})"
                                      << qint64(250) << qint64(96385074) << 7 << "" << 0;
    // A comma decimal such as "2,50" is not read as a number and yields 0, not 250.
    QTest::newRow("unreadable texts") << R"({"price_gross_cents": "2,50", "ean": "abc", "vat": ""})"
                                      << qint64(0) << qint64(0) << 0 << "" << 0;
    // Reals truncate toward zero: 250.9 becomes 250 and -1.5 becomes -1, not -2.
    QTest::newRow("reals truncated") << R"({"price_gross_cents": 250.9, "vat": 19.0, "ean": -1.5})"
                                     << qint64(250) << qint64(-1) << 19 << "" << 0;
    // A numeric shortcode is kept as its decimal text, 1234 becoming "1234".
    QTest::newRow("shortcode as a number")
        << R"({"shortcode": 1234})" << qint64(0) << qint64(0) << 0 << "1234" << 0;
    QTest::newRow("empty link list") << R"({"expand": {"product_deposits_via_product": []}})" << qint64(0)
                                     << qint64(0) << 0 << "" << 0;
    // A single link object in place of an array still counts as one link.
    QTest::newRow("single link object") << R"({"expand": {"product_deposits_via_product":
                                             {"id": "l", "quantity": 2, "expand": {"deposit": {"id": "d"}}}}})"
                                        << qint64(0) << qint64(0) << 0 << "" << 1;
    // Only the product_deposits_via_product expansion is read; other keys under expand are
    // ignored.
    QTest::newRow("other expansions ignored")
        << R"({"expand": {"category": {"id": "c"}}})" << qint64(0) << qint64(0) << 0 << "" << 0;
}

void TestRecordModels::productLenientFields() {
    QFETCH(QString, json);
    QFETCH(qint64, price);
    QFETCH(qint64, ean);
    QFETCH(int, vat);
    QFETCH(QString, shortcode);
    QFETCH(int, deposits);

    // Json::parse takes a std::string, hence the conversion from the QString column.
    const Product product = Product::fromPocketbase(RecordModel(Json::parse(json.toStdString())));
    QCOMPARE(product.priceGrossCents(), price);
    QCOMPARE(product.ean(), ean);
    QCOMPARE(product.vat(), vat);
    QCOMPARE(product.shortcode(), shortcode);
    QCOMPARE(product.deposits().size(), deposits);
    QCOMPARE(product.specialType(), ProductSpecialType::normal);
}

// The quantity column holds raw JSON that is pasted unquoted into the link, so rows with quotes
// supply JSON strings and "null" supplies JSON null.
void TestRecordModels::depositQuantity_data() {
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<int>("expected");

    QTest::newRow("integer") << "6" << 6;
    QTest::newRow("real truncated") << "2.9" << 2;
    // Truncation is toward zero for negatives too: -2.9 gives -2.
    QTest::newRow("negative real toward zero") << "-2.9" << -2;
    QTest::newRow("text") << R"("6")" << 6;
    // Text holding a real is parsed first, then truncated: "2.5" gives 2.
    QTest::newRow("real in a text") << R"("2.5")" << 2;
    QTest::newRow("missing") << "null" << 0;
    // Out-of-range values clamp to the largest int instead of overflowing.
    QTest::newRow("huge") << "1e300" << std::numeric_limits<int>::max();
}

void TestRecordModels::depositQuantity() {
    QFETCH(QString, quantity);
    QFETCH(int, expected);

    const std::string json =
        R"({"id": "p", "expand": {"product_deposits_via_product": [{"id": "l", "quantity": )" +
        quantity.toStdString() + R"(, "expand": {"deposit": {"id": "d"}}}]}})";
    const Product product = Product::fromPocketbase(RecordModel(Json::parse(json)));
    QCOMPARE(product.deposits().size(), 1);
    QCOMPARE(product.deposits().first().quantity, expected);
}

// Every row uses link id l9 because the expected error message names the offending link's id.
void TestRecordModels::linkWithoutDeposit_data() {
    QTest::addColumn<QString>("link");

    // Here deposit is only an id reference, as the backend returns it when the relation is not
    // expanded.
    QTest::newRow("not expanded") << R"({"id": "l9", "quantity": 6, "deposit": "d1"})";
    QTest::newRow("expand without deposit") << R"({"id": "l9", "quantity": 6, "expand": {}})";
    QTest::newRow("deposit null") << R"({"id": "l9", "expand": {"deposit": null}})";
    QTest::newRow("deposit not an object") << R"({"id": "l9", "expand": {"deposit": "d1"}})";
}

void TestRecordModels::linkWithoutDeposit() {
    QFETCH(QString, link);

    const std::string json =
        R"({"id": "p", "expand": {"product_deposits_via_product": [)" + link.toStdString() + "]}}";
    // try and QFAIL are used instead of QVERIFY_THROWS_EXCEPTION because the message text is
    // compared as well as the exception type.
    try {
        (void)Product::fromPocketbase(RecordModel(Json::parse(json)));
        QFAIL("a link without its deposit was accepted");
    } catch (const RecordFormatError& error) {
        QCOMPARE(error.message(), u"product_deposits row l9 missing expanded deposit"_s);
    }
}

// copyWith(2412340012342, 1234) sets EAN and price, drops all deposit links, keeps id, label,
// internal code and stock, and leaves the source product's two links untouched.
void TestRecordModels::copyWith() {
    const Product product = Product::fromPocketbase(record(kCrate));
    const Product copy = product.copyWith(2412340012342, 1234);
    QCOMPARE(copy.ean(), qint64(2412340012342));
    QCOMPARE(copy.priceGrossCents(), qint64(1234));
    QVERIFY(copy.deposits().isEmpty());
    QCOMPARE(copy.id(), product.id());
    QCOMPARE(copy.label(), product.label());
    QCOMPARE(copy.internalProductCode(), product.internalProductCode());
    QCOMPARE(copy.stock(), product.stock());
    QCOMPARE(product.deposits().size(), 2);
}

// The group name comes from the expanded associated_group object, not from the plain id in
// associated_group.
void TestRecordModels::paymentCard() {
    const PaymentCard card = PaymentCard::fromPocketbase(record(R"({
        "id": "k1", "code": "zyn0042", "is_active": false, "associated_group": "g1",
        "expand": {"associated_group": {"id": "g1", "name": "Pfadfinder Löwenzahn"}}})"));
    QCOMPARE(card.code(), u"zyn0042"_s);
    QCOMPARE(card.isActive(), false); // read, not refused
    QCOMPARE(card.group().name, u"Pfadfinder Löwenzahn"_s);
}

// Unlike products, cards are strict: each row breaks one rule, which are a string code, a JSON
// boolean is_active, and an expanded group with a string name, and each must throw.
void TestRecordModels::paymentCardRejected_data() {
    QTest::addColumn<QString>("json");

    QTest::newRow("code missing") << R"({"is_active": true, "expand": {"associated_group": {"name": "G"}}})";
    QTest::newRow("code a number")
        << R"({"code": 42, "is_active": true, "expand": {"associated_group": {"name": "G"}}})";
    QTest::newRow("code null")
        << R"({"code": null, "is_active": true, "expand": {"associated_group": {"name": "G"}}})";
    QTest::newRow("flag missing") << R"({"code": "zyn1", "expand": {"associated_group": {"name": "G"}}})";
    QTest::newRow("flag a text")
        << R"({"code": "zyn1", "is_active": "true", "expand": {"associated_group": {"name": "G"}}})";
    QTest::newRow("flag a number")
        << R"({"code": "zyn1", "is_active": 1, "expand": {"associated_group": {"name": "G"}}})";
    QTest::newRow("group not expanded") << R"({"code": "zyn1", "is_active": true, "associated_group": "g1"})";
    QTest::newRow("group without name")
        << R"({"code": "zyn1", "is_active": true, "expand": {"associated_group": {"id": "g1"}}})";
    QTest::newRow("group name a number")
        << R"({"code": "zyn1", "is_active": true, "expand": {"associated_group": {"name": 7}}})";
}

void TestRecordModels::paymentCardRejected() {
    QFETCH(QString, json);
    // Only the exception type is checked here, not its message.
    QVERIFY_THROWS_EXCEPTION(RecordFormatError,
                             (void)PaymentCard::fromPocketbase(RecordModel(Json::parse(json.toStdString()))));
}

// Every row encodes the same start instant, 2026-07-14T22:00Z, in a different text form.
void TestRecordModels::reminder_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("remindedAt"); // invalid: never reminded
    QTest::addColumn<bool>("resolved");

    const QDateTime start = berlin(2026, 7, 15);
    QTest::newRow("route object")
        << R"({"id": "r1", "group": "g1", "shopping_group": "", "description": "Pfand",
            "remind_start": "2026-07-14T22:00:00.000Z", "reminded_at": "2026-07-16T08:30:00.000Z", "isResolved": true})"
        << start << berlin(2026, 7, 16, 10, 30) << true;
    // Either T or a blank may separate date and time; without isResolved the flag defaults to
    // false.
    QTest::newRow("blank for T, as records write it") << R"({"id": "r1", "shopping_group": "s1",
            "remind_start": "2026-07-14 22:00:00.000Z", "reminded_at": "2026-07-16 08:30:00.000Z"})"
                                                      << start << berlin(2026, 7, 16, 10, 30) << false;
    // An explicit offset works too: midnight at +02:00 is the same instant as 22:00Z.
    QTest::newRow("offset and no milliseconds") << R"({"id": "r1", "group": "g1",
            "remind_start": "2026-07-15T00:00:00+02:00"})"
                                                << start << QDateTime() << false;
    // Six fractional digits are accepted as well as three.
    QTest::newRow("microseconds")
        << R"({"id": "r1", "group": "g1", "remind_start": "2026-07-14T22:00:00.000000Z"})" << start
        << QDateTime() << false;
    // An empty string and a JSON null both leave remindedAt without a value.
    QTest::newRow("reminded_at empty")
        << R"({"id": "r1", "group": "g1", "remind_start": "2026-07-14T22:00:00Z",
            "reminded_at": ""})"
        << start << QDateTime() << false;
    QTest::newRow("reminded_at null")
        << R"({"id": "r1", "group": "g1", "remind_start": "2026-07-14T22:00:00Z",
            "reminded_at": null})"
        << start << QDateTime() << false;
    // Only the camelCase key isResolved is read here, while toJson in reminderUpdates writes
    // is_resolved.
    QTest::newRow("resolved as snake case is not read") << R"({"id": "r1", "group": "g1",
            "remind_start": "2026-07-14T22:00:00Z", "is_resolved": true})"
                                                        << start << QDateTime() << false;
}

void TestRecordModels::reminder() {
    QFETCH(QString, json);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, remindedAt);
    QFETCH(bool, resolved);

    const GroupReminder reminder = GroupReminder::fromJson(Json::parse(json.toStdString()));
    QCOMPARE(reminder.id(), u"r1"_s);
    QCOMPARE(reminder.remindStart(), start);
    // QCOMPARE on QDateTime compares instants, so the time spec is checked separately: parsed
    // values must come back as local time, not UTC or a fixed zone.
    QCOMPARE(reminder.remindStart().timeSpec(), Qt::LocalTime);
    QCOMPARE(reminder.remindedAt().has_value(), remindedAt.isValid());
    if (remindedAt.isValid()) {
        QCOMPARE(*reminder.remindedAt(), remindedAt);
        QCOMPARE(reminder.remindedAt()->timeSpec(), Qt::LocalTime);
    }
    QCOMPARE(reminder.isResolved(), resolved);
}

// Reminders must name a group or a shopping_group and a readable remind_start; the ownership check
// runs first, as the row with the date "gestern" shows.
void TestRecordModels::reminderRejected_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("message");

    const QString noOwner = u"Reminder has neither group nor shopping_group"_s;
    QTest::newRow("no owner") << R"({"id": "r", "remind_start": "2026-07-14T22:00:00Z"})" << noOwner;
    QTest::newRow("empty owners") << R"({"id": "r", "group": "", "shopping_group": "",
            "remind_start": "2026-07-14T22:00:00Z"})"
                                  << noOwner;
    QTest::newRow("null owners") << R"({"id": "r", "group": null, "shopping_group": null,
            "remind_start": "2026-07-14T22:00:00Z"})"
                                 << noOwner;
    QTest::newRow("owner checked before the date") << R"({"id": "r", "remind_start": "gestern"})" << noOwner;
    // A missing start is reported with empty quotes, the same as an empty string.
    QTest::newRow("start missing") << R"({"id": "r", "group": "g"})"
                                   << u"Ungültiges Datum in remind_start: \"\""_s;
    QTest::newRow("start not a date") << R"({"id": "r", "group": "g", "remind_start": "14.07.2026"})"
                                      << u"Ungültiges Datum in remind_start: \"14.07.2026\""_s;
    // A number is not taken as a timestamp; it is rejected and quoted as its text.
    QTest::newRow("start a number") << R"({"id": "r", "group": "g", "remind_start": 1784066400})"
                                    << u"Ungültiges Datum in remind_start: \"1784066400\""_s;
    QTest::newRow("reminded_at not a date")
        << R"({"id": "r", "group": "g", "remind_start": "2026-07-14T22:00:00Z",
            "reminded_at": "neulich"})"
        << u"Ungültiges Datum in reminded_at: \"neulich\""_s;
}

void TestRecordModels::reminderRejected() {
    QFETCH(QString, json);
    QFETCH(QString, message);

    try {
        (void)GroupReminder::fromJson(Json::parse(json.toStdString()));
        QFAIL("accepted");
    } catch (const RecordFormatError& error) {
        QCOMPARE(error.message(), message);
    }
}

// toBackendDateTime writes UTC with milliseconds and a trailing Z.
void TestRecordModels::backendDateTime_data() {
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("text");

    QTest::newRow("summer midnight") << berlin(2026, 7, 15) << "2026-07-14T22:00:00.000Z";
    QTest::newRow("winter midnight") << berlin(2026, 1, 15) << "2026-01-14T23:00:00.000Z";
    // This row assumes the test host's local zone is two hours ahead of UTC on this date:
    // 12:05:09.042 local gives 10:05:09.042Z.
    QTest::newRow("local time") << QDateTime(QDate(2026, 8, 1), QTime(12, 5, 9, 42))
                                << "2026-08-01T10:05:09.042Z";
    QTest::newRow("already UTC") << QDateTime(QDate(2026, 8, 1), QTime(0, 0), Qt::UTC)
                                 << "2026-08-01T00:00:00.000Z";
}

void TestRecordModels::backendDateTime() {
    QFETCH(QDateTime, dateTime);
    QFETCH(QString, text);
    QCOMPARE(toBackendDateTime(dateTime), text);
}

// Each update method returns a changed copy whose toJson writes all four fields; the expected
// strings also fix the key order and compact formatting of dump.
void TestRecordModels::reminderUpdates() {
    const GroupReminder fresh = GroupReminder::fromJson(Json::parse(R"({"id": "r1", "group": "g1",
        "description": "Zelt zurückgeben", "remind_start": "2026-07-14T22:00:00.000Z", "reminded_at": ""})"));
    const GroupReminder resolved = GroupReminder::fromJson(Json::parse(R"({"id": "r2", "group": "g1",
        "description": "Pfand", "remind_start": "2026-07-14T22:00:00.000Z",
        "reminded_at": "2026-07-16T08:30:00.000Z", "isResolved": true})"));
    // 09:15 in Berlin in July is 07:15Z, which remindedNow writes as reminded_at while also
    // setting is_resolved to false.
    const QDateTime now = berlin(2026, 7, 20, 9, 15);

    QCOMPARE(QString::fromStdString(fresh.remindedNow(now).toJson().dump()),
             uR"({"description":"Zelt zurückgeben","remind_start":"2026-07-14T22:00:00.000Z",)"
             uR"("is_resolved":false,"reminded_at":"2026-07-20T07:15:00.000Z"})"_s);
    // Never reminded: null, not "".
    QCOMPARE(QString::fromStdString(fresh.resolved().toJson().dump()),
             uR"({"description":"Zelt zurückgeben","remind_start":"2026-07-14T22:00:00.000Z",)"
             uR"("is_resolved":true,"reminded_at":null})"_s);
    // Editing keeps the flag and the last reminder time.
    QCOMPARE(QString::fromStdString(resolved.edited(u"Pfand abholen"_s, berlin(2026, 7, 2)).toJson().dump()),
             uR"({"description":"Pfand abholen","remind_start":"2026-07-01T22:00:00.000Z",)"
             uR"("is_resolved":true,"reminded_at":"2026-07-16T08:30:00.000Z"})"_s);
}

// A new reminder body has only description and remind_start; dump escapes the inner quotes, and
// berlin(2026, 7, 2) becomes 2026-07-01T22:00Z.
void TestRecordModels::newReminderBody() {
    QCOMPARE(
        QString::fromStdString(
            newGroupReminderJson(u"Anmeldung \"Abschlussfeier\""_s, berlin(2026, 7, 2)).dump()),
        uR"({"description":"Anmeldung \"Abschlussfeier\"","remind_start":"2026-07-01T22:00:00.000Z"})"_s);
}

// A QCoreApplication is enough for these tests; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestRecordModels)
#include "tst_record_models.moc"
