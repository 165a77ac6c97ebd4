// Writes repeated with the same Idempotency-Key against the running server, as a client repeats them
// after an answer it never got: a stock change, a top-up by transfer and a new payment card book once
// and the repeat gets the first answer (marked by the Idempotency-Replayed header); the key with
// another body is refused with nothing booked; two users' equal keys are two actions; and a stock
// change whose answer is lost in a crash right after the commit is booked once when repeated after
// the restart.

#include "backend_terminal/backend_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUuid>

Q_DECLARE_METATYPE(fqtest::Json)

using fqtest::Client;
using fqtest::Json;
using fqtest::run;

namespace {

const QString kWater = QStringLiteral("prd000000000006");      // Mineralwasser Sprudel
const QString kTopupGroup = QStringLiteral("grp000000000003"); // BdP Stamm Wikinger Göttingen

struct Sent {
    int status = 0; // 0: no answer
    Json body;
    QByteArray replayed; // the Idempotency-Replayed header
};

} // namespace

class TestRepeatedWrites final : public QObject {
    Q_OBJECT

private:
    fqtest::TestBackend m_server{fqtest::TestBackend::Options{true, {QStringLiteral("--test-hooks")}, {}}};
    QNetworkAccessManager m_nam;
    std::unique_ptr<Client> m_admin;
    std::unique_ptr<Client> m_service;

    // One write with the key, as raw HTTP: the client library shows no answer headers.
    Sent send(const Client& who, const QByteArray& method, const QString& path, const Json& body,
              const QByteArray& key) {
        QNetworkRequest request{QUrl(m_server.url() + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", who.store.token().toLatin1());
        request.setRawHeader("Idempotency-Key", key);
        QNetworkReply* reply =
            m_nam.sendCustomRequest(request, method, QByteArray::fromStdString(body.dump()));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Sent out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = Json::parse(reply->readAll().toStdString(), nullptr, false);
        out.replayed = reply->rawHeader("Idempotency-Replayed");
        reply->deleteLater();
        return out;
    }

    int countOf(const char* collection, const QString& filter) {
        pocketbase::ListOptions options;
        options.filter = filter;
        return int(run(m_admin->pb.collection(QString::fromLatin1(collection)).getFullList(options)).size());
    }
    int movementsOfWater() {
        return countOf("stock_movements", QStringLiteral("product = '%1'").arg(kWater));
    }
    int topupsOfGroup() {
        return countOf("account_transactions", QStringLiteral("group = '%1'").arg(kTopupGroup));
    }
    int cardsOfGroup() {
        return countOf("payment_cards", QStringLiteral("associated_group = '%1'").arg(kTopupGroup));
    }

    void login() {
        m_admin = Client::login(m_server, fqtest::kDemoAdmin);
        m_service = Client::login(m_server, fqtest::kDemoService);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        login();
    }

    void aRepeatBooksOnceAndGetsTheFirstAnswer_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Json>("body");
        QTest::addColumn<Json>("otherBody");
        QTest::addColumn<QString>("what"); // which count the write moves
        QTest::newRow("stock change") << QStringLiteral("/api/fennaquist/products/%1/stock").arg(kWater)
                                      << Json{{"delta", 12}, {"type", "receipt"}}
                                      << Json{{"delta", 13}, {"type", "receipt"}} << QStringLiteral("stock");
        QTest::newRow("top-up by transfer")
            << QStringLiteral("/api/fennaquist/account-transactions/topup/%1").arg(kTopupGroup)
            << Json{{"amountCents", 2500},
                    {"type", "topup_transfer"},
                    {"note", "Überweisung 7"},
                    {"purchaseId", nullptr}}
            << Json{{"amountCents", 2600},
                    {"type", "topup_transfer"},
                    {"note", "Überweisung 7"},
                    {"purchaseId", nullptr}}
            << QStringLiteral("topup");
        QTest::newRow("new card") << QStringLiteral("/api/fennaquist/groups/%1/cards").arg(kTopupGroup)
                                  << Json{{"code", "IDEM000001"}} << Json{{"code", "IDEM000002"}}
                                  << QStringLiteral("card");
    }
    void aRepeatBooksOnceAndGetsTheFirstAnswer() {
        QFETCH(QString, path);
        QFETCH(Json, body);
        QFETCH(Json, otherBody);
        QFETCH(QString, what);
        const auto count = [&] {
            return what == QLatin1String("stock")   ? movementsOfWater()
                   : what == QLatin1String("topup") ? topupsOfGroup()
                                                    : cardsOfGroup();
        };
        const QByteArray key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const int before = count();

        const Sent first = send(*m_service, "POST", path, body, key);
        QVERIFY2(first.status == 200, first.body.dump().c_str());
        QVERIFY(first.replayed.isEmpty());
        const Sent repeat = send(*m_service, "POST", path, body, key);
        QCOMPARE(repeat.status, 200);
        QCOMPARE(repeat.replayed, QByteArrayLiteral("true"));
        FQ_COMPARE_JSON(repeat.body, first.body);
        QCOMPARE(count(), before + 1);

        // The key with another body: refused, nothing booked.
        const Sent reused = send(*m_service, "POST", path, otherBody, key);
        QCOMPARE(reused.status, 409);
        FQ_COMPARE_JSON(reused.body["code"], Json(409));
        QVERIFY(reused.body["message"].is_string() && !reused.body["message"].get<std::string>().empty());
        QCOMPARE(count(), before + 1);

        // Another user's equal key is another action (a card code can be issued once only, so the
        // admin's card is another one).
        const Json adminBody = what == QLatin1String("card") ? Json{{"code", "IDEM000003"}} : body;
        const Sent admins = send(*m_admin, "POST", path, adminBody, key);
        QCOMPARE(admins.status, 200);
        QVERIFY(admins.replayed.isEmpty());
        QCOMPARE(count(), before + 2);
    }

    void aStockChangeWhoseAnswerWasLostBooksOnce() {
        const QString path = QStringLiteral("/api/fennaquist/products/%1/stock").arg(kWater);
        const Json body{{"delta", -3}, {"type", "loss"}, {"note", "Bruch"}};
        const QByteArray key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const int before = movementsOfWater();
        const qint64 stockBefore = run(m_admin->pb.collection(QStringLiteral("products")).getOne(kWater))
                                       .getIntValue(QStringLiteral("stock"));

        // The server ends right after the commit: the booking is made, its answer never sent.
        m_admin->post(QStringLiteral("/api/fennaquist/test/faults"), Json{{"exitBeforeAnswer", true}});
        QCOMPARE(send(*m_service, "POST", path, body, key).status, 0);
        QTRY_VERIFY(!m_server.isRunning());

        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        login();
        QCOMPARE(movementsOfWater(), before + 1);
        // The clerk repeats it: the first answer, and no second booking.
        const Sent repeat = send(*m_service, "POST", path, body, key);
        QCOMPARE(repeat.status, 200);
        QCOMPARE(repeat.replayed, QByteArrayLiteral("true"));
        FQ_COMPARE_JSON(repeat.body["stock"], Json(stockBefore - 3));
        QCOMPARE(movementsOfWater(), before + 1);
    }
};

QTEST_MAIN(TestRepeatedWrites)
#include "tst_repeated_writes.moc"
