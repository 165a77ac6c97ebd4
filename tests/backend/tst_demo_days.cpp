// The demo's past days against the server's own answers: the report of those days equals the closings
// and the bookings in the database, the statements add up to the balances (a group that joined a
// shopping group on the middle day included), and a closing made after the load takes exactly the
// open last day. Also: the same data books the same days, and a second start loads nothing again.

#include "pocketbase/auth_store.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "support/test_backend.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <memory>

using pocketbase::Json;

namespace {

// Demo days loaded at start. All but the last are closed, so 3 gives closings 1 and 2 and an open
// third day. kDays / 2 is the middle day's index.
constexpr int kDays = 3;
const QString kJoiningGroup = QStringLiteral("grp000000000004");
// The shopping group that kJoiningGroup joins during the demo days. groupThatJoinedMidPeriod
// checks the pair through the statements and the groups table.
const QString kJoinedShoppingGroup = QStringLiteral("sgr000000000002");

// store is declared before pb, so it exists before pb is given its address.
struct Client {
    pocketbase::AuthStore store;
    pocketbase::PocketBase pb;

    explicit Client(const QString& url)
        : pb(url, &store) {}

    // Sends the method to path with an empty JSON object as body and the given query, and blocks
    // until the answer arrives.
    Json call(const QByteArray& method, const QString& path, pocketbase::QueryParams query = {}) {
        return fqtest::waitFor(
            pb.send(path, pocketbase::SendOptions{method, Json::object(), std::move(query)}));
    }
    // Adds from and to as ISO dates. Callers pass day, day for one single day, so both ends count.
    Json get(const QString& path, const QDate& from, const QDate& to) {
        return call("GET", path,
                    {{QStringLiteral("from"), from.toString(Qt::ISODate)},
                     {QStringLiteral("to"), to.toString(Qt::ISODate)}});
    }
};

// Logs in as the demo service user and blocks until that succeeds. Every slot queries the reports
// and statements with this account.
std::unique_ptr<Client> login(const fqtest::TestBackend& server) {
    auto client = std::make_unique<Client>(server.url());
    fqtest::waitFor(client->pb.collection(QStringLiteral("users"))
                        .authWithPassword(QString::fromUtf8(fqtest::kDemoService.email),
                                          QString::fromUtf8(fqtest::kDemoService.password)));
    return client;
}

// Reads a stored timestamp in the form yyyy-MM-dd HH:mm:ss.zzzZ as UTC and returns its date in
// Berlin time. 23:30 UTC therefore counts as the next shop day.
QDate shopDate(const QString& stamp) {
    // fromString yields local time; setTimeZone then reads the same clock value as UTC rather than
    // converting it.
    QDateTime utc = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz'Z'"));
    utc.setTimeZone(QTimeZone::utc());
    return utc.toTimeZone(QTimeZone("Europe/Berlin")).date();
}

// What the database holds for one shop day, added up here from the rows themselves.
struct Booked {
    qint64 purchases = 0; // receipts of sales, top-up sales included
    qint64 gross = 0;     // sales without top-ups
    qint64 balance = 0;   // paid from balances
    // Number of purchase transactions paid from balances.
    qint64 balanceCount = 0;
    qint64 terminal = 0;      // sales paid at the terminal, top-ups included
    qint64 topupTerminal = 0; // credits
    qint64 topupTransfer = 0;
    // Aborted TSS transactions, dated by their last change.
    qint64 aborted = 0;
};

class Database {
public:
    // Opens data.db read-only under the fixed connection name demo. Only one Database may exist at
    // a time, which is why secondStartLoadsNothing scopes its first one.
    explicit Database(const QString& dataDir) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo"));
        m_db.setDatabaseName(dataDir + QStringLiteral("/data.db"));
        m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        m_db.open();
    }
    // Closes and drops its own handle before removeDatabase, so the connection is no longer in use
    // when it is removed.
    ~Database() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("demo"));
    }
    bool isOpen() const { return m_db.isOpen(); }

    // Sums each shop day from three tables in turn: purchases, account transactions and aborted
    // TSS transactions. Every day that has any such row gets an entry.
    QMap<QDate, Booked> byDay() {
        QMap<QDate, Booked> out;
        QSqlQuery q(m_db);
        // A purchase a terminal top-up credited sold the balance itself.
        q.exec(QStringLiteral("SELECT p.created, p.total_cents, p.payment_method, EXISTS (SELECT 1 FROM "
                              "account_transactions t WHERE t.purchase = p.id AND t.type = 'topup_ec') "
                              "FROM purchases p"));
        // Column 3 is true when a topup_ec transaction points at the purchase. Such a purchase
        // counts as a receipt, and at the terminal if paid via sumup, but not in gross.
        while (q.next()) {
            Booked& day = out[shopDate(q.value(0).toString())];
            const qint64 total = q.value(1).toLongLong();
            ++day.purchases;
            if (!q.value(3).toBool())
                day.gross += total;
            // sumup is the payment method of the terminal, so terminal includes terminal top-up
            // sales.
            if (q.value(2).toString() == QLatin1String("sumup"))
                day.terminal += total;
        }
        q.exec(QStringLiteral("SELECT created, type, amount_cents FROM account_transactions"));
        while (q.next()) {
            Booked& day = out[shopDate(q.value(0).toString())];
            const QString type = q.value(1).toString();
            const qint64 amount = q.value(2).toLongLong();
            // Only the types purchase, topup_ec and topup_transfer add to a field; any other type
            // still creates the day's entry but leaves its sums unchanged.
            if (type == QLatin1String("purchase")) {
                // Subtracting makes the paid sum positive when purchase amounts are booked as
                // negative debits, as the b.balance > 0 check expects. For example, -350 and -120
                // give 470.
                day.balance -= amount;
                ++day.balanceCount;
            } else if (type == QLatin1String("topup_ec")) {
                day.topupTerminal += amount;
            } else if (type == QLatin1String("topup_transfer")) {
                day.topupTransfer += amount;
            }
        }
        // Dated by updated, the moment the transaction was aborted.
        q.exec(QStringLiteral("SELECT updated FROM tss_transactions WHERE state = 'aborted'"));
        while (q.next())
            ++out[shopDate(q.value(0).toString())].aborted;
        return out;
    }

    // Returns the executed query positioned before the first row; the caller moves it with next().
    QSqlQuery query(const QString& sql) {
        QSqlQuery q(m_db);
        q.exec(sql);
        return q;
    }

    // First column of the first row as a number, or -1 when the statement fails or gives no row. A
    // SUM over no rows gives NULL, which becomes 0.
    qint64 scalar(const QString& sql) {
        QSqlQuery q(m_db);
        return q.exec(sql) && q.next() ? q.value(0).toLongLong() : -1;
    }

