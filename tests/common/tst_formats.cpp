#include "common/failure_text.h"
#include "common/helpers.h"
#include "common/money.h"
#include "common/pb.h"
#include "pocketbase/client_exception.h"

#include <QTest>
#include <memory>
#include <stdexcept>

using pocketbase::Json;

class TestFormats final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatDate_data();
    void formatDate();
    void formatDateRejectsOtherText_data();
    void formatDateRejectsOtherText();
    void currency_data();
    void currency();
    void weight_data();
    void weight();
    void authRole_data();
    void authRole();
    void authRoleLoggedOut();
    void email_data();
    void email();
    void backOfficeFailures_data();
    void backOfficeFailures();
};

void TestFormats::formatDate_data() {
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("shown");
    // The tests run in Europe/Berlin.
    QTest::newRow("summer time, space") << "2024-05-03 14:22:10.123Z"
                                        << "03.05.2024 16:22";
    QTest::newRow("summer time, T") << "2024-05-03T14:22:10.123Z"
                                    << "03.05.2024 16:22";
    QTest::newRow("winter time, next day") << "2024-01-15 23:30:00.000Z"
                                           << "16.01.2024 00:30";
    QTest::newRow("no fraction") << "2024-12-24 09:05:59Z"
                                 << "24.12.2024 10:05";
    QTest::newRow("microseconds") << "2024-05-03 14:22:10.123456Z"
                                  << "03.05.2024 16:22";
    QTest::newRow("clocks go forward") << "2024-03-31 01:00:00.000Z"
                                       << "31.03.2024 03:00";
    QTest::newRow("year change") << "2023-12-31 23:00:00.000Z"
                                 << "01.01.2024 00:00";
    QTest::newRow("numeric zone") << "2024-05-03T14:22:10+02:00"
                                  << "03.05.2024 14:22";
}

void TestFormats::formatDate() {
    QFETCH(QString, timestamp);
    QFETCH(QString, shown);
    QCOMPARE(helpers::formatDate(timestamp), shown);
}

void TestFormats::formatDateRejectsOtherText_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("word") << "gestern";
    QTest::newRow("date only") << "2024-05-03";
    QTest::newRow("month 13") << "2024-13-03 10:00:00Z";
    QTest::newRow("German form") << "03.05.2024 16:22";
}

void TestFormats::formatDateRejectsOtherText() {
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, helpers::formatDate(text));
}

void TestFormats::currency_data() {
    QTest::addColumn<qint64>("cents");
    QTest::addColumn<QString>("shown");
    const QString nbsp(QChar(0x00A0));
    QTest::newRow("grouping") << qint64(123450) << "1.234,50" + nbsp + "€";
    QTest::newRow("negative") << qint64(-350) << "-3,50" + nbsp + "€";
    QTest::newRow("zero") << qint64(0) << "0,00" + nbsp + "€";
    QTest::newRow("123456 cents") << qint64(123456) << "1.234,56" + nbsp + "€";
    QTest::newRow("millions") << qint64(123456789) << "1.234.567,89" + nbsp + "€";
    QTest::newRow("one cent") << qint64(1) << "0,01" + nbsp + "€";
    QTest::newRow("minus one cent") << qint64(-1) << "-0,01" + nbsp + "€";
    QTest::newRow("10 cents") << qint64(10) << "0,10" + nbsp + "€";
    // Far beyond what a double carries to the cent: the integer formatter stays exact.
    QTest::newRow("beyond double") << qint64(9007199254740993) << "90.071.992.547.409,93" + nbsp + "€";
}

void TestFormats::currency() {
    QFETCH(qint64, cents);
    QFETCH(QString, shown);
    QCOMPARE(money::currencyText(cents), shown);
}

void TestFormats::weight_data() {
    QTest::addColumn<double>("kilograms");
    QTest::addColumn<QString>("shown");
    QTest::newRow("1.25") << 1.25 << "1,250";
    QTest::newRow("0.5") << 0.5 << "0,500";
    QTest::newRow("grouping") << 1234.5 << "1.234,500";
    QTest::newRow("zero") << 0.0 << "0,000";
    QTest::newRow("grams") << 0.005 << "0,005";
    QTest::newRow("return") << -0.75 << "-0,750";
}

