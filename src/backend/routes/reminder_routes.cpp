// Reminders of a group or a shopping group:
//   GET  /api/fennaquist/group-reminders/group/{id}           → {"data": [unresolved reminders]}
//   POST /api/fennaquist/group-reminders/group/{id}           {"description", "remind_start"}
//   GET/POST /api/fennaquist/group-reminders/shopping-group/{id}   the same for a shopping group
//   PUT  /api/fennaquist/group-reminders/{id}   {"description", "remind_start", "is_resolved", "reminded_at"}
// Reminder objects carry the resolved flag as "isResolved".
// The service desk and admins keep reminders. A cashier only ticks one off at a payment: their update
// may set the time of the last reminder and must leave description, start and resolved flag as stored.
// The cashier's tick is recorded at the server's own time, whatever time it carries: a time sent from
// the future would silence the reminder for good.
// Marks only move forward: an update never makes a done reminder open again and never sets the time of
// the last reminder back to an earlier one, so an editor opened before another desk marked the reminder
// again changes its description and start without undoing that mark. Null (or "") says the client knew
// of no mark: it never clears one that another desk set meanwhile, so a mark is never taken back.

#include "../http/body_reader.h"
#include "../http/router.h"
#include "../reminders/group_reminders.h"
#include "../server_context.h"
#include "route_helpers.h"
#include "route_module.h"

namespace backend {

namespace {

constexpr qsizetype kMaxDescriptionLength = 2000;
const QString kBase = QStringLiteral("/api/fennaquist/group-reminders");

Record requireOwner(const RecordStore& store, GroupReminders::Owner owner, const QString& id) {
    const bool group = owner == GroupReminders::Owner::Group;
    return requireRecord(store, group ? QStringLiteral("groups") : QStringLiteral("shopping_groups"), id,
                         group ? QStringLiteral("Die Gruppe wurde nicht gefunden.")
                               : QStringLiteral("Die Einkaufsgemeinschaft wurde nicht gefunden."));
}

QString readDescription(BodyReader& reader) {
    return reader.text("description", QStringLiteral("Die Beschreibung"), true, kMaxDescriptionLength);
}

// A timestamp key: required; with allowNull, null (or "") means none.
QString readTimestamp(BodyReader& reader, const char* key, bool allowNull) {
    const Json& body = reader.body();
    const auto it = body.find(key);
    if (it == body.end() || (it->is_null() && !allowNull)) {
        reader.fail(key, "validation_required", QStringLiteral("Bitte ein Datum mit Uhrzeit angeben."));
        return QString();
    }
    if (it->is_null() || (allowNull && it->is_string() && it->get_ref<const std::string&>().empty()))
        return QString();
    const std::optional<QDateTime> parsed =
        it->is_string() ? parseTimestamp(fromStd(it->get<std::string>())) : std::nullopt;
    if (!parsed) {
        reader.fail(
            key, "validation_invalid_date",
            QStringLiteral("Ungültiges Datum: erwartet wird ISO 8601, z. B. 2026-07-14T22:00:00.000Z."));
        return QString();
    }
    return formatTimestamp(*parsed);
}

void rejectUnknownKeys(BodyReader& reader, std::initializer_list<const char*> known) {
    const Json& body = reader.body();
    for (auto it = body.begin(); it != body.end(); ++it) {
        const bool isKnown =
            std::any_of(known.begin(), known.end(), [&](const char* k) { return it.key() == k; });
        if (!isKnown)
            reader.fail(it.key(), "validation_unknown_field", QStringLiteral("Unbekanntes Feld."));
    }
}

// The update records a reminder and changes nothing else: description, start (as a point in time) and
// resolved flag as stored, and a time of the last reminder.
bool onlyTicksOff(const Record& stored, const QString& description, const QString& start, bool resolved,
                  const QString& remindedAt) {
    return description == stored.text(QStringLiteral("description")) &&
           parseTimestamp(start) == parseTimestamp(stored.text(QStringLiteral("remind_start"))) &&
           resolved == stored.boolean(QStringLiteral("is_resolved")) && !remindedAt.isEmpty();
}

Json listAnswer(const QList<Record>& reminders) {
    Json items = Json::array();
    for (const Record& reminder : reminders)
        items.push_back(GroupReminders::toJson(reminder));
    Json body = Json::object();
    body["data"] = std::move(items);
    return body;
}

class ReminderRoutes final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext& ctx) override {
        for (const auto& [segment, owner] :
             {std::pair{"group", GroupReminders::Owner::Group},
              std::pair{"shopping-group", GroupReminders::Owner::ShoppingGroup}}) {
            const QString path = kBase + QLatin1Char('/') + QLatin1String(segment) + QStringLiteral("/{id}");
            const GroupReminders::Owner o = owner;
            router.get(path, [&ctx, o](Request& r) {
                requireStaff(r);
                const Record found = requireOwner(ctx.store, o, r.param(QStringLiteral("id")));
                return Response::json(200, listAnswer(GroupReminders(ctx.store).unresolved(o, found.id)));
            });
            router.post(path, [&ctx, o](Request& r) { return create(ctx, r, o); });
        }
        router.put(kBase + QStringLiteral("/{id}"), [&ctx](Request& r) { return update(ctx, r); });
    }

private:
    static Response create(ServerContext& ctx, Request& request, GroupReminders::Owner owner) {
        requireStaff(request);
        const Record found = requireOwner(ctx.store, owner, request.param(QStringLiteral("id")));
        BodyReader reader(request.jsonObject());
        rejectUnknownKeys(reader, {"description", "remind_start"});
        const QString description = readDescription(reader);
        const QString start = readTimestamp(reader, "remind_start", false);
        reader.check();

        Json data = Json::object();
        data["group"] = owner == GroupReminders::Owner::Group ? toStd(found.id) : "";
        data["shopping_group"] = owner == GroupReminders::Owner::ShoppingGroup ? toStd(found.id) : "";
        data["description"] = toStd(description);
        data["remind_start"] = toStd(start);
        data["reminded_at"] = "";
        data["is_resolved"] = false;
        const Record created =
            ctx.store.create(ctx.store.collection(QStringLiteral("group_reminders")), data);
        return Response::json(200, GroupReminders::toJson(created));
    }

