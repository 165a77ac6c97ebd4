// The back office's product and stock routes against a real backend with the demo data: who may call
// them, what they refuse (with nothing written), deposit links replaced with their product, stock and
// movement booked together, and EANs that start with zeros.
#include "backend_terminal/backend_client.h"

#include <QNetworkAccessManager>
#include <QTest>

using fqtest::Client;
using fqtest::Json;
using fqtest::refusalOf;
using fqtest::run;

namespace {

const QString kProducts = QStringLiteral("/api/fennaquist/products/");
const QString kWater = QStringLiteral("prd000000000006");        // Mineralwasser Sprudel, 1 × Pfand Flasche
const QString kCrate = QStringLiteral("prd000000000009");        // Kasten Mineralwasser, two deposits
const QString kBottle = QStringLiteral("prd000000000001");       // Pfand Flasche (deposit)
const QString kCrateDeposit = QStringLiteral("prd000000000004"); // Pfand Kasten (deposit)

Json productBody(const char* name, qint64 ean, const char* internalNo) {
    return Json{{"name", name},
                {"ean", ean},
                {"internal_product_no", internalNo},
                {"price_gross_cents", 199},
                {"vat", 7},
                {"special_type", "none"},
                {"shortcode", ""},
                {"is_active", true},
                {"deposits", Json::array()}};
}

Json link(const QString& deposit, int quantity) {
    return Json{{"deposit", deposit.toStdString()}, {"quantity", quantity}};
}

} // namespace

class TestProductRoutes final : public QObject {
    Q_OBJECT

private:
    fqtest::TestBackend m_server;
    QNetworkAccessManager m_nam;
    std::unique_ptr<Client> m_admin;
    std::unique_ptr<Client> m_service;
    std::unique_ptr<Client> m_cashier;

    int countOf(const char* collection) {
        return run(m_admin->pb.collection(QString::fromLatin1(collection)).getList(1, 1)).totalItems;
    }

    // Every table a refused request could have touched, and one product's full state.
    QString snapshot() {
        const pocketbase::RecordModel water =
            run(m_admin->pb.collection(QStringLiteral("products"))
                    .getOne(kWater, QStringLiteral("product_deposits_via_product")));
        const Json state = water.data();
        return QStringLiteral("%1/%2/%3 %4")
            .arg(countOf("products"))
            .arg(countOf("product_deposits"))
            .arg(countOf("stock_movements"))
            .arg(QString::fromStdString(state.dump()));
    }

    pocketbase::RecordModel product(const QString& id) {
        return run(m_admin->pb.collection(QStringLiteral("products"))
                       .getOne(id, QStringLiteral("product_deposits_via_product")));
    }

    // "deposit id × quantity" of a product's stored links, in their order.
    QStringList linksOf(const QString& id) {
        QStringList out;
        const Json links = product(id).data()["expand"].value("product_deposits_via_product", Json::array());
        for (const Json& l : links)
            out << QStringLiteral("%1 x %2")
                       .arg(QString::fromStdString(l["deposit"].get<std::string>()))
                       .arg(l["quantity"].get<qint64>());
        return out;
    }

    static QString forged(const QString& token) {
        // The same claims with a signature that does not match them.
        QString changed = token;
        const qsizetype last = changed.size() - 2;
        changed[last] = changed[last] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        return changed;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_admin = Client::login(m_server, fqtest::kDemoAdmin);
        m_service = Client::login(m_server, fqtest::kDemoService);
        m_cashier = Client::login(m_server, fqtest::kDemoCashier);
    }

