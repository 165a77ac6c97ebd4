// Rules of the till's bookings that need no server: money texts, price-coded barcodes, VAT shares,
// timestamps and when a reminder is due (in Berlin's calendar, whatever zone the machine runs in).

#include "backend/bookings/cart_pricing.h"
#include "backend/bookings/money.h"
#include "backend/devices/card_terminal.h"
#include "backend/invoices/invoice_pdf.h"
#include "backend/reminders/group_reminders.h"
#include "backend/store/schema.h"
#include "support/half_cent_lines.h"

#include <QFloat16> // QCOMPARE on JSON values asks whether they convert to qfloat16
#include <QTest>
#include <cmath>
#include <ctime>
#include <limits>

using backend::Json;

// Qt runs these private slots in declaration order, initTestCase first, so the zone set there
// holds for every test below. Each "_data" slot fills the rows that the slot of the same name
// without the suffix reads with QFETCH.
class TestShopRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // New York is five hours behind UTC in winter and four in summer, while Berlin is one or two
    // hours ahead. A rule that took the calendar day from the process's zone would therefore land
    // on another date for the evening rows in decidesWhenRemindersAreDue.
    void initTestCase() {
        // The server must not depend on the machine's zone for the shop's calendar day.
        qputenv("TZ", "America/New_York");
        ::tzset();
    }

    // Only one plain form counts as valid: an optional leading minus, at least one integer digit,
    // a point and exactly two decimals, with nothing before or after. The cents column matters
    // only for valid rows.
    void parsesExpectedTotal_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("cents");
        QTest::newRow("sale") << "12.50" << true << qint64(1250);
        QTest::newRow("refund") << "-3.50" << true << qint64(-350);
        QTest::newRow("zero") << "0.00" << true << qint64(0);
        QTest::newRow("minus zero") << "-0.00" << true << qint64(0);
        // Seven integer digits are accepted and fourteen are refused ("too many digits"), so the
        // digit limit lies between the two.
        QTest::newRow("large") << "1234567.89" << true << qint64(123456789);
        QTest::newRow("one decimal") << "12.5" << false << qint64(0);
        QTest::newRow("comma") << "12,50" << false << qint64(0);
        QTest::newRow("no decimals") << "12" << false << qint64(0);
        QTest::newRow("three decimals") << "1.000" << false << qint64(0);
        QTest::newRow("plus sign") << "+1.00" << false << qint64(0);
        QTest::newRow("blank") << " 1.00" << false << qint64(0);
        QTest::newRow("no integer part") << ".50" << false << qint64(0);
        QTest::newRow("exponent") << "1e3" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("too many digits") << "12345678901234.00" << false << qint64(0);
        QTest::newRow("trailing line break") << "0.84\n" << false << qint64(0);
        QTest::newRow("leading line break") << "\n0.84" << false << qint64(0);
    }
    // For a valid row the cents must match and survive a round trip: decimalEuros turns them back
    // into text, and parsing that text must give the same optional, e.g. "12.50" to 1250 and back
    // to 1250. Refused rows only check that nothing came back.
    void parsesExpectedTotal() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, cents);
        const std::optional<qint64> parsed = backend::money::parseDecimalEuros(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QCOMPARE(*parsed, cents);
            QCOMPARE(backend::money::parseDecimalEuros(backend::money::decimalEuros(cents)), parsed);
        }
    }

    // Expected texts use German grouping with points and a decimal comma, the minus before the
    // digits, and a non-breaking space (U+00A0) rather than an ordinary space before the euro
    // sign.
    void formatsEuros_data() {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("text");
        QTest::newRow("refund") << qint64(-350) << QStringLiteral("-3,50\u00a0€");
        QTest::newRow("thousands") << qint64(123456) << QStringLiteral("1.234,56\u00a0€");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0,00\u00a0€");
        // -5 cents must print as "-0,05": the minus has to appear even though the euro part is 0.
        QTest::newRow("cents only") << qint64(-5) << QStringLiteral("-0,05\u00a0€");
        QTest::newRow("millions") << qint64(100000000) << QStringLiteral("1.000.000,00\u00a0€");
    }
    void formatsEuros() {
        QFETCH(qint64, cents);
        QFETCH(QString, text);
        QCOMPARE(backend::money::formatEuro(cents), text);
    }

    // Each row gives an amount (pieces or weight), a unit price in cents and the expected line
    // total in cents. The product is rounded half away from zero.
    void roundsLinesLikeTheTill_data() {
        QTest::addColumn<double>("amount");
        QTest::addColumn<qint64>("price");
        QTest::addColumn<qint64>("cents");
        // 1.255 × 999 is 1253.745 cents, which rounds to 1254; in thousandths this is 1255 × 999 =
        // 1253745.
        QTest::newRow("weight") << 1.255 << qint64(999) << qint64(1254);
        QTest::newRow("half up") << 1.5 << qint64(1) << qint64(2);
        // -1.5 must become -2, not -1 as rounding half towards positive infinity would give.
        QTest::newRow("half away from zero") << -1.5 << qint64(1) << qint64(-2);
        // 2.5 must become 3, not 2 as rounding half to even would give.
        QTest::newRow("two and a half") << 2.5 << qint64(1) << qint64(3);
        QTest::newRow("typed price") << 3.5 << qint64(100) << qint64(350);
        QTest::newRow("deposit return") << -6.0 << qint64(15) << qint64(-90);
        // Further rows come from fqtest::kHalfCentLines, each with its own row name, amount, price
        // and expected cents.
        for (const fqtest::HalfCentLine& line : fqtest::kHalfCentLines)
            QTest::newRow(line.name) << line.amount << line.priceCents << line.cents;
    }
    // The amount is first made an integer count of thousandths, which lineTotalCents then
    // multiplies by the price. Comparing against an optional holding the expected cents also fails
    // when lineTotalCents returns nothing.
    void roundsLinesLikeTheTill() {
        QFETCH(double, amount);
        QFETCH(qint64, price);
        QFETCH(qint64, cents);
        const std::optional<qint64> thousandths = backend::money::thousandths(amount);
        QVERIFY(thousandths);
        QCOMPARE(backend::money::lineTotalCents(*thousandths, price), std::optional<qint64>(cents));
    }

    // Valid amounts scale by 1000, e.g. 12.34 to 12340 and -6.0 to -6000.
    void amountsCountInThousandths_data() {
        QTest::addColumn<double>("amount");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("thousandths");
        QTest::newRow("whole pieces") << 3.0 << true << qint64(3000);
        QTest::newRow("grams") << 1.255 << true << qint64(1255);
        QTest::newRow("cents") << 12.34 << true << qint64(12340);
        QTest::newRow("return") << -6.0 << true << qint64(-6000);
        // 1e-9 and 0.0005 (half a thousandth) are refused rather than rounded, while 1.255, which
        // a double cannot hold exactly, still gives 1255. The conversion thus allows for binary
        // representation error but not for a real fraction of a thousandth.
        QTest::newRow("less than a gram") << 1e-9 << false << qint64(0);
        QTest::newRow("half a gram") << 0.0005 << false << qint64(0);
        QTest::newRow("beyond any till") << 1e10 << false << qint64(0);
        QTest::newRow("not a number") << std::nan("") << false << qint64(0);
    }
    void amountsCountInThousandths() {
        QFETCH(double, amount);
        QFETCH(bool, valid);
        QFETCH(qint64, thousandths);
        const std::optional<qint64> parsed = backend::money::thousandths(amount);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, thousandths);
        // This check runs for every row: half the qint64 maximum times 3 exceeds the maximum, so
        // lineTotalCents must return nothing rather than an overflowed total.
        QVERIFY(!backend::money::lineTotalCents(std::numeric_limits<qint64>::max() / 2, 3));
    }

    void terminalDecidesBeforeTheTillGivesUp() {
        // The till waits 120 s for a decision; a checkout the terminal could still approve after that
        // would take money no till books.
        QStringList problems;
        // Empty texts must parse without any entry in problems; the result serves as the reference
        // for the default expiry.
        const backend::CardTerminalSettings defaults =
            backend::CardTerminalSettings::parse(QString(), QString(), QString(), &problems);
        QVERIFY(problems.isEmpty());
        // The default expiry must stay strictly below the till's 120 s.
        QVERIFY(defaults.expiry < std::chrono::seconds(120));
        // Only the third text is set, to a value the parser must refuse.
        const backend::CardTerminalSettings tooLong =
            backend::CardTerminalSettings::parse(QString(), QString(), QStringLiteral("150000"), &problems);
        // The refused value leaves the default in place. problems was still empty after the first
        // call, so exactly one entry now belongs to this value.
        QCOMPARE(tooLong.expiry, defaults.expiry);
        QCOMPARE(problems.size(), 1);
    }

    // The first seven digits are the product EAN, digits eight to twelve the price in cents, and
    // the last an EAN-13 check digit. For example, "2412340012342" gives 2412340 and 01234 = 1234
    // cents. The first twelve digits, weighted 1,3,1,3… from the left, sum to 58, so the check
    // digit is (10 − 8) % 10 = 2.
    void decodesPriceCodedBarcodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("productEan");
        QTest::addColumn<qint64>("priceCents");
        QTest::newRow("valid") << "2412340012342" << true << QString() << qint64(2412340) << qint64(1234);
        QTest::newRow("top-up 1,50") << "2499990001506" << true << QString() << qint64(2499990)
                                     << qint64(150);
        // Only the check digit differs from the valid row, so the German check-digit error comes
        // back with no barcode.
        QTest::newRow("wrong check digit")
            << "2412340012343" << false << "Prüfziffer stimmt nicht" << qint64(0) << qint64(0);
        // Here the seventh digit is 5; only codes with 0 there carry a price.
        QTest::newRow("seventh digit not 0")
            << "2412345012342" << false << "Kein codierter Preis" << qint64(0) << qint64(0);
        // A code starting with 4 and a twelve-digit code are not decoded at all: no barcode and,
        // unlike the two rows above, no error text.
        QTest::newRow("other prefix") << "4012340012342" << false << QString() << qint64(0) << qint64(0);
        QTest::newRow("twelve digits") << "241234001234" << false << QString() << qint64(0) << qint64(0);
    }
    void decodesPriceCodedBarcodes() {
        QFETCH(QString, code);
        QFETCH(bool, decoded);
        QFETCH(QString, error);
        QFETCH(qint64, productEan);
        QFETCH(qint64, priceCents);
        // Must stay empty both on success and on codes that are not price-coded.
        QString actualError;
        const std::optional<backend::PriceCodedBarcode> barcode =
            backend::decodePriceCodedBarcode(code, &actualError);
        QCOMPARE(barcode.has_value(), decoded);
        QCOMPARE(actualError, error);
        if (barcode) {
            QCOMPARE(barcode->productEan, productEan);
            QCOMPARE(barcode->priceCents, priceCents);
        }
    }

    // Each InvoiceLine gives a name, a quantity text, an empty text, the VAT percent and the
    // line's gross cents. vatBreakdown sums gross per rate and splits each sum into net and VAT.
    void splitsVatPerRate() {
        const std::vector<backend::InvoiceLine> lines{
            {QStringLiteral("Cola"), QStringLiteral("1"), QString(), 19, 119},
            {QStringLiteral("Brot"), QStringLiteral("1"), QString(), 7, 107},
            {QStringLiteral("Pfand"), QStringLiteral("-2"), QString(), 19, -30},
            {QStringLiteral("Bonbon"), QStringLiteral("1"), QString(), 19, 1},
            {QStringLiteral("Spende"), QStringLiteral("1"), QString(), 0, 350},
        };
        const std::vector<backend::VatAmount> vat = backend::vatBreakdown(lines);
        // Three rates occur, so there are three entries: 19 % gathers 119 − 30 + 1 = 90 gross, 7 %
        // has 107 and 0 % has 350.
        QCOMPARE(vat.size(), size_t(3));
        // Highest rate first; 90 gross at 19 % is 75.63 net, rounded to 76.
        QCOMPARE(vat[0].percent, 19);
        QCOMPARE(vat[0].grossCents, qint64(90));
        QCOMPARE(vat[0].netCents, qint64(76));
        QCOMPARE(vat[0].vatCents, qint64(14));
        QCOMPARE(vat[1].percent, 7);
        // 107 gross at 7 % is exactly 100 net, leaving 7 VAT; at 0 % the net equals the gross.
        QCOMPARE(vat[1].netCents, qint64(100));
        QCOMPARE(vat[1].vatCents, qint64(7));
        QCOMPARE(vat[2].percent, 0);
        QCOMPARE(vat[2].netCents, qint64(350));
        QCOMPARE(vat[2].vatCents, qint64(0));
        // A refund: -30 gross at 19 % is -25.21 net, rounded to -25.
        const std::vector<backend::VatAmount> refund =
            backend::vatBreakdown({{QStringLiteral("Pfand"), QStringLiteral("-2"), QString(), 19, -30}});
        // VAT is gross minus rounded net, here −30 − (−25) = −5, so a refund stays negative in all
        // three figures.
        QCOMPARE(refund[0].netCents, qint64(-25));
        QCOMPARE(refund[0].vatCents, qint64(-5));
    }

    // Every accepted form names the same instant, 22:00 UTC on 14 July, which is midnight in
    // Berlin's summer time. Forms without a time, the day-first German form and out-of-range
    // fields are refused.
    void parsesTimestamps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: refused
        const QString midnight = QStringLiteral("2026-07-14T22:00:00.000Z");
        QTest::newRow("client form") << "2026-07-14T22:00:00.000Z" << midnight;
        QTest::newRow("blank for T") << "2026-07-14 22:00:00.000Z" << midnight;
        QTest::newRow("no fraction") << "2026-07-14T22:00:00Z" << midnight;
        // 0.000123 s is below one millisecond, so the result shows .000.
        QTest::newRow("microseconds") << "2026-07-14T22:00:00.000123Z" << midnight;
        // The offset is applied: 00:00 at +02:00 becomes 22:00 UTC the day before.
        QTest::newRow("offset") << "2026-07-15T00:00:00+02:00" << midnight;
        // A text without a zone is read as UTC although the process runs in New York, where the
        // same text would be 02:00 UTC on the 15th.
        QTest::newRow("no zone is UTC") << "2026-07-14T22:00:00" << midnight;
        QTest::newRow("date only") << "2026-07-14" << QString();
        QTest::newRow("German date") << "15.07.2026 00:00" << QString();
        QTest::newRow("month 13") << "2026-13-01T00:00:00Z" << QString();
        QTest::newRow("hour 25") << "2026-07-14T25:00:00Z" << QString();
        QTest::newRow("empty") << "" << QString();
    }
    // ISODateWithMs prints "Z" only for a UTC date-time, so this also requires parseTimestamp to
    // return UTC rather than the offset it read.
    void parsesTimestamps() {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> parsed = backend::parseTimestamp(text);
        QCOMPARE(parsed.has_value(), !utc.isEmpty());
        if (parsed)
            QCOMPARE(parsed->toString(Qt::ISODateWithMs), utc);
    }

    // A reminder is due when it has a start not after now, is unresolved, and was not marked on
    // now's Berlin day or later. For most rows "now" is 11:00 in Berlin on 15 December.
    void decidesWhenRemindersAreDue_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("remindedAt");
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("due");
        const QString winter = QStringLiteral("2026-12-15T10:00:00Z");
        const QString past = QStringLiteral("2026-12-01 07:00:00.000Z");
        QTest::newRow("started, never reminded") << past << "" << false << winter << true;
        // The start bound is inclusive: starting exactly at now is due, one second later is not.
        QTest::newRow("starts exactly now") << "2026-12-15 10:00:00.000Z"
                                            << "" << false << winter << true;
        QTest::newRow("starts later") << "2026-12-15 10:00:01.000Z"
                                      << "" << false << winter << false;
        QTest::newRow("resolved") << past << "" << true << winter << false;
        QTest::newRow("reminded yesterday") << past << "2026-12-14 09:00:00.000Z" << false << winter << true;
        QTest::newRow("reminded this morning")
            << past << "2026-12-15 08:00:00.000Z" << false << winter << false;
        // 23:30 UTC on the 14th is 00:30 on the 15th in Berlin: today there, yesterday in UTC.
        QTest::newRow("after Berlin midnight")
            << past << "2026-12-14 23:30:00.000Z" << false << winter << false;
        // 22:59 UTC is 23:59 on the 14th in Berlin, yesterday there, so the reminder is due again.
        QTest::newRow("before Berlin midnight")
            << past << "2026-12-14 22:59:00.000Z" << false << winter << true;
        // Summer time: Berlin is two hours ahead.
        QTest::newRow("summer, after midnight")
            << "2026-07-01 07:00:00.000Z"
            << "2026-07-14 22:30:00.000Z" << false << "2026-07-15T08:00:00Z" << false;
        // In summer, 21:30 UTC on 14 July is 23:30 in Berlin, the day before now (10:00 there on
        // the 15th). The row above, 22:30 UTC, is already 00:30 on the 15th. In New York both
        // marks fall on 14 July, so only a Berlin-day rule tells them apart.
        QTest::newRow("summer, before midnight")
            << "2026-07-01 07:00:00.000Z"
            << "2026-07-14 21:30:00.000Z" << false << "2026-07-15T08:00:00Z" << true;
        // A mark from a till whose clock runs ahead counts as done for today.
        QTest::newRow("reminded tomorrow") << past << "2026-12-16 08:00:00.000Z" << false << winter << false;
        QTest::newRow("no start") << ""
                                  << "" << false << winter << false;
    }
    // The record is tied to the shop schema's group_reminders collection. Qt::ISODate reads the
    // "Z" in now as UTC.
    void decidesWhenRemindersAreDue() {
        QFETCH(QString, start);
        QFETCH(QString, remindedAt);
        QFETCH(bool, resolved);
        QFETCH(QString, now);
        QFETCH(bool, due);
        backend::Record reminder;
        reminder.collection = &backend::Schema::shop().get(QStringLiteral("group_reminders"));
        reminder.values["remind_start"] = start.toStdString();
        reminder.values["reminded_at"] = remindedAt.toStdString();
        reminder.values["is_resolved"] = resolved;
        QCOMPARE(backend::GroupReminders::isDue(reminder, QDateTime::fromString(now, Qt::ISODate)), due);
    }

    // toJson renames is_resolved to isResolved only. Other fields such as shopping_group keep
    // their snake_case names, and an empty reminded_at goes out as an empty string, not as null.
    void remindersGoOutWithCamelCaseFlag() {
        backend::Record reminder;
        reminder.collection = &backend::Schema::shop().get(QStringLiteral("group_reminders"));
        reminder.id = QStringLiteral("rem000000000001");
        reminder.values["group"] = "";
        reminder.values["shopping_group"] = "sgr000000000001";
        reminder.values["description"] = "Pfandkästen zurückbringen";
        reminder.values["remind_start"] = "2026-12-08 07:00:00.000Z";
        reminder.values["reminded_at"] = "";
        reminder.values["is_resolved"] = true;
        const Json json = backend::GroupReminders::toJson(reminder);
        QCOMPARE(json["isResolved"], Json(true));
        QVERIFY(!json.contains("is_resolved"));
        QCOMPARE(json["shopping_group"], Json("sgr000000000001"));
        QCOMPARE(json["reminded_at"], Json(""));
    }
};

// QTEST_MAIN supplies main(), creating the application object and running the slots. The moc
// include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestShopRules)
#include "tst_shop_rules.moc"