private:
    QSqlDatabase m_db;
};

// -1 when the key is missing or not an integer, so a missing field shows as -1 rather than as a
// plausible 0.
qint64 number(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_number_integer() ? it->get<qint64>() : -1;
}

// Empty QString when the key is missing or not a string.
QString text(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The report's figures of a day beside what the database holds for it.
void compareDay(const Json& reportDay, const Json& payments, const Json& topups, const Booked& booked) {
    QCOMPARE(number(reportDay, "gross_cents"), booked.gross);
    QCOMPARE(number(reportDay, "receipt_count"), booked.purchases + booked.aborted);
    QCOMPARE(number(reportDay, "net_cents") + number(reportDay, "vat_cents"), booked.gross);
    QMap<QString, std::pair<qint64, qint64>> byType;
    for (const Json& item : payments.at("items"))
        byType[text(item, "payment_type")] = {number(item, "amount_cents"), number(item, "count")};
    QCOMPARE(byType.value(QStringLiteral("balance")).first, booked.balance);
    QCOMPARE(byType.value(QStringLiteral("balance")).second, booked.balanceCount);
    QCOMPARE(byType.value(QStringLiteral("terminal")).first, booked.terminal);
    QCOMPARE(number(topups, "topup_terminal_cents"), booked.topupTerminal);
    QCOMPARE(number(topups, "topup_transfer_cents"), booked.topupTransfer);
}

} // namespace

class TestDemoDays : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void reportEqualsClosingsAndBookings();
    void statementsAddUpToTheBalances();
    void groupThatJoinedMidPeriod();
    void closedDaysExportForTheTaxAudit();
    void closingAfterTheLoadTakesTheOpenDay();
    void sameDataBooksTheSameDays();
    void secondStartLoadsNothing();
    void demoDaysOption_data();
    void demoDaysOption();

