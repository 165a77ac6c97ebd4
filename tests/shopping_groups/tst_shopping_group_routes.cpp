// The shopping-group routes and the reminder routes' permissions of the running fennaquist-backend,
// called through the client library: refusals leave every record as it was, forming or extending a
// shopping group books nothing, and a cashier may only tick a reminder off.

#include "shopping_groups/route_client.h"

#include <QDateTime>
#include <QTest>

using fqtest::Reply;
using fqtest::RouteClient;
using pocketbase::Json;
using pocketbase::RecordModel;

namespace {

// Shared by the forming tests and by the cashier table, so every POST that forms a shopping group
// goes to the same route.
const QString kCreate = QStringLiteral("/api/fennaquist/shopping-groups/create");

// Puts the id into the path as it is, so "sgr000000000002" gives
// "/api/fennaquist/shopping-groups/sgr000000000002/members"; an unknown id still gives a
// well-formed path, which is how the 404 row reaches the server.
QString membersPath(const QString& shoppingGroupId) {
    return QStringLiteral("/api/fennaquist/shopping-groups/") + shoppingGroupId + QStringLiteral("/members");
}

// Keeps the order of the list, and an empty list gives an empty JSON array. This lets expected
// values be compared directly with the arrays the server stores and returns.
Json texts(const QStringList& list) {
    Json out = Json::array();
    for (const QString& text : list)
        out.push_back(text.toStdString());
    return out;
}

} // namespace

// All slots share one running backend and its records, and QtTest runs them in the order they are
// declared. A later test therefore sees what an earlier one changed. For example, grp000000000002
// and grp000000000003 are free when createRefusals runs but belong to a shopping group after
// createFormsAShoppingGroup.
class TestShoppingGroupRoutes final : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and kept for the whole run; no slot resets it.
    fqtest::TestBackend m_server;
    // The service-desk client; it does most writes and all the reads used to check results.
    std::unique_ptr<RouteClient> m_service;
    // The admin client; it acts as a second desk, and it shows that a refusal for a taken group
    // holds for admins too.
    std::unique_ptr<RouteClient> m_admin;
    // The cashier client; only PUTs on reminders that change nothing but the mark are expected to
    // pass with it.
    std::unique_ptr<RouteClient> m_cashier;

    // Everything a shopping-group route may touch: every group's shopping group, every shopping group,
    // and every account booking.
    Json snapshot() {
        // The whole data of every record is kept, so comparing two snapshots also catches a change
        // to a single field, not just added or removed records. Reminders are not part of it; the
        // cashier test compares them separately.
        Json out = Json::object();
        for (const QString& collection : {QStringLiteral("groups"), QStringLiteral("shopping_groups"),
                                          QStringLiteral("account_transactions")}) {
            Json records = Json::array();
            // An empty filter lists the whole collection.
            for (const RecordModel& record : m_service->list(collection, QString()))
                records.push_back(record.data());
            out[collection.toStdString()] = std::move(records);
        }
        return out;
    }

    // Adds up amount_cents over every booking of the group; a group with no bookings gives 0.
    // qint64 is used so that large sums do not overflow an int.
    qint64 balanceOf(const QString& groupId) {
        qint64 sum = 0;
        for (const RecordModel& t : m_service->list(QStringLiteral("account_transactions"),
                                                    QStringLiteral("group = '%1'").arg(groupId)))
            sum += t.getIntValue(QStringLiteral("amount_cents"));
        return sum;
    }