void TestFormats::weight() {
    QFETCH(double, kilograms);
    QFETCH(QString, shown);
    QCOMPARE(NumberFormatters::weight(kilograms), shown);
}

void TestFormats::authRole_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("role");
    QTest::newRow("admin") << QByteArray(R"({"id":"u1","role":"admin"})") << "admin";
    QTest::newRow("service") << QByteArray(R"({"id":"u1","role":"service"})") << "service";
    QTest::newRow("any other role unchanged") << QByteArray(R"({"id":"u1","role":"Lager"})") << "Lager";
    QTest::newRow("empty role") << QByteArray(R"({"id":"u1","role":""})") << "cashier";
    QTest::newRow("no role") << QByteArray(R"({"id":"u1"})") << "cashier";
    QTest::newRow("null role") << QByteArray(R"({"id":"u1","role":null})") << "cashier";
}

void TestFormats::authRole() {
    QFETCH(QByteArray, record);
    QFETCH(QString, role);
    pocketbase::AuthStore store;
    pocketbase::PocketBase client(QStringLiteral("http://127.0.0.1:9"), &store);
    pb = &client;
    store.save(QStringLiteral("a.b.c"), pocketbase::RecordModel(Json::parse(record.toStdString())));
    QCOMPARE(helpers::authRole(), role);
    store.clear();
    QCOMPARE(helpers::authRole(), QStringLiteral("cashier"));
    pb = nullptr;
}

void TestFormats::authRoleLoggedOut() {
    QCOMPARE(helpers::authRole(), QStringLiteral("cashier")); // no client at all
}

void TestFormats::email_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("demo") << "kasse@fennaquist.example" << true;
    QTest::newRow("plus and dots") << "anna.berg+kasse@lager.example.org" << true;
    QTest::newRow("umlaut") << "jürgen@müller.de" << true;
    QTest::newRow("no at") << "kasse.fennaquist.example" << false;
    QTest::newRow("no domain") << "kasse@" << false;
    QTest::newRow("single label") << "kasse@localhost" << false;
    QTest::newRow("two ats") << "a@b@c.de" << false;
    QTest::newRow("leading space") << " kasse@laden.de" << false;
    QTest::newRow("double dot") << "anna..berg@laden.de" << false;
    QTest::newRow("hyphen edge") << "anna@-laden.de" << false;
    QTest::newRow("empty") << "" << false;
}

void TestFormats::email() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(helpers::isValidEmail(text), valid);
}

// How the back office words a failed call: German throughout, the server's own message first.
void TestFormats::backOfficeFailures_data() {
    using pocketbase::ClientException;
    QTest::addColumn<std::shared_ptr<std::exception>>("error");
    QTest::addColumn<QString>("text");
    const QUrl url(QStringLiteral("http://127.0.0.1:8090/api/fennaquist/closings"));
    QTest::newRow("no answer") << std::shared_ptr<std::exception>(
                                      std::make_shared<ClientException>(url, 0, Json::object(), true))
                               << "Der Server ist nicht erreichbar.";
    QTest::newRow("time-out") << std::shared_ptr<std::exception>(
                                     std::make_shared<ClientException>(ClientException::timeout(url)))
                              << ClientException::timeoutText();
    QTest::newRow("the server's message")
        << std::shared_ptr<std::exception>(std::make_shared<ClientException>(
               url, 409, Json{{"code", 409}, {"message", "Ein Tagesabschluss wird gerade erstellt."}}))
        << "Ein Tagesabschluss wird gerade erstellt.";
    QTest::newRow("refused without a message")
        << std::shared_ptr<std::exception>(std::make_shared<ClientException>(url, 500, Json::object()))
        << "Der Server hat die Anfrage abgelehnt.";
    QTest::newRow("unreadable answer")
        << std::shared_ptr<std::exception>(std::make_shared<std::runtime_error>("parse error"))
        << "Die Antwort des Servers konnte nicht gelesen werden.";
}

void TestFormats::backOfficeFailures() {
    QFETCH(std::shared_ptr<std::exception>, error);
    QFETCH(QString, text);
    QCOMPARE(backOfficeFailureText(*error), text);
}

QTEST_GUILESS_MAIN(TestFormats)
#include "tst_formats.moc"