private:
    // Slots run in their declared order. closingAfterTheLoadTakesTheOpenDay closes the last day,
    // so the slots before it still see that day open, and secondStartLoadsNothing restarts this
    // server.
    fqtest::TestBackend m_server{
        fqtest::TestBackend::Options{.demo = true, .extraArgs = {}, .extraEnv = {}, .demoDays = kDays}};
    std::unique_ptr<Client> m_service;
    QDate m_first;
    // The demo days end yesterday in Berlin time, and m_first lies kDays - 1 days earlier. For
    // kDays 3, that is the day before yesterday's day before up to yesterday: three days in all.
    QDate m_last;
};

void TestDemoDays::initTestCase() {
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_service = login(m_server);
    m_last = QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone("Europe/Berlin")).date().addDays(-1);
    m_first = m_last.addDays(1 - kDays);
    // The start output must contain the marker printed when demo days are loaded.
    QVERIFY2(m_server.output().contains("Demo-Tage"), m_server.output().constData());
}

void TestDemoDays::reportEqualsClosingsAndBookings() {
    Database db(m_server.dataDir());
    QVERIFY(db.isOpen());
    const QMap<QDate, Booked> booked = db.byDay();
    // Nothing outside the demo days: the data file's records are dated on the first one.
    QCOMPARE(booked.firstKey(), m_first);
    QCOMPARE(booked.lastKey(), m_last);

    const Json closings = m_service->get(QStringLiteral("/api/fennaquist/closings"), m_first, m_last);
    const Json& items = closings.at("items");
    // kDays days give kDays - 1 closings, because the last day stays open.
    QCOMPARE(items.size(), size_t(kDays - 1));
    const Json days = m_service->get(QStringLiteral("/api/fennaquist/reports/days"), m_first, m_last);
    QCOMPARE(days.at("items").size(), size_t(kDays));

    for (int i = 0; i < kDays; ++i) {
        const QDate day = m_first.addDays(i);
        QVERIFY(booked.contains(day));
        const Booked& b = booked[day];
        // Plausible days: a few dozen sales, something of every kind.
        QVERIFY2(b.purchases >= 15 && b.purchases <= 45, qPrintable(QString::number(b.purchases)));
        QVERIFY(b.terminal > 0 && b.balance > 0 && b.topupTerminal > 0 && b.topupTransfer > 0);
        // Each demo day has exactly one aborted transaction.
        QCOMPARE(b.aborted, qint64(1));

        const Json& reportDay = days.at("items").at(static_cast<size_t>(i));
        QCOMPARE(text(reportDay, "date"), day.toString(Qt::ISODate));
        const bool closedDay = i < kDays - 1;
        QCOMPARE(reportDay.at("closed").get<bool>(), closedDay);
        QCOMPARE(reportDay.at("open").get<bool>(), !closedDay);
        const Json payments = m_service->get(QStringLiteral("/api/fennaquist/reports/payments"), day, day);
        const Json topups =
            m_service->get(QStringLiteral("/api/fennaquist/reports/topups-deposits"), day, day);
        compareDay(reportDay, payments, topups, b);
        // QCOMPARE inside compareDay only returns from that helper, so its failure is checked here
        // and the loop stops at the first failing day.
        if (QTest::currentTestFailed())
            return;
        if (!closedDay)
            continue;

        // Newest first: Z-Nr. 2, then 1.
        const Json& closing = items.at(static_cast<size_t>(kDays - 2 - i));
        // Item kDays - 2 - i belongs to day i. With kDays 3, i 0 gives item 1, number 1, and i 1
        // gives item 0, number 2.
        QCOMPARE(number(closing, "number"), qint64(i + 1));
        QCOMPARE(text(closing, "business_date"), day.toString(Qt::ISODate));
        // The closing was made on the shop day it closes.
        QCOMPARE(shopDate(text(closing, "closed_at")), day);
        for (const char* field : {"gross_cents", "receipt_count", "net_cents", "vat_cents"})
            QCOMPARE(number(closing, field), number(reportDay, field));
        QCOMPARE(number(closing, "aborted_count"), b.aborted);
        QCOMPARE(number(closing, "balance_cents"), b.balance);
        QCOMPARE(number(closing, "terminal_cents"), b.terminal);
        QCOMPARE(number(closing, "topup_terminal_cents"), b.topupTerminal);
        QCOMPARE(number(closing, "topup_transfer_cents"), b.topupTransfer);
        QCOMPARE(number(closing, "deposit_sold_cents"), number(topups, "deposit_sold_cents"));
        QCOMPARE(number(closing, "deposit_returned_cents"), number(topups, "deposit_returned_cents"));

        // The Z-Bon's hours: the sales spread over the day, not in one hour.
        const Json detail =
            m_service->call("GET", QStringLiteral("/api/fennaquist/closings/%1").arg(text(closing, "id")));
        int busyHours = 0;
        for (const Json& hour : detail.at("hours"))
            busyHours += number(hour, "gross_cents") > 0 ? 1 : 0;
        // At least six hours of the closed day have sales, so the demo spreads them over the day.
        QVERIFY2(busyHours >= 6, qPrintable(QString::number(busyHours)));
    }
    // Deposits went both ways over the days.
    const Json all =
        m_service->get(QStringLiteral("/api/fennaquist/reports/topups-deposits"), m_first, m_last);
    QVERIFY(number(all, "deposit_sold_cents") > 0);
    // Returned deposits are booked as a negative sum.
    QVERIFY(number(all, "deposit_returned_cents") < 0);
    // Every balance stays paid for.
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT SUM(a.amount_cents) AS s FROM "
                                      "account_transactions a JOIN groups g ON g.id = a.\"group\" GROUP BY "
                                      "CASE WHEN g.shopping_group = '' THEN g.id ELSE g.shopping_group END) "
                                      "WHERE s < 0")),
             qint64(0));
}

