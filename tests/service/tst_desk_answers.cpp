// The service desk when answers come late: the backend is a scripted server that holds chosen answers
// until the test releases them. An overview is applied only to the group it was asked for: a late
// refresh of an earlier group, or a late lookup overtaken by a newer one, leaves the newer group shown.

#include "products/api_test_util.h"
#include "support/scripted_http_server.h"
#include "support/test_window.h"

#include "service/group_overview_view.h"
#include "service/service_screen.h"

#include <QLabel>
#include <QSet>
#include <QTest>

using fqtest::RecordedRequest;
using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;
using pocketbase::Json;
using pocketbase::RecordModel;

namespace {

const QByteArray kGroupPath = "/api/collections/groups/records/";
const QByteArray kTransactionsPath = "/api/collections/account_transactions/records";
const QByteArray kCardsPath = "/api/collections/payment_cards/records";
const QByteArray kEmptyList = R"({"page":1,"perPage":500,"totalItems":0,"totalPages":0,"items":[]})";

Json groupJson(const QString& id) {
    return Json{{"id", id.toStdString()},
                {"collectionName", "groups"},
                {"name", "Gruppe " + id.toStdString()},
                {"shopping_group", ""},
                {"emails", Json::array()}};
}

QString filterOf(const RecordedRequest& request) {
    for (const auto& [key, value] : request.queryItems()) {
        if (key == QLatin1String("filter"))
            return value;
    }
    return QString();
}

} // namespace

class TestDeskAnswers final : public QObject {
    Q_OBJECT

private:
    fqtest::ScriptedSession scripted;
    std::unique_ptr<fqtest::TestWindow> window;
    ServiceScreen* screen = nullptr;
    // Group ids whose record read, or whose history read, waits for the test.
    QSet<QString> holdGroupReads;
    QSet<QString> holdHistories;

    ScriptedResponse answer(const RecordedRequest& request) {
        if (request.path.startsWith(kGroupPath)) {
            const QString id = QString::fromLatin1(request.path.mid(kGroupPath.size()));
            if (holdGroupReads.contains(id))
                return ScriptedResponse::hold();
            return ScriptedResponse::json(200, QByteArray::fromStdString(groupJson(id).dump()));
        }
        if (request.path == kTransactionsPath) {
            for (const QString& id : holdHistories) {
                if (filterOf(request).contains(id))
                    return ScriptedResponse::hold();
            }
            return ScriptedResponse::json(200, kEmptyList);
        }
        if (request.path == kCardsPath)
            return ScriptedResponse::json(200, kEmptyList);
        if (request.path == "/api/fennaquist/deposit-transactions/")
            return ScriptedResponse::json(200, R"({"deposit_total_cents":0,"return_total_cents":0})");
        if (request.path == "/api/fennaquist/terminal-topups/open")
            return ScriptedResponse::json(200, R"({"items":[]})");
        return ScriptedResponse::json(404, R"({"code":404,"message":"Nicht gefunden.","data":{}})");
    }

    // Card reads of a group that have been answered and read by the client: the last step of a load.
    qsizetype finishedCardReads(const QString& id) const {
        qsizetype n = 0;
        for (const fqtest::RequestLog::Entry& entry : scripted.client()->requests().entries())
            n += entry.url.path() == QString::fromLatin1(kCardsPath) &&
                         entry.query(QStringLiteral("filter")).contains(id)
                     ? 1
                     : 0;
        return n;
    }

    bool shows(const QString& id) const {
        return !screen->isLoading() && screen->overview() && screen->overview()->group.id() == id &&
               screen->overviewView() &&
               screen->overviewView()->titleLabel()->text() == QStringLiteral("Gruppe ") + id;
    }

private Q_SLOTS:
    void init() {
        QVERIFY(scripted.start());
        scripted.server()->setHandler([this](const RecordedRequest& request) { return answer(request); });
        holdGroupReads.clear();
        holdHistories.clear();
        screen = new ServiceScreen(ServiceScreen::Config{});
        window = std::make_unique<fqtest::TestWindow>(screen);
        QVERIFY(window->showAndActivate());
    }

    void cleanup() {
        window.reset();
        screen = nullptr;
        scripted.stop();
    }

    // Group A's refresh answers after group B was looked up: B stays, with its actions.
    void lateRefreshOfAnEarlierGroupIsDropped() {
        const QString a = QStringLiteral("grpaaaaaaaaaaaa");
        const QString b = QStringLiteral("grpbbbbbbbbbbbb");
        screen->onGroupResolved(RecordModel(groupJson(a)));
        QTRY_VERIFY(shows(a));

        holdGroupReads.insert(a);
        screen->refreshOverview();
        QTRY_COMPARE(scripted.server()->heldRequests(), 1);
        const qsizetype read = scripted.server()->lastIndexOf(
            [&](const RecordedRequest& r) { return r.path.endsWith(a.toLatin1()); });
        holdGroupReads.clear();

        screen->onGroupResolved(RecordModel(groupJson(b)));
        QTRY_VERIFY(shows(b));

        scripted.server()->answerHeld(
            read, ScriptedResponse::json(200, QByteArray::fromStdString(groupJson(a).dump())));
        QTRY_COMPARE(finishedCardReads(a), qsizetype(2)); // the refresh has loaded all of A
        QVERIFY(shows(b));
    }

    // Two lookups: the one asked for last is shown, even when the earlier one answers after it.
    void earlierLookupAnsweringLastIsDropped() {
        const QString a = QStringLiteral("grpaaaaaaaaaaaa");
        const QString b = QStringLiteral("grpbbbbbbbbbbbb");
        holdHistories.insert(a);
        screen->onGroupResolved(RecordModel(groupJson(a)));
        QTRY_COMPARE(scripted.server()->heldRequests(), 1);
        const qsizetype history = scripted.server()->lastIndexOf(
            [&](const RecordedRequest& r) { return r.path == kTransactionsPath; });
        holdHistories.clear();

        screen->onGroupResolved(RecordModel(groupJson(b)));
        QTRY_VERIFY(shows(b));

        scripted.server()->answerHeld(history, ScriptedResponse::json(200, kEmptyList));
        QTRY_COMPARE(finishedCardReads(a), qsizetype(1));
        QVERIFY(shows(b));
    }
};

QTEST_MAIN(TestDeskAnswers)
#include "tst_desk_answers.moc"