private Q_SLOTS:
    void initTestCase() {
        // The server must be up before any client can log in; the error string becomes the failure
        // text.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_service = fqtest::loggedIn(m_server, fqtest::kDemoService);
        m_admin = fqtest::loggedIn(m_server, fqtest::kDemoAdmin);
        m_cashier = fqtest::loggedIn(m_server, fqtest::kDemoCashier);
        // If any login fails, the test case stops here instead of failing later at a null client.
        QVERIFY(m_service && m_admin && m_cashier);
    }

    // Each row has a raw JSON body, the key the reply's data object must name, and the exact
    // message. An index in a list is written with a dot, so "groupIds.1" points at the second id.
    void createRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        // One id is refused even though it is valid and is also the responsible group.
        QTest::newRow("one group")
            << QByteArray(R"({"groupIds":["grp000000000002"],"responsibleId":"grp000000000002","emails":[]})")
            << "groupIds"
            << "Eine Einkaufsgemeinschaft braucht mindestens zwei Gruppen.";
        // The first id is free and the second is taken in the demo data. The message names the
        // taken group by its display name, not by its id.
        QTest::newRow("group already in a shopping group")
            << QByteArray(
                   R"({"groupIds":["grp000000000002","grp000000000026"],"responsibleId":"grp000000000002",)"
                   R"("emails":[]})")
            << "groupIds.1"
            << "Die Gruppe „DPSG Stamm Don Bosco Regensburg“ ist bereits in einer Einkaufsgemeinschaft.";
        // grp000000000004 is not among the ids sent, so the responsible check fails on its own.
        QTest::newRow("responsible not a member")
            << QByteArray(
                   R"({"groupIds":["grp000000000002","grp000000000003"],"responsibleId":"grp000000000004",)"
                   R"("emails":[]})")
            << "responsibleId"
            << "Die verantwortliche Gruppe muss zur Einkaufsgemeinschaft gehören.";
        // The first address is valid; only the second is blamed, and nothing is saved for the
        // valid one.
        QTest::newRow("bad address")
            << QByteArray(
                   R"({"groupIds":["grp000000000002","grp000000000003"],"responsibleId":"grp000000000002",)"
                   R"("emails":["rechnung@vcp-greifen.example","kasse at bdp"]})")
            << "emails.1"
            << "Ungültige E-Mail-Adresse: „kasse at bdp“.";
        // An unknown id is reported by its id, because there is no name to show.
        QTest::newRow("unknown group")
            << QByteArray(
                   R"({"groupIds":["grp000000000002","grp999999999999"],"responsibleId":"grp000000000002",)"
                   R"("emails":[]})")
            << "groupIds.1"
            << "Die Gruppe grp999999999999 wurde nicht gefunden.";
        // The same id twice is blamed at its second position.
        QTest::newRow("group twice")
            << QByteArray(
                   R"({"groupIds":["grp000000000002","grp000000000002"],"responsibleId":"grp000000000002",)"
                   R"("emails":[]})")
            << "groupIds.1"
            << "Die Gruppe grp000000000002 ist doppelt angegeben.";
        // A single string where a list is expected is refused by type, not read as a list of one.
        QTest::newRow("ids not a list")
            << QByteArray(R"({"groupIds":"grp000000000002","responsibleId":"grp000000000002","emails":[]})")
            << "groupIds"
            << "Die Gruppen müssen als Liste von Ids angegeben werden.";
        // A missing "emails" key is refused, not taken as an empty list; the other rows always
        // send [].
        QTest::newRow("no addresses key")
            << QByteArray(
                   R"({"groupIds":["grp000000000002","grp000000000003"],"responsibleId":"grp000000000002"})")
            << "emails"
            << "Die E-Mail-Adressen müssen als Liste von Texten angegeben werden.";
    }
    // Each refusal must give status 400, the row's message, a data entry for the row's field, and
    // an unchanged snapshot.
    void createRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        QFETCH(QString, message);
        // Taken before the request, so anything the refused call wrote would show up in the
        // comparison.
        const Json before = snapshot();
        const Reply reply = m_service->send("POST", kCreate, Json::parse(body.toStdString()));
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.message(), message);
        // On failure the whole reply is printed, so the data keys the server actually used can be
        // seen.
        QVERIFY2(reply.body["data"].contains(field.toStdString()), reply.body.dump().c_str());
        QCOMPARE(snapshot(), before);
    }

    // Two groups form a shopping group: both point to it, it has the responsible group and exactly the
    // addresses sent, and no account booking changes.
    void createFormsAShoppingGroup() {
        // Balances are read before forming, so that any booking made by forming would show as a
        // changed sum.
        const qint64 balance2 = balanceOf(QStringLiteral("grp000000000002"));
        const qint64 balance3 = balanceOf(QStringLiteral("grp000000000003"));
        // Only the bookings are compared, because groups and shopping groups change by design
        // here.
        const Json transactionsBefore = snapshot()["account_transactions"];
        // The responsible group is the second id sent, which shows it need not be listed first.
        const Reply reply = m_service->send(
            "POST", kCreate,
            Json{{"groupIds", texts({"grp000000000002", "grp000000000003"})},
                 {"responsibleId", "grp000000000003"},
                 {"emails", texts({"kasse@bdp-wikinger.example", "rechnung@vcp-greifen.example"})}});
        QCOMPARE(reply.status, 200);
        // The new record's id is taken from the reply body and is used to look the record up.
        const QString id = QString::fromStdString(reply.body["id"].get<std::string>());
        const RecordModel shoppingGroup = m_service->record(QStringLiteral("shopping_groups"), id);
        QCOMPARE(shoppingGroup.getStringValue(QStringLiteral("responsible_group")),
                 QStringLiteral("grp000000000003"));
        QCOMPARE(shoppingGroup.data()["emails"],
                 texts({"kasse@bdp-wikinger.example", "rechnung@vcp-greifen.example"}));
        // Each of the two groups must now carry the new shopping group's id.
        for (const char* group : {"grp000000000002", "grp000000000003"}) {
            QCOMPARE(m_service->record(QStringLiteral("groups"), QString::fromLatin1(group))
                         .getStringValue(QStringLiteral("shopping_group")),
                     id);
        }
        // This covers bookings of any group, not just the two sums checked after it.
        QCOMPARE(snapshot()["account_transactions"], transactionsBefore);
        QCOMPARE(balanceOf(QStringLiteral("grp000000000002")), balance2);
        QCOMPARE(balanceOf(QStringLiteral("grp000000000003")), balance3);

        // Neither group can join a second one.
        const Reply again = m_admin->send("POST", kCreate,
                                          Json{{"groupIds", texts({"grp000000000005", "grp000000000002"})},
                                               {"responsibleId", "grp000000000005"},
                                               {"emails", Json::array()}});
        // grp000000000002 is already taken by the shopping group formed above, so it is refused at
        // its position even though grp000000000005 is free.
        QCOMPARE(again.status, 400);
        QCOMPARE(again.message(), QStringLiteral("Die Gruppe „VCP Stamm Greifen Kassel“ ist bereits in einer "
                                                 "Einkaufsgemeinschaft."));
    }

    // A status column is needed, because an unknown shopping group gives 404 while the other
    // refusals give 400.
    void addMembersRefusals_data() {
        QTest::addColumn<QString>("shoppingGroup");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("group of another shopping group")
            << "sgr000000000002" << QByteArray(R"({"newGroupsIds":["grp000000000038"],"emails":[]})") << 400
            << "Die Gruppe „DPSG Stamm Thomas Morus Bonn“ ist bereits in einer Einkaufsgemeinschaft.";
        // grp000000000009 already belongs to this very shopping group, and that counts as being in
        // one.
        QTest::newRow("a member again")
            << "sgr000000000002" << QByteArray(R"({"newGroupsIds":["grp000000000009"],"emails":[]})") << 400
            << "Die Gruppe „Jugendfeuerwehr Ahrensburg“ ist bereits in einer Einkaufsgemeinschaft.";
        // An empty list of new groups is refused even when the address sent is valid.
        QTest::newRow("no group") << "sgr000000000002"
                                  << QByteArray(R"({"newGroupsIds":[],"emails":["kasse@dlrg-kiel.example"]})")
                                  << 400 << "Bitte mindestens eine Gruppe hinzufügen.";
        QTest::newRow("bad address") << "sgr000000000002"
                                     << QByteArray(
                                            R"({"newGroupsIds":["grp000000000011"],"emails":["@dlrg"]})")
                                     << 400 << "Ungültige E-Mail-Adresse: „@dlrg“.";
        // The id is unknown, so the route answers 404 before looking at the valid body.
        QTest::newRow("unknown shopping group")
            << "sgr999999999999" << QByteArray(R"({"newGroupsIds":["grp000000000011"],"emails":[]})") << 404
            << "Die Einkaufsgemeinschaft wurde nicht gefunden.";
    }
    // Unlike createRefusals, no data field is checked here; only the status, the message and the
    // unchanged snapshot.
    void addMembersRefusals() {
        QFETCH(QString, shoppingGroup);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        const Json before = snapshot();
        const Reply reply =
            m_service->send("PATCH", membersPath(shoppingGroup), Json::parse(body.toStdString()));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.message(), message);
        QCOMPARE(snapshot(), before);
    }

    // New groups join; the addresses become exactly the list sent (an old one dropped, a new one in).
    void addMembersJoinsGroupsAndSetsAddresses() {
        // Before this test, the members are grp000000000009 and grp000000000010, with
        // grp000000000010 responsible, as the checks below show.
        const QString sg = QStringLiteral("sgr000000000002");
        const Json transactionsBefore = snapshot()["account_transactions"];
        // The new ids are sent out of order, and the second address has spaces around it; the
        // stored list holds it trimmed.
        const Reply reply = m_service->send(
            "PATCH", membersPath(sg),
            Json{{"newGroupsIds", texts({"grp000000000012", "grp000000000011"})},
                 {"emails",
                  texts({"jugend@malteser-wuerzburg.example", " kolpingjugend@kolping-pb.example "})}});
        QCOMPARE(reply.status, 200);
        const RecordModel shoppingGroup = m_service->record(QStringLiteral("shopping_groups"), sg);
        QCOMPARE(shoppingGroup.data()["emails"],
                 texts({"jugend@malteser-wuerzburg.example", "kolpingjugend@kolping-pb.example"}));
        // Extending keeps the responsible group; the request has no field to change it.
        QCOMPARE(shoppingGroup.getStringValue(QStringLiteral("responsible_group")),
                 QStringLiteral("grp000000000010"));
        const QList<RecordModel> members =
            m_service->list(QStringLiteral("groups"), QStringLiteral("shopping_group = '%1'").arg(sg));
        QStringList ids;
        for (const RecordModel& member : members)
            ids.append(member.id());
        // Sorted because the list call's order is not relied on; the expected ids are written in
        // sorted order.
        ids.sort();
        QCOMPARE(ids,
                 (QStringList{"grp000000000009", "grp000000000010", "grp000000000011", "grp000000000012"}));
        // Joining, like forming, must leave every booking as it was.
        QCOMPARE(snapshot()["account_transactions"], transactionsBefore);
    }

    // A group that joins a shopping group hands its reminders over: the desk lists the shopping group's
    // reminders, so only there can they be seen and resolved (the till offers them to every member).
    void joiningGroupsHandTheirRemindersOver_data() {
        // When true, the group forms a new shopping group with grp000000000028; when false, it
        // joins sgr000000000001.
        QTest::addColumn<bool>("forming");
        QTest::addColumn<QString>("groupId");
        QTest::newRow("forming a shopping group") << true << "grp000000000027";
        QTest::newRow("extending one") << false << "grp000000000029";
    }
    void joiningGroupsHandTheirRemindersOver() {
        QFETCH(bool, forming);
        QFETCH(QString, groupId);
        // The group's own reminder route; after joining, it must list nothing.
        const QString own = QStringLiteral("/api/fennaquist/group-reminders/group/") + groupId;
        // The reminder is made while the group is still on its own, so it starts out tied to the
        // group.
        const Reply created = m_service->send(
            "POST", own,
            Json{{"description", "Kanus zurückbringen"}, {"remind_start", "2026-01-01T08:00:00.000Z"}});
        QCOMPARE(created.status, 200);
        const Json reminderId = created.body["id"];
        // Only the forming branch has a new id in its reply; the extending branch uses the fixed
        // shopping group.
        const Reply joined =
            forming ? m_service->send("POST", kCreate,
                                      Json{{"groupIds", texts({groupId, QStringLiteral("grp000000000028")})},
                                           {"responsibleId", "grp000000000028"},
                                           {"emails", Json::array()}})
                    : m_service->send("PATCH", membersPath(QStringLiteral("sgr000000000001")),
                                      Json{{"newGroupsIds", texts({groupId})}, {"emails", Json::array()}});
        QCOMPARE(joined.status, 200);
        const QString shoppingGroup = forming ? QString::fromStdString(joined.body["id"].get<std::string>())
                                              : QStringLiteral("sgr000000000001");
        const QString shared =
            QStringLiteral("/api/fennaquist/group-reminders/shopping-group/") + shoppingGroup;
        // Other reminders of the shopping group may be listed too, so only the one made above is
        // kept.
        Json listed = Json::array();
        const Reply sharedList = m_service->send("GET", shared);
        for (const Json& reminder : sharedList.body["data"]) {
            if (reminder["id"] == reminderId)
                listed.push_back(reminder);
        }
        // Exactly one copy must be listed, which rules out the reminder being duplicated when it
        // moved.
        QCOMPARE(listed.size(), std::size_t(1));
        QCOMPARE(listed[0]["shopping_group"], Json(shoppingGroup.toStdString()));
        // The reminder's group is an empty string, not the old group, so it belongs to the
        // shopping group alone.
        QCOMPARE(listed[0]["group"], Json(""));
        // Assumes the joining group had no other open reminder, so its own list must be empty.
        QCOMPARE(m_service->send("GET", own).body["data"], Json::array());

        // Resolved at the desk, it is done for every member.
        const Reply resolved = m_service->send("PUT",
                                               QStringLiteral("/api/fennaquist/group-reminders/") +
                                                   QString::fromStdString(reminderId.get<std::string>()),
                                               Json{{"description", "Kanus zurückbringen"},
                                                    {"remind_start", "2026-01-01T08:00:00.000Z"},
                                                    {"is_resolved", true},
                                                    {"reminded_at", nullptr}});
        QCOMPARE(resolved.status, 200);
        const Reply afterResolving = m_service->send("GET", shared);
        // A resolved reminder is no longer listed, which is what makes it done for every member.
        for (const Json& reminder : afterResolving.body["data"])
            QVERIFY(reminder["id"] != reminderId);
    }

    // The service desk and admins keep shopping groups and reminders; a cashier only ticks a reminder
    // off at a payment, and nothing else they try changes anything.
    void cashierRefused_data() {
        // Method, path and raw body for each call the cashier must not make; a GET row sends {}
        // only because every row needs a body.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("create shopping group")
            << QByteArray("POST") << kCreate
            << QByteArray(
                   R"({"groupIds":["grp000000000013","grp000000000014"],"responsibleId":"grp000000000013",)"
                   R"("emails":[]})");
        QTest::newRow("extend shopping group")
            << QByteArray("PATCH") << membersPath(QStringLiteral("sgr000000000001"))
            << QByteArray(R"({"newGroupsIds":["grp000000000013"],"emails":[]})");
        // Even reading a group's reminders is refused to a cashier.
        QTest::newRow("list reminders")
            << QByteArray("GET") << QStringLiteral("/api/fennaquist/group-reminders/group/grp000000000002")
            << QByteArray("{}");
        QTest::newRow("create reminder")
            << QByteArray("POST") << QStringLiteral("/api/fennaquist/group-reminders/group/grp000000000013")
            << QByteArray(R"({"description":"Zelt abbauen","remind_start":"2026-07-14T22:00:00.000Z"})");
        // Each PUT row below differs from an allowed tick in one field only: the description, the
        // start, the resolved flag, or a cleared mark.
        QTest::newRow("edit description")
            << QByteArray("PUT") << QStringLiteral("/api/fennaquist/group-reminders/rem000000000002")
            << QByteArray(R"({"description":"Erledigt, danke","remind_start":"2026-12-05T08:00:00.000Z",)"
                          R"("is_resolved":false,"reminded_at":"2026-12-15T09:00:00.000Z"})");
        QTest::newRow("move start")
            << QByteArray("PUT") << QStringLiteral("/api/fennaquist/group-reminders/rem000000000002")
            << QByteArray(R"({"description":"Guthaben fast aufgebraucht – bitte Aufladung per Überweisung )"
                          R"(veranlassen","remind_start":"2027-01-05T08:00:00.000Z","is_resolved":false,)"
                          R"("reminded_at":"2026-12-15T09:00:00.000Z"})");
        QTest::newRow("resolve")
            << QByteArray("PUT") << QStringLiteral("/api/fennaquist/group-reminders/rem000000000002")
            << QByteArray(R"({"description":"Guthaben fast aufgebraucht – bitte Aufladung per Überweisung )"
                          R"(veranlassen","remind_start":"2026-12-05T08:00:00.000Z","is_resolved":true,)"
                          R"("reminded_at":"2026-12-15T09:00:00.000Z"})");
        QTest::newRow("clear reminder time")
            << QByteArray("PUT") << QStringLiteral("/api/fennaquist/group-reminders/rem000000000001")
            << QByteArray(R"({"description":"Leihgeschirr (20 Teller, 20 Becher) bis Freitag an der Kasse )"
                          R"(zurückgeben","remind_start":"2026-12-01T07:00:00.000Z","is_resolved":false,)"
                          R"("reminded_at":null})");
    }
    // Each row must give 403 with a message, and the snapshot must be unchanged. Reminders are not
    // part of the snapshot, so one group's reminder list is compared as well.
    void cashierRefused() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const Json before = snapshot();
        // Read through the service client, because the cashier may not list reminders.
        const Json remindersBefore =
            m_service->send("GET", QStringLiteral("/api/fennaquist/group-reminders/group/grp000000000018"))
                .body;
        // {} from a GET row is parsed to an empty object and sent as is.
        const Reply reply = m_cashier->send(method, path, Json::parse(body.toStdString()));
        QCOMPARE(reply.status, 403);
        QVERIFY(!reply.message().isEmpty());
        QCOMPARE(snapshot(), before);
        QCOMPARE(
            m_service->send("GET", QStringLiteral("/api/fennaquist/group-reminders/group/grp000000000018"))
                .body,
            remindersBefore);
    }

    // What the till does at a payment: the reminder as it is, with the time of the reminder. The start
    // may be written in another form of the same instant. The tick is recorded at the server's time,
    // not at the one sent.
    void cashierTicksReminderOff() {
        // One millisecond of slack on each side allows for the server's time being rounded to
        // milliseconds.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        const Reply reply = m_cashier->send(
            "PUT", QStringLiteral("/api/fennaquist/group-reminders/rem000000000002"),
            Json{{"description", "Guthaben fast aufgebraucht – bitte Aufladung per Überweisung veranlassen"},
                 {"remind_start", "2026-12-05T09:00:00.000+01:00"},
                 {"is_resolved", false},
                 {"reminded_at", "2026-12-15T09:00:00.000Z"}});
        QCOMPARE(reply.status, 200);
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
        // The reply writes a space between date and time, for example "YYYY-MM-DD hh:mm:ss.zzzZ";
        // it becomes a "T" so that Qt::ISODateWithMs can parse it.
        const QDateTime recorded =
            QDateTime::fromString(QString::fromStdString(reply.body["reminded_at"].get<std::string>())
                                      .replace(QLatin1Char(' '), QLatin1Char('T')),
                                  Qt::ISODateWithMs);
        // If the reply is not a valid date, or the time lies outside the window around the call,
        // the whole body is printed.
        QVERIFY2(recorded.isValid() && recorded >= before && recorded <= after, reply.body.dump().c_str());
    }

    // A tick dated in the future would keep the reminder quiet for good; the server records its own
    // time, so the reminder is due again on the next day.
    void cashierCannotDateATickAhead_data() {
        // One value far ahead, one a day ahead and one long past; in every case the sent time must
        // be replaced by the server's.
        QTest::addColumn<QString>("sentTime");
        QTest::newRow("far ahead") << "2099-12-31T23:59:59.000Z";
        // Computed when the table is built, so it is always one day after the run's own time.
        QTest::newRow("tomorrow") << QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODateWithMs);
        QTest::newRow("long ago") << "2000-01-01T00:00:00.000Z";
    }
    void cashierCannotDateATickAhead() {
        QFETCH(QString, sentTime);
        // A new reminder is made for each row, so rows do not depend on a mark left by an earlier
        // row.
        const Reply created = m_service->send(
            "POST", QStringLiteral("/api/fennaquist/group-reminders/group/grp000000000018"),
            Json{{"description", "Leihzelt zurückgeben"}, {"remind_start", "2026-01-01T08:00:00.000Z"}});
        QCOMPARE(created.status, 200);
        const QString id = QString::fromStdString(created.body["id"].get<std::string>());
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        // Description and start are sent unchanged, so only the mark differs and the cashier's PUT
        // is allowed.
        const Reply ticked = m_cashier->send("PUT", QStringLiteral("/api/fennaquist/group-reminders/") + id,
                                             Json{{"description", "Leihzelt zurückgeben"},
                                                  {"remind_start", "2026-01-01T08:00:00.000Z"},
                                                  {"is_resolved", false},
                                                  {"reminded_at", sentTime.toStdString()}});
        QCOMPARE(ticked.status, 200);
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
        const QDateTime recorded =
            QDateTime::fromString(QString::fromStdString(ticked.body["reminded_at"].get<std::string>())
                                      .replace(QLatin1Char(' '), QLatin1Char('T')),
                                  Qt::ISODateWithMs);
        QVERIFY2(recorded.isValid() && recorded >= before && recorded <= after, ticked.body.dump().c_str());
        // Stored so too: the list shows the server's time.
        const Reply listed =
            m_service->send("GET", QStringLiteral("/api/fennaquist/group-reminders/group/grp000000000018"));
        bool found = false;
        // The list may hold other reminders of grp000000000018, so the one made above is looked up
        // by id.
        for (const Json& reminder : listed.body["data"]) {
            if (reminder["id"] == created.body["id"]) {
                found = true;
                QCOMPARE(reminder["reminded_at"], ticked.body["reminded_at"]);
            }
        }
        // The reminder must still be listed, since a tick leaves it unresolved.
        QVERIFY(found);
    }

    // Two desks on one reminder: desk A reads it before it was ever reminded; meanwhile the till ticks
    // it off, or desk B marks it. A's later update (its editor's save, "Erledigt") sends the mark it
    // knew, none, and the newer mark stays; only what A changed changes.
    void anOlderUpdateKeepsTheNewerMark_data() {
        // Who marks in between (the till or desk B), what desk A then writes as the description,
        // and whether desk A resolves.
        QTest::addColumn<bool>("markedAtTheTill");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("resolved");
        QTest::newRow("till ticks, desk A edits") << true << "Leihzelt bis Sonntag zurückgeben" << false;
        QTest::newRow("till ticks, desk A resolves") << true << "Leihzelt zurückgeben" << true;
        QTest::newRow("desk B marks, desk A edits") << false << "Leihzelt bis Sonntag zurückgeben" << false;
        QTest::newRow("desk B marks, desk A resolves") << false << "Leihzelt zurückgeben" << true;
    }
    void anOlderUpdateKeepsTheNewerMark() {
        QFETCH(bool, markedAtTheTill);
        QFETCH(QString, description);
        QFETCH(bool, resolved);
        const QString owner = QStringLiteral("/api/fennaquist/group-reminders/group/grp000000000018");
        const Reply created = m_service->send(
            "POST", owner,
            Json{{"description", "Leihzelt zurückgeben"}, {"remind_start", "2026-01-01T08:00:00.000Z"}});
        QCOMPARE(created.status, 200);
        // Desk A's stale copy; an empty reminded_at means it has never been reminded.
        const Json known = created.body; // what desk A shows
        QCOMPARE(known["reminded_at"], Json(""));
        const QString path = QStringLiteral("/api/fennaquist/group-reminders/") +
                             QString::fromStdString(known["id"].get<std::string>());

        // The till is the cashier client and desk B is the admin client; either one sets the newer
        // mark.
        RouteClient* other = markedAtTheTill ? m_cashier.get() : m_admin.get();
        // Desk A's known description and start are echoed back, so only the mark changes; that is
        // also what lets the cashier's PUT through.
        const Reply marked = other->send("PUT", path,
                                         Json{{"description", known["description"]},
                                              {"remind_start", known["remind_start"]},
                                              {"is_resolved", false},
                                              {"reminded_at", "2026-12-15T09:00:00.000Z"}});
        QCOMPARE(marked.status, 200);
        // The server's own time, not the instant sent, as the tests above show; the later update
        // must keep this value.
        const Json mark = marked.body["reminded_at"];
        QVERIFY(!mark.get<std::string>().empty());

        // Desk A sends a null mark, the "none" it knew, while changing only the description or the
        // resolved flag.
        const Reply updated = m_service->send("PUT", path,
                                              Json{{"description", description.toStdString()},
                                                   {"remind_start", known["remind_start"]},
                                                   {"is_resolved", resolved},
                                                   {"reminded_at", nullptr}});
        QCOMPARE(updated.status, 200);
        QCOMPARE(updated.body["reminded_at"], mark);
        QCOMPARE(updated.body["description"], Json(description.toStdString()));
        // The reply names the flag isResolved, while requests send is_resolved.
        QCOMPARE(updated.body["isResolved"], Json(resolved));
        // Stored so: the list (open reminders only) still shows the mark, or no longer the reminder.
        bool listed = false;
        const Reply list = m_service->send("GET", owner);
        for (const Json& reminder : list.body["data"]) {
            if (reminder["id"] != known["id"])
                continue;
            listed = true;
            QCOMPARE(reminder["reminded_at"], mark);
        }
        // An open reminder is listed once with the kept mark; a resolved one drops out of the
        // list.
        QCOMPARE(listed, !resolved);
    }
};

// Only a core application is made, because these tests send HTTP requests and show no widgets.
QTEST_GUILESS_MAIN(TestShoppingGroupRoutes)
#include "tst_shopping_group_routes.moc"