// Three views of one total: each list item's balance, each statement's own balance, and the list's
// total balance. All must equal the sum of every account transaction.
void TestDemoDays::statementsAddUpToTheBalances() {
    Database db(m_server.dataDir());
    QVERIFY(db.isOpen());
    const Json list = m_service->call("GET", QStringLiteral("/api/fennaquist/statements"));
    qint64 sum = 0;
    qint64 each = 0;
    for (const Json& item : list.at("items")) {
        sum += number(item, "balance_cents");
        const Json statement =
            m_service->call("GET", QStringLiteral("/api/fennaquist/statements/%1").arg(text(item, "id")));
        QCOMPARE(number(statement, "balance_cents"), number(item, "balance_cents"));
        // A statement's credits, purchases and others add up exactly to its balance.
        QCOMPARE(number(statement, "credits_cents") + number(statement, "purchases_cents") +
                     number(statement, "others_cents"),
                 number(statement, "balance_cents"));
        each += number(statement, "balance_cents");
    }
    // Sums every transaction, whatever its type, so the statements must cover bookings of every
    // type.
    const qint64 booked = db.scalar(QStringLiteral("SELECT SUM(amount_cents) FROM account_transactions"));
    QCOMPARE(sum, booked);
    QCOMPARE(each, booked);
    QCOMPARE(number(list, "balance_cents"), booked);
}