    void everyRouteRefusesCashiersAndStrangers_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("status");
        const struct {
            const char* name;
            QByteArray method;
            QString path;
        } routes[] = {{"create", "POST", kProducts},
                      {"change", "PUT", kProducts + kWater},
                      {"stock", "POST", kProducts + kWater + QStringLiteral("/stock")}};
        for (const auto& route : routes) {
            QTest::addRow("%s by a cashier", route.name) << route.method << route.path << "cashier" << 403;
            QTest::addRow("%s without login", route.name) << route.method << route.path << "none" << 401;
            QTest::addRow("%s with a forged token", route.name)
                << route.method << route.path << "forged" << 401;
        }
    }
    void everyRouteRefusesCashiersAndStrangers() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(int, status);
        const Json body = path.endsWith(QLatin1String("/stock"))
                              ? Json{{"delta", 5}, {"type", "receipt"}}
                              : productBody("Neu im Sortiment", 4006381333931, "555555");
        QString token;
        if (who == QLatin1String("cashier"))
            token = m_cashier->store.token();
        else if (who == QLatin1String("forged"))
            token = forged(m_admin->store.token());
        const QString before = snapshot();
        const fqtest::RawReply reply = fqtest::rawRequest(m_nam, m_server.url() + path, method,
                                                          QByteArray::fromStdString(body.dump()), token);
        QCOMPARE(reply.status, status);
        FQ_COMPARE_JSON(reply.json()["code"], Json(status));
        QCOMPARE(snapshot(), before);
    }

    void malformedProductsRefusedWithNothingWritten_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("code");

        const auto with = [](const char* key, const Json& value) {
            Json body = productBody("Neu im Sortiment", 4006381333931, "555555");
            body[key] = value;
            return QByteArray::fromStdString(body.dump());
        };
        QTest::newRow("not JSON") << QByteArray("{\"name\":") << ""
                                  << "";
        QTest::newRow("no name") << with("name", "  ") << "name"
                                 << "validation_required";
        QTest::newRow("duplicate EAN") << with("ean", 4077764627336) << "ean"
                                       << "validation_not_unique";
        QTest::newRow("EAN of 7 digits") << with("ean", 4006381) << "ean"
                                         << "validation_invalid_length";
        QTest::newRow("EAN as word") << with("ean", "vier") << "ean"
                                     << "validation_invalid_type";
        QTest::newRow("internal number blank") << with("internal_product_no", "") << "internal_product_no"
                                               << "validation_required";
        QTest::newRow("internal number with zero")
            << with("internal_product_no", "012345") << "internal_product_no"
            << "no_zero";
        QTest::newRow("internal number short")
            << with("internal_product_no", "12345") << "internal_product_no"
            << "invalid_length";
        QTest::newRow("internal number letters")
            << with("internal_product_no", "12a456") << "internal_product_no"
            << "invalid_char";
        QTest::newRow("internal number taken")
            << with("internal_product_no", "100002") << "internal_product_no"
            << "validation_not_unique";
        QTest::newRow("negative price") << with("price_gross_cents", -1) << "price_gross_cents"
                                        << "validation_invalid_value";
        QTest::newRow("VAT 16") << with("vat", 16) << "vat"
                                << "validation_invalid_value";
        QTest::newRow("unknown kind") << with("special_type", "Normal") << "special_type"
                                      << "validation_invalid_value";
        QTest::newRow("shortcode of five") << with("shortcode", "12345") << "shortcode"
                                           << "validation_invalid_length";
        // The till takes the first active product it finds for a shortcode: "9015" is the bottle
        // deposit's.
        QTest::newRow("shortcode of another active product") << with("shortcode", "9015") << "shortcode"
                                                             << "validation_not_unique";
        QTest::newRow("link to a product that is no deposit")
            << with("deposits", Json::array({link(kWater, 1)})) << "deposits.0.deposit"
            << "validation_invalid_value";
        QTest::newRow("link to nothing")
            << with("deposits", Json::array({link(QStringLiteral("aaaaaaaaaaaaaaa"), 1)}))
            << "deposits.0.deposit"
            << "validation_invalid_value";
        QTest::newRow("link of quantity 0")
            << with("deposits", Json::array({link(kBottle, 0)})) << "deposits.0.quantity"
            << "validation_invalid_value";
        QTest::newRow("same deposit twice")
            << with("deposits", Json::array({link(kBottle, 1), link(kBottle, 2)})) << "deposits.1.deposit"
            << "validation_not_unique";
        QTest::newRow("links not a list") << with("deposits", "prd000000000001") << "deposits"
                                          << "validation_invalid_type";

        Json deposit = productBody("Pfand Dose", 4006381333931, "555555");
        deposit["special_type"] = "deposit";
        QTest::newRow("deposit at 7 %") << QByteArray::fromStdString(deposit.dump()) << "vat"
                                        << "validation_invalid_value";
        deposit["vat"] = 19;
        deposit["deposits"] = Json::array({link(kBottle, 1)});
        QTest::newRow("deposit carrying a deposit") << QByteArray::fromStdString(deposit.dump()) << "deposits"
                                                    << "validation_invalid_value";
        Json coded = productBody("Käse", 24123400, "555555");
        coded["special_type"] = "price_coded";
        QTest::newRow("price-coded EAN of 8 digits") << QByteArray::fromStdString(coded.dump()) << "ean"
                                                     << "validation_invalid_length";
        Json typed = productBody("Spende", 4006381333931, "555555");
        typed["special_type"] = "priced_by_amount";
        QTest::newRow("typed price not 1,00 €")
            << QByteArray::fromStdString(typed.dump()) << "price_gross_cents"
            << "validation_invalid_value";
    }
    void malformedProductsRefusedWithNothingWritten() {
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        QFETCH(QString, code);
        const QString before = snapshot();
        for (const QString& path : {kProducts, kProducts + kWater}) {
            const fqtest::RawReply reply =
                fqtest::rawRequest(m_nam, m_server.url() + path, path == kProducts ? "POST" : "PUT", body,
                                   m_service->store.token());
            QCOMPARE(reply.status, 400);
            const Json answer = reply.json();
            QVERIFY(answer["message"].is_string() && !answer["message"].get<std::string>().empty());
            if (!field.isEmpty()) {
                const Json problem = answer["data"].value(field.toStdString(), Json());
                QVERIFY2(problem.is_object(), answer.dump().c_str());
                QCOMPARE(QString::fromStdString(problem["code"].get<std::string>()), code);
            }
        }
        QCOMPARE(snapshot(), before);
    }

    // The editor compares the blank message word for word; the top message is German.
    void blankInternalNumberAnswer() {
        Json body = productBody("Neu im Sortiment", 4006381333931, "");
        const fqtest::Refusal refusal = refusalOf([&] { m_admin->post(kProducts, body); });
        QCOMPARE(refusal.status, 400);
        QCOMPARE(refusal.message, QStringLiteral("Produktnummer intern muss vergeben sein"));
        FQ_COMPARE_JSON(refusal.data["internal_product_no"]["message"], Json("Cannot be blank"));
    }

    void depositLinksReplacedWithTheirProduct() {
        Json body = productBody("Kasten Limo 12 x 0,33 l", 4006381333948, "555001");
        body["deposits"] = Json::array({link(kBottle, 12), link(kCrateDeposit, 1)});
        const Json created = m_service->post(kProducts, body);
        const QString id = QString::fromStdString(created["id"].get<std::string>());
        QCOMPARE(QString::fromStdString(created["name"].get<std::string>()),
                 QStringLiteral("Kasten Limo 12 x 0,33 l"));
        QCOMPARE(linksOf(id), (QStringList{kBottle + " x 12", kCrateDeposit + " x 1"}));

        body["price_gross_cents"] = 899;
        body["deposits"] = Json::array({link(kCrateDeposit, 2)});
        m_service->call("PUT", kProducts + id, body);
        QCOMPARE(linksOf(id), QStringList{kCrateDeposit + " x 2"});
        QCOMPARE(product(id).getIntValue(QStringLiteral("price_gross_cents")), 899);

        // A refused change keeps the stored links and fields.
        body["price_gross_cents"] = 1;
        body["deposits"] = Json::array({link(kBottle, 1), link(id, 1)});
        const fqtest::Refusal self = refusalOf([&] { m_service->call("PUT", kProducts + id, body); });
        QCOMPARE(self.status, 400);
        QVERIFY(self.data.contains("deposits.1.deposit"));
        QCOMPARE(linksOf(id), QStringList{kCrateDeposit + " x 2"});
        QCOMPARE(product(id).getIntValue(QStringLiteral("price_gross_cents")), 899);

        // Switched to another kind, it is sent without links and loses them.
        body["price_gross_cents"] = 899;
        body["special_type"] = "priced_by_weight";
        body["deposits"] = Json::array();
        m_service->call("PUT", kProducts + id, body);
        QCOMPARE(linksOf(id), QStringList{});
    }

    // A deposit product that others carry stays an active deposit: the refusal names the products that
    // carry it, and nothing changes. Once no product carries it, it may change.
    void linkedDepositKeepsItsKind_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("field");
        QTest::newRow("to a normal product") << "special_type"
                                             << "special_type";
        QTest::newRow("deactivated") << "is_active"
                                     << "is_active";
    }
    void linkedDepositKeepsItsKind() {
        QFETCH(QString, key);
        QFETCH(QString, field);
        static int round = 0;
        ++round;
        Json deposit = productBody("Pfand Glas", 4006381333900 + round,
                                   QString::number(556000 + round).toUtf8().constData());
        deposit["special_type"] = "deposit";
        deposit["vat"] = 19;
        deposit["price_gross_cents"] = 50;
        const QString depositId =
            QString::fromStdString(m_service->post(kProducts, deposit)["id"].get<std::string>());
        Json jam = productBody("Marmelade im Glas", 4006381333950 + round,
                               QString::number(557000 + round).toUtf8().constData());
        jam["deposits"] = Json::array({link(depositId, 1)});
        const QString jamId =
            QString::fromStdString(m_service->post(kProducts, jam)["id"].get<std::string>());

        Json changed = deposit;
        if (key == QLatin1String("special_type"))
            changed["special_type"] = "none";
        else
            changed["is_active"] = false;
        const QString before = snapshot();
        const fqtest::Refusal refused =
            refusalOf([&] { m_service->call("PUT", kProducts + depositId, changed); });
        QCOMPARE(refused.status, 400);
        QVERIFY2(refused.data.contains(field.toStdString()), refused.data.dump().c_str());
        QCOMPARE(QString::fromStdString(refused.data[field.toStdString()]["code"].get<std::string>()),
                 QStringLiteral("validation_deposit_in_use"));
        QVERIFY2(refused.message.contains(QStringLiteral("„Marmelade im Glas“")),
                 qPrintable(refused.message));
        QCOMPARE(snapshot(), before);
        QCOMPARE(product(depositId).getStringValue(QStringLiteral("special_type")),
                 QStringLiteral("deposit"));
        QCOMPARE(product(depositId).getBoolValue(QStringLiteral("is_active")), true);
        QCOMPARE(linksOf(jamId), QStringList{depositId + " x 1"});

        jam["deposits"] = Json::array();
        m_service->call("PUT", kProducts + jamId, jam);
        m_service->call("PUT", kProducts + depositId, changed);
        if (key == QLatin1String("special_type"))
            QCOMPARE(product(depositId).getStringValue(QStringLiteral("special_type")),
                     QStringLiteral("none"));
        else
            QCOMPARE(product(depositId).getBoolValue(QStringLiteral("is_active")), false);
    }

    // An inactive product may keep the shortcode of an active one (the till offers only active ones),
    // and a product keeps its own.
    void shortcodeIsFreeOfInactiveProducts() {
        Json old = productBody("Alte Limo", 4006381333970, "558001");
        old["shortcode"] = "4711";
        old["is_active"] = false;
        const QString oldId =
            QString::fromStdString(m_service->post(kProducts, old)["id"].get<std::string>());
        Json current = productBody("Neue Limo", 4006381333987, "558002");
        current["shortcode"] = "4711";
        const QString id =
            QString::fromStdString(m_service->post(kProducts, current)["id"].get<std::string>());
        current["price_gross_cents"] = 249;
        m_service->call("PUT", kProducts + id, current);
        QCOMPARE(product(id).getIntValue(QStringLiteral("price_gross_cents")), 249);
        old["is_active"] = true;
        const fqtest::Refusal refused = refusalOf([&] { m_service->call("PUT", kProducts + oldId, old); });
        QCOMPARE(refused.status, 400);
        QVERIFY2(refused.message.contains(QStringLiteral("„Neue Limo“")), qPrintable(refused.message));
    }

    void changeKeepsItsOwnEanAndNumber() {
        // The crate's own EAN and internal number are no duplicates of itself.
        Json body = productBody("Kasten Mineralwasser Sprudel 12 x 0,7 l", 4207032202099, "100004");
        body["deposits"] = Json::array({link(kBottle, 12), link(kCrateDeposit, 1)});
        body["price_gross_cents"] = 699;
        const Json changed = m_admin->call("PUT", kProducts + kCrate, body);
        FQ_COMPARE_JSON(changed["price_gross_cents"], Json(699));

        const fqtest::Refusal missing =
            refusalOf([&] { m_admin->call("PUT", kProducts + QStringLiteral("zzzzzzzzzzzzzzz"), body); });
        QCOMPARE(missing.status, 404);
    }

    // An EAN-13 with leading zeros is stored as its number and found again by the scanned digits.
    void leadingZeroEanFoundByItsDigits() {
        const Json created =
            m_service->post(kProducts, productBody("Erdnussbutter 340 g", 12345678905LL, "555002"));
        FQ_COMPARE_JSON(created["ean"], Json(12345678905LL));
        const pocketbase::RecordModel found = run(
            m_cashier->pb.collection(QStringLiteral("products"))
                .getFirstListItem(QStringLiteral("ean = '0012345678905' && is_active = true"), std::nullopt));
        QCOMPARE(found.getStringValue(QStringLiteral("name")), QStringLiteral("Erdnussbutter 340 g"));

        // The same EAN sent as its digits is the same EAN.
        Json again = productBody("Erdnussbutter groß", 0, "555003");
        again["ean"] = "0012345678905";
        const fqtest::Refusal duplicate = refusalOf([&] { m_service->post(kProducts, again); });
        QCOMPARE(duplicate.status, 400);
        FQ_COMPARE_JSON(duplicate.data["ean"]["code"], Json("validation_not_unique"));
    }

    void stockChangeBooksMovementAndStock() {
        const qint64 before = product(kWater).getIntValue(QStringLiteral("stock"));
        const int movements = countOf("stock_movements");
        const Json first =
            m_service->post(kProducts + kWater + "/stock", Json{{"delta", 10}, {"type", "receipt"}});
        FQ_COMPARE_JSON(first["stock"], Json(before + 10));
        const Json second = m_service->post(kProducts + kWater + "/stock",
                                            Json{{"delta", -3}, {"type", "loss"}, {"note", "  abgelaufen "}});
        FQ_COMPARE_JSON(second["stock"], Json(before + 7));
        QCOMPARE(product(kWater).getIntValue(QStringLiteral("stock")), before + 7);
        QCOMPARE(countOf("stock_movements"), movements + 2);

        pocketbase::ListOptions newest;
        newest.filter = QStringLiteral("product = '%1'").arg(kWater);
        newest.sort = QStringLiteral("-created");
        const pocketbase::ResultList list =
            run(m_admin->pb.collection(QStringLiteral("stock_movements")).getList(1, 2, newest));
        QCOMPARE(list.items[0].getIntValue(QStringLiteral("quantity")), -3);
        QCOMPARE(list.items[0].getStringValue(QStringLiteral("type")), QStringLiteral("loss"));
        QCOMPARE(list.items[0].getStringValue(QStringLiteral("note")), QStringLiteral("abgelaufen"));
        QCOMPARE(list.items[1].getIntValue(QStringLiteral("quantity")), 10);
        QCOMPARE(list.items[1].getStringValue(QStringLiteral("type")), QStringLiteral("receipt"));
    }

    void stockRefusals_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("field");
        QTest::newRow("delta 0") << kWater << QByteArray(R"({"delta":0,"type":"adjustment"})") << 400
                                 << "delta";
        QTest::newRow("fractional") << kWater << QByteArray(R"({"delta":1.5,"type":"receipt"})") << 400
                                    << "delta";
        QTest::newRow("as text") << kWater << QByteArray(R"({"delta":"5","type":"receipt"})") << 400
                                 << "delta";
        QTest::newRow("absurd") << kWater << QByteArray(R"({"delta":4006381333931,"type":"receipt"})") << 400
                                << "delta";
        QTest::newRow("absurd down") << kWater << QByteArray(R"({"delta":-100001,"type":"loss"})") << 400
                                     << "delta";
        QTest::newRow("no type") << kWater << QByteArray(R"({"delta":5})") << 400 << "type";
        QTest::newRow("a sale") << kWater << QByteArray(R"({"delta":-1,"type":"sale"})") << 400 << "type";
        QTest::newRow("note a number")
            << kWater << QByteArray(R"({"delta":1,"type":"receipt","note":5})") << 400 << "note";
        QTest::newRow("not JSON") << kWater << QByteArray("delta=5") << 400 << "";
        QTest::newRow("unknown product") << QStringLiteral("zzzzzzzzzzzzzzz")
                                         << QByteArray(R"({"delta":5,"type":"receipt"})") << 404 << "";
    }
    void stockRefusals() {
        QFETCH(QString, product);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, field);
        const QString before = snapshot();
        const fqtest::RawReply reply = fqtest::rawRequest(
            m_nam, m_server.url() + kProducts + product + "/stock", "POST", body, m_admin->store.token());
        QCOMPARE(reply.status, status);
        if (!field.isEmpty())
            QVERIFY2(reply.json()["data"].contains(field.toStdString()), reply.body.constData());
        QCOMPARE(snapshot(), before);
    }
};

QTEST_GUILESS_MAIN(TestProductRoutes)
#include "tst_product_routes.moc"
