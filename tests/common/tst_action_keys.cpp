// The idempotency keys of the user's actions: the rule of ActionKey, and the desk's, the back office's
// and the till's writes sending it as the Idempotency-Key header (wire-exact, against a scripted
// server): a retry after an answer that never came sends the key of the first try, the next action a
// new one.

#include "common/action_key.h"
#include "products/api_test_util.h"
#include "products/product_service.h"
#include "reminders/reminder_service.h"
#include "service/group_service.h"
#include "service/shopping_group_service.h"
#include "support/scripted_http_server.h"
#include "till/parked_cart_service.h"

#include <QTest>
#include <QUuid>
#include <chrono>

using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;
using pocketbase::Json;

namespace {

// The resend answers whether a mail server sends it; only the request counts here.
QCoro::Task<void> resendInvoice(QString purchaseId, QString key) {
    co_await GroupService::resendInvoice(purchaseId, key);
}

// One of the client's writes, sent with the given key. A plain function: the services' coroutines
// copy their arguments.
QCoro::Task<void> sendWrite(const QString& which, const QString& key) {
    const QString group = QStringLiteral("grp000000000003");
    if (which == QLatin1String("stock change"))
        return ProductService::adjustStock(QStringLiteral("prd000000000006"), 12, QStringLiteral("receipt"),
                                           std::nullopt, key);
    if (which == QLatin1String("product"))
        return ProductService::updateProduct(QStringLiteral("prd000000000006"), Json{{"name", "Wasser"}},
                                             key);
    if (which == QLatin1String("card"))
        return GroupService::addCard(group, QStringLiteral("C-1"), key);
    if (which == QLatin1String("card block"))
        return GroupService::deactivateCard(QStringLiteral("pcd000000000001"), key);
    if (which == QLatin1String("invoice mail"))
        return resendInvoice(QStringLiteral("pur000000000001"), key);
    if (which == QLatin1String("addresses"))
        return GroupService::saveEmails(QStringLiteral("api/fennaquist/groups/grp000000000003/emails"),
                                        QStringList{QStringLiteral("a@example.org")}, key);
    if (which == QLatin1String("shopping group"))
        return ShoppingGroupService::create(QStringList{group}, group, QStringList(), key);
    if (which == QLatin1String("reminder"))
        return ReminderService::create(ReminderOwner{group, std::nullopt}, QStringLiteral("Pfand abholen"),
                                       QDateTime(QDate(2027, 1, 4), QTime()), key);
    if (which == QLatin1String("parked cart"))
        return ParkedCartService::park(QStringLiteral("Gruppe 7"), Json::array(), 250, key);
    return ParkedCartService::remove(QStringLiteral("pkc000000000001"), key);
}

} // namespace

class TestActionKeys final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKeyBelongsToOneAction() {
        ActionKey action;
        const QString first = action.forInput(QVariantList{QStringLiteral("prd1"), 12});
        QCOMPARE(QUuid::fromString(first).version(), QUuid::Random);
        QCOMPARE(first.size(), qsizetype(36));
        // The same input again is a retry.
        QCOMPARE(action.forInput(QVariantList{QStringLiteral("prd1"), 12}), first);
        // Changed input is another action; going back to the old input is a third one.
        const QString changed = action.forInput(QVariantList{QStringLiteral("prd1"), 13});
        QVERIFY(changed != first);
        const QString back = action.forInput(QVariantList{QStringLiteral("prd1"), 12});
        QVERIFY(back != first && back != changed);
        // Once an action went through, the same input is a new action.
        action.finish();
        QVERIFY(action.forInput(QVariantList{QStringLiteral("prd1"), 12}) != back);
        // Keys of two actions never meet.
        ActionKey other;
        QVERIFY(other.forInput(QVariantList{QStringLiteral("prd1"), 12}) !=
                action.forInput(QVariantList{QStringLiteral("prd1"), 12}));
    }

    void aRetrySendsTheSameKeyAndTheNextActionANewOne_data() {
        QTest::addColumn<QString>("which");
        for (const char* which :
             {"stock change", "product", "card", "card block", "invoice mail", "addresses", "shopping group",
              "reminder", "parked cart", "parked cart removal"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    void aRetrySendsTheSameKeyAndTheNextActionANewOne() {
        QFETCH(QString, which);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        fqtest::GlobalClient client(server.baseUrl());
        // The first answer does not come in time; the second try is answered.
        client.client()->setRequestLimits(
            pocketbase::RequestLimits{std::chrono::seconds(8), std::chrono::milliseconds(300)});
        server.enqueue(ScriptedResponse::hold());
        server.setHandler([](const fqtest::RecordedRequest& request) {
            return request.method == "DELETE" ? ScriptedResponse::noContent()
                                              : ScriptedResponse::json(200, QByteArrayLiteral("{}"));
        });

        ActionKey action;
        const QVariant input = which;
        QVERIFY(fqtest::runTask(sendWrite(which, action.forInput(input))).error);
        QVERIFY(fqtest::runTask(sendWrite(which, action.forInput(input))).value);
        action.finish();
        QVERIFY(fqtest::runTask(sendWrite(which, action.forInput(input))).value);

        QCOMPARE(server.requestCount(), qsizetype(3));
        const QByteArray first = server.requests().at(0).header("Idempotency-Key");
        QVERIFY(!first.isEmpty());
        QCOMPARE(server.requests().at(1).header("Idempotency-Key"), first);
        QVERIFY(server.requests().at(2).header("Idempotency-Key") != first);
        QVERIFY(!server.requests().at(2).header("Idempotency-Key").isEmpty());
    }
};

QTEST_MAIN(TestActionKeys)
#include "tst_action_keys.moc"