void TestDemoDays::groupThatJoinedMidPeriod() {
    Database db(m_server.dataDir());
    QVERIFY(db.isOpen());
    // The member's statement is its shopping group's.
    const Json statement =
        m_service->call("GET", QStringLiteral("/api/fennaquist/statements/%1").arg(kJoiningGroup));
    // Asking for the member group gives the shopping group's statement, and its id is the shopping
    // group's.
    QCOMPARE(text(statement, "id"), kJoinedShoppingGroup);
    QCOMPARE(text(statement, "kind"), QStringLiteral("shopping_group"));

    // When it joined: on the middle day, in the morning (the change of its record).
    QSqlQuery q =
        db.query(QStringLiteral("SELECT updated FROM groups WHERE id = '%1' AND shopping_group = '%2'")
                     .arg(kJoiningGroup, kJoinedShoppingGroup));
    QVERIFY(q.next());
    const QString joined = q.value(0).toString();
    // kDays / 2 is the middle index: 3 / 2 = 1, the second day.
    QCOMPARE(shopDate(joined), m_first.addDays(kDays / 2));

    qint64 before = 0;
    qint64 after = 0;
    qint64 memberSum = 0;
    for (const Json& booking : statement.at("purchases")) {
        if (text(booking, "group") != kJoiningGroup)
            continue;
        // created and joined share one text format, so comparing the strings orders them in time.
        memberSum += number(booking, "amount_cents");
        (text(booking, "created") < joined ? before : after) += 1;
    }
    // At least two of the member's purchases before the join and two after it.
    QVERIFY2(before >= 2 && after >= 2,
             qPrintable(QStringLiteral("%1 before, %2 after").arg(before).arg(after)));
    // Exactly the member's purchases, from both sides of the join, and the shared balance.
    QCOMPARE(memberSum, db.scalar(QStringLiteral("SELECT SUM(amount_cents) FROM account_transactions WHERE "
                                                 "type = 'purchase' AND \"group\" = '%1'")
                                      .arg(kJoiningGroup)));
    // The shared balance is the sum of the transactions of all groups in that shopping group.
    QCOMPARE(number(statement, "balance_cents"),
             db.scalar(QStringLiteral("SELECT SUM(a.amount_cents) FROM account_transactions a JOIN groups g "
                                      "ON g.id = a.\"group\" WHERE g.shopping_group = '%1'")
                           .arg(kJoinedShoppingGroup)));
    // The statement of the other shopping group's members does not list it.
    const Json other = m_service->call("GET", QStringLiteral("/api/fennaquist/statements/sgr000000000001"));
    // No booking of the joining group appears in the other shopping group's statement.
    for (const Json& booking : other.at("purchases"))
        QVERIFY(text(booking, "group") != kJoiningGroup);
}

// Runs the export tool on the data folder beside the running server. It only checks that the file
// starts with PK, the signature of a zip archive.
void TestDemoDays::closedDaysExportForTheTaxAudit() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString zip = out.filePath(QStringLiteral("export.zip"));
    QProcess tool;
    tool.start(fqtest::TestBackend::binary(),
               {QStringLiteral("export"), QStringLiteral("dsfinvk"), QStringLiteral("--from"),
                m_first.toString(Qt::ISODate), QStringLiteral("--to"), m_last.toString(Qt::ISODate), zip,
                QStringLiteral("--dir"), m_server.dataDir()});
    QVERIFY(tool.waitForFinished(60000));
    const QByteArray said = tool.readAllStandardOutput() + tool.readAllStandardError();
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, said.constData());
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.read(2) == "PK");
}

void TestDemoDays::closingAfterTheLoadTakesTheOpenDay() {
    const Json before = m_service->get(QStringLiteral("/api/fennaquist/reports/days"), m_last, m_last);
    const Json& open = before.at("items").at(0);
    // Before the closing, the last day is still open.
    QVERIFY(open.at("open").get<bool>());
    const Json previous =
        m_service->get(QStringLiteral("/api/fennaquist/closings"), m_first, m_last).at("items").at(0);

    const Json closing = fqtest::waitFor(m_service->pb.send(
        QStringLiteral("/api/fennaquist/closings"), pocketbase::SendOptions{"POST", Json::object(), {}}));
    // The new closing gets number kDays, 3 after the loaded 1 and 2. Its period starts when the
    // newest earlier closing was made.
    QCOMPARE(number(closing, "number"), qint64(kDays));
    QCOMPARE(text(closing, "business_date"), m_last.toString(Qt::ISODate));
    QCOMPARE(text(closing, "period_start"), text(previous, "closed_at"));
    for (const char* field : {"gross_cents", "receipt_count", "net_cents", "vat_cents"})
        QCOMPARE(number(closing, field), number(open, field));

    // The day is closed now and shows the same figures; no day before it changed.
    const Json after = m_service->get(QStringLiteral("/api/fennaquist/reports/days"), m_first, m_last);
    // The last day is the last item of the days report.
    const Json& closedDay = after.at("items").at(static_cast<size_t>(kDays - 1));
    QVERIFY(closedDay.at("closed").get<bool>());
    QVERIFY(!closedDay.at("open").get<bool>());
    QCOMPARE(number(closedDay, "gross_cents"), number(open, "gross_cents"));
    // The range runs to today, the day the new closing was made.
    const Json numbers =
        m_service->get(QStringLiteral("/api/fennaquist/closings"), m_first, m_last.addDays(1));
    QCOMPARE(numbers.at("items").size(), size_t(kDays));
    // Numbers run newest first, from kDays down to 1.
    for (size_t i = 0; i < numbers.at("items").size(); ++i)
        QCOMPARE(number(numbers.at("items").at(i), "number"), qint64(kDays) - qint64(i));

    // Nothing is left for the next one.
    const Json empty = fqtest::waitFor(m_service->pb.send(
        QStringLiteral("/api/fennaquist/closings"), pocketbase::SendOptions{"POST", Json::object(), {}}));
    // A second closing right away still gets the next number, with no receipts and no gross.
    QCOMPARE(number(empty, "number"), qint64(kDays + 1));
    QCOMPARE(number(empty, "receipt_count"), qint64(0));
    QCOMPARE(number(empty, "gross_cents"), qint64(0));
}