    static Response update(ServerContext& ctx, Request& request) {
        const AuthUser& user = requireAuth(request);
        const QString id = request.param(QStringLiteral("id"));
        const CollectionDef& reminders = ctx.store.collection(QStringLiteral("group_reminders"));
        const Record stored = requireRecord(ctx.store, reminders.name, id,
                                            QStringLiteral("Die Erinnerung wurde nicht gefunden."));
        BodyReader reader(request.jsonObject());
        const Json& body = reader.body();
        rejectUnknownKeys(reader, {"description", "remind_start", "is_resolved", "reminded_at"});
        const QString description = readDescription(reader);
        const QString start = readTimestamp(reader, "remind_start", false);
        const auto resolved = body.find("is_resolved");
        if (resolved == body.end() || resolved->is_null())
            reader.fail("is_resolved", "validation_required",
                        QStringLiteral("Bitte angeben, ob die Erinnerung erledigt ist."));
        else if (!resolved->is_boolean())
            reader.fail("is_resolved", "validation_invalid_type",
                        QStringLiteral("Erwartet wird true oder false."));
        if (!body.contains("reminded_at"))
            reader.fail("reminded_at", "validation_required",
                        QStringLiteral("Bitte angeben, wann zuletzt erinnert wurde (oder null)."));
        const QString remindedAt = readTimestamp(reader, "reminded_at", true);
        reader.check();
        if (user.role == Role::Cashier &&
            !onlyTicksOff(stored, description, start, resolved->get<bool>(), remindedAt))
            throw ApiError::forbidden(
                QStringLiteral("An der Kasse kann eine Erinnerung nur als erinnert markiert werden."));

        const bool tickAtTheTill = user.role == Role::Cashier;
        QString keptReminded = tickAtTheTill ? nowTimestamp() : remindedAt;
        const QString storedReminded = stored.text(QStringLiteral("reminded_at"));
        const std::optional<QDateTime> storedTime = parseTimestamp(storedReminded);
        const std::optional<QDateTime> sentTime = parseTimestamp(keptReminded);
        if (storedTime && (!sentTime || *sentTime < *storedTime))
            keptReminded = storedReminded;
        Json change = Json::object();
        change["description"] = toStd(description);
        change["remind_start"] = toStd(start);
        change["is_resolved"] = resolved->get<bool>() || stored.boolean(QStringLiteral("is_resolved"));
        change["reminded_at"] = toStd(keptReminded);
        const Record updated = ctx.store.update(reminders, id, change);
        return Response::json(200, GroupReminders::toJson(updated));
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(ReminderRoutes)

} // namespace backend
