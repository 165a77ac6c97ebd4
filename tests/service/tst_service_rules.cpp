// Rules of the service desk that need no server: the top-up amount's validation and its price-coded
// barcode, the overview's readings of records, the lookup's integer rule and the address syntax.

#include "common/types.h"
#include "payments/add_balance_dialog.h"
#include "service/group_lookup_field.h"
#include "service/group_overview.h"
#include "shared/email_address.h"

#include <QTest>

using pocketbase::Json;
using pocketbase::RecordModel;

class TestServiceRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validatesTopupAmount_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // empty: valid
        QTest::addColumn<qint64>("cents");
        QTest::newRow("empty") << ""
                               << "Betrag notwendig" << qint64(0);
        QTest::newRow("blanks") << "   "
                                << "Betrag notwendig" << qint64(0);
        QTest::newRow("lone comma") << ","
                                    << "Kein valider Betrag" << qint64(0);
        QTest::newRow("zero") << "0"
                              << "Betrag muss positiv sein" << qint64(0);
        QTest::newRow("zero with decimals") << "0,00"
                                            << "Betrag muss positiv sein" << qint64(0);
        QTest::newRow("three decimals") << "1,234"
                                        << "Nur zwei Dezimalstellen erlaubt" << qint64(0);
        QTest::newRow("three decimals of zero") << "0,000"
                                                << "Nur zwei Dezimalstellen erlaubt" << qint64(0);
        QTest::newRow("comma") << "13,12"
                               << "" << qint64(1312);
        QTest::newRow("point") << "13.12"
                               << "" << qint64(1312);
        QTest::newRow("trailing comma") << "5,"
                                        << "" << qint64(500);
        QTest::newRow("leading comma") << ",5"
                                       << "" << qint64(50);
        QTest::newRow("largest") << "999,99"
                                 << "" << qint64(99999);
        QTest::newRow("over the limit is still a number") << "1000"
                                                          << "" << qint64(100000);
        QTest::newRow("rounding") << "0,29"
                                  << "" << qint64(29);
    }
    void validatesTopupAmount() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(qint64, cents);
        QCOMPARE(AddBalanceDialog::validateAmount(typed).value_or(QString()), message);
        if (message.isEmpty())
            QCOMPARE(AddBalanceDialog::amountCents(typed), cents);
    }

    void buildsTheTopupBarcode_data() {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("barcode");
        QTest::newRow("25,00 €") << qint64(2500) << "2499990025007";
        QTest::newRow("13,12 €") << qint64(1312) << "2499990013127";
        QTest::newRow("999,99 €") << qint64(99999) << "2499990999995";
        QTest::newRow("0,01 €") << qint64(1) << "2499990000011";
    }
    void buildsTheTopupBarcode() {
        QFETCH(qint64, cents);
        QFETCH(QString, barcode);
        QCOMPARE(AddBalanceDialog::topupBarcode(cents).value_or(QString()), barcode);
        // The till's own decoder reads the price back from it.
        const CodedPriceResult decoded = BarcodeInfo::handleCodedPrice(barcode);
        QVERIFY(decoded.info.has_value());
        QCOMPARE(qint64(decoded.info->priceCents), cents);
    }

    void readsInvoiceAddresses_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QStringList>("emails");
        QTest::newRow("clean list") << QByteArray("{\"emails\":[\"a@x.example\",\"b@x.example\"]}")
                                    << QStringList{"a@x.example", "b@x.example"};
        QTest::newRow("blanks, empty text and a number")
            << QByteArray("{\"emails\":[\"  a@x.example \",\"\",7]}") << QStringList{"a@x.example", "7"};
        QTest::newRow("duplicates stay") << QByteArray("{\"emails\":[\"a@x.example\",\"a@x.example\"]}")
                                         << QStringList{"a@x.example", "a@x.example"};
        QTest::newRow("not a list") << QByteArray("{\"emails\":\"a@x.example\"}") << QStringList{};
        QTest::newRow("missing") << QByteArray("{}") << QStringList{};
    }
    void readsInvoiceAddresses() {
        QFETCH(QByteArray, record);
        QFETCH(QStringList, emails);
        QCOMPARE(group_overview::parseEmails(RecordModel(*pocketbase::parseJson(record))), emails);
    }

    void labelsTransactions_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");
        QTest::newRow("start") << "initial_balance"
                               << "Startguthaben";
        QTest::newRow("terminal") << "topup_ec"
                                  << "Aufladung";
        QTest::newRow("transfer") << "topup_transfer"
                                  << "Aufladung";
        QTest::newRow("purchase") << "purchase"
                                  << "Einkauf";
        QTest::newRow("other") << "correction"
                               << "correction";
    }
    void labelsTransactions() {
        QFETCH(QString, type);
        QFETCH(QString, label);
        QCOMPARE(group_overview::transactionLabel(type), label);
    }

    void buildsMemberAndCardFilters() {
        QCOMPARE(group_overview::memberFilter({"g1"}), QStringLiteral("group = 'g1'"));
        QCOMPARE(group_overview::memberFilter({"g1", "g2"}), QStringLiteral("group = 'g1' || group = 'g2'"));
        QCOMPARE(group_overview::activeCardFilter({"g1"}),
                 QStringLiteral("(associated_group = 'g1') && is_active = true"));
    }

    void readsDepositTotals() {
        const DepositSummary summary =
            DepositSummary::fromJson(Json{{"deposit_total_cents", 300}, {"return_total_cents", -1250}});
        QCOMPARE(summary.depositPaidCents, qint64(300));
        QCOMPARE(summary.depositRefundedCents, qint64(-1250));
        QVERIFY_THROWS_EXCEPTION(RecordFormatError,
                                 DepositSummary::fromJson(Json{{"deposit_total_cents", 300}}));
        QVERIFY_THROWS_EXCEPTION(
            RecordFormatError,
            DepositSummary::fromJson(Json{{"deposit_total_cents", "300"}, {"return_total_cents", 0}}));
        QVERIFY_THROWS_EXCEPTION(
            RecordFormatError,
            DepositSummary::fromJson(Json{{"deposit_total_cents", 1.5}, {"return_total_cents", 0}}));
    }

    void titlesTheOverview() {
        GroupOverview single;
        single.group = RecordModel(Json{{"id", "g1"}, {"name", "Stamm A"}});
        QCOMPARE(single.title(), QStringLiteral("Stamm A"));
        QCOMPARE(single.emailRoute(), QStringLiteral("/api/fennaquist/groups/g1/emails"));
        GroupOverview shared = single;
        shared.shoppingGroup = RecordModel(Json{{"id", "s1"}});
        QCOMPARE(shared.title(), QStringLiteral("Einkaufsgemeinschaft "));
        shared.responsibleGroup = RecordModel(Json{{"id", "g2"}, {"name", "Stamm B"}});
        QCOMPARE(shared.title(), QStringLiteral("Einkaufsgemeinschaft Stamm B"));
        QCOMPARE(shared.emailRoute(), QStringLiteral("/api/fennaquist/shopping-groups/s1/emails"));
    }

    void tellsCustomerNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("integer");
        QTest::newRow("number") << "4711" << true;
        QTest::newRow("signed") << "-12" << true;
        QTest::newRow("plus") << "+12" << true;
        QTest::newRow("hex") << "0x1F" << true;
        QTest::newRow("largest") << "9223372036854775807" << true;
        QTest::newRow("beyond 64 bits") << "9223372036854775808" << false;
        QTest::newRow("name") << "abc" << false;
        QTest::newRow("decimal") << "12.5" << false;
        QTest::newRow("bare hex prefix") << "0x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void tellsCustomerNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, integer);
        QCOMPARE(GroupLookupField::isInteger(text), integer);
    }

    void checksAddressSyntax_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "rechnung@dpsg-bamberg.example" << true;
        QTest::newRow("plus and dots") << "a.b+c@mail.example.org" << true;
        QTest::newRow("letters beyond ASCII") << "jörg@bücher.example" << true;
        // Only ordinary mailbox addresses: quoting and literals are what let blanks, backslashes and
        // line breaks into an address that goes into SMTP commands and mail headers.
        QTest::newRow("quoted local part") << "\"a b\"@example.org" << false;
        QTest::newRow("quoted CR LF escaped") << "\"a\\\r\nRCPT TO:<x@evil.example>\"@example.org" << false;
        QTest::newRow("address literal") << "kasse@[192.0.2.1]" << false;
        QTest::newRow("header after the address") << "kasse@example.org\r\nBcc: x@evil.example" << false;
        QTest::newRow("line feed in the local part") << "ka\nsse@example.org" << false;
        QTest::newRow("tab") << "ka\tsse@example.org" << false;
        QTest::newRow("next line (C1)") << QStringLiteral("ka\u0085sse@example.org") << false;
        QTest::newRow("line separator in the domain") << QStringLiteral("kasse@exa\u2028mple.org") << false;
        QTest::newRow("angle bracket") << "kasse>@example.org" << false;
        QTest::newRow("two at signs") << "a@b@example.org" << false;
        QTest::newRow("umlaut in the domain") << "kasse@bücher-müller.example" << true;
        QTest::newRow("no at sign") << "kasse.example.org" << false;
        QTest::newRow("one label") << "kasse@localhost" << false;
        QTest::newRow("numeric last label") << "kasse@example.123" << false;
        QTest::newRow("double dot") << "a..b@example.org" << false;
        QTest::newRow("blank inside") << "a b@example.org" << false;
        QTest::newRow("blank around") << " a@example.org" << false;
        QTest::newRow("local part too long") << QString(65, QLatin1Char('a')) + "@example.org" << false;
        QTest::newRow("too long") << "a@" + QString(250, QLatin1Char('b')) + ".org" << false;
        QTest::newRow("hyphen at label end") << "a@example-.org" << false;
    }
    void checksAddressSyntax() {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(email_address::isValid(address), valid);
    }
};

QTEST_GUILESS_MAIN(TestServiceRules)
#include "tst_service_rules.moc"