void TestDemoDays::sameDataBooksTheSameDays() {
    // A second demo server with the same options. Its product report for the same days must equal
    // this one's, so loading the same data gives the same sales.
    fqtest::TestBackend other{
        fqtest::TestBackend::Options{.demo = true, .extraArgs = {}, .extraEnv = {}, .demoDays = kDays}};
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    auto client = login(other);
    const Json mine = m_service->get(QStringLiteral("/api/fennaquist/reports/products"), m_first, m_last);
    const Json theirs = client->get(QStringLiteral("/api/fennaquist/reports/products"), m_first, m_last);
    QVERIFY(!mine.at("items").empty());
    QVERIFY2(mine == theirs, "two loads of the same data booked different sales");
}

void TestDemoDays::secondStartLoadsNothing() {
    qint64 purchases = 0;
    qint64 closings = 0;
    {
        Database before(m_server.dataDir());
        purchases = before.scalar(QStringLiteral("SELECT COUNT(*) FROM purchases"));
        closings = before.scalar(QStringLiteral("SELECT COUNT(*) FROM closings"));
    }
    QVERIFY(purchases > 0);
    m_server.stop();
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // The start output must carry the marker printed when the demo data is not loaded again.
    QVERIFY2(m_server.output().contains("Demo-Daten nicht geladen"), m_server.output().constData());
    Database after(m_server.dataDir());
    QCOMPARE(after.scalar(QStringLiteral("SELECT COUNT(*) FROM purchases")), purchases);
    QCOMPARE(after.scalar(QStringLiteral("SELECT COUNT(*) FROM closings")), closings);
    // Logs in again against the restarted server for the slots after this one.
    m_service = login(m_server);
}

void TestDemoDays::demoDaysOption_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<qint64>("closings");
    QTest::newRow("none") << QStringList{QStringLiteral("--demo"), QStringLiteral("--demo-days"),
                                         QStringLiteral("0")}
                          << true << qint64(0);
    // One demo day is the open last day, so no closing exists.
    QTest::newRow("one day, left open")
        << QStringList{QStringLiteral("--demo"), QStringLiteral("--demo-days=1")} << true << qint64(0);
    QTest::newRow("too many") << QStringList{QStringLiteral("--demo"), QStringLiteral("--demo-days"),
                                             QStringLiteral("15")}
                              << false << qint64(0);
    QTest::newRow("not a number") << QStringList{QStringLiteral("--demo"), QStringLiteral("--demo-days"),
                                                 QStringLiteral("drei")}
                                  << false << qint64(0);
    // --demo-days without --demo must refuse to start.
    QTest::newRow("without --demo") << QStringList{QStringLiteral("--demo-days"), QStringLiteral("2")}
                                    << false << qint64(0);
}

void TestDemoDays::demoDaysOption() {
    QFETCH(QStringList, args);
    QFETCH(bool, starts);
    QFETCH(qint64, closings);
    fqtest::TestBackend server{
        fqtest::TestBackend::Options{.demo = false, .extraArgs = args, .extraEnv = {}}};
    QCOMPARE(server.start(), starts);
    if (!starts) {
        // A refused start must name the option in its output.
        QVERIFY2(server.output().contains("--demo-days"), server.output().constData());
        return;
    }
    Database db(server.dataDir());
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM closings")), closings);
    // Every row that starts has the demo's three users, even with zero demo days.
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM users")), qint64(3));
}

QTEST_GUILESS_MAIN(TestDemoDays)
#include "tst_demo_days.moc"
