// The record API: list and view with filter, sort, expand, fields, paging and the collections' access
// rules.
// Records are written only through the shop's own routes, so create, update and delete answer as
// PocketBase does for collections whose write rules are closed.

#include "../http/router.h"
#include "../records/access.h"
#include "../records/expander.h"
#include "../records/field_picker.h"
#include "../records/query_compiler.h"
#include "../server_context.h"
#include "route_helpers.h"
#include "route_module.h"

namespace backend {

namespace {

constexpr int kDefaultPerPage = 30;
constexpr int kMaxPerPage = 1000;
constexpr qint64 kMaxPage = 1000000000;

const CollectionDef& collectionOf(const Schema& schema, const Request& request) {
    const CollectionDef* collection = schema.find(request.param(QStringLiteral("collection")));
    if (!collection)
        throw ApiError::unknownCollection();
    return *collection;
}

qint64 intParam(const Request& request, const QString& name, qint64 fallback) {
    const std::optional<QString> raw = request.query(name);
    if (!raw || raw->isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = raw->toLongLong(&ok);
    if (!ok)
        throw ApiError::badRequest();
    return value;
}

bool boolParam(const Request& request, const QString& name) {
    const std::optional<QString> raw = request.query(name);
    if (!raw || raw->isEmpty())
        return false;
    static const QStringList yes{QStringLiteral("1"),    QStringLiteral("t"),    QStringLiteral("T"),
                                 QStringLiteral("TRUE"), QStringLiteral("true"), QStringLiteral("True")};
    static const QStringList no{QStringLiteral("0"),     QStringLiteral("f"),     QStringLiteral("F"),
                                QStringLiteral("FALSE"), QStringLiteral("false"), QStringLiteral("False")};
    if (yes.contains(*raw))
        return true;
    if (no.contains(*raw))
        return false;
    throw ApiError::badRequest();
}

class RecordRoutes final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext& ctx) override {
        const QString list = QStringLiteral("/api/collections/{collection}/records");
        const QString one = QStringLiteral("/api/collections/{collection}/records/{id}");
        // Reads run on the reader threads, each with its own connection.
        router.read(list, &listRecords);
        router.read(one, &viewRecord);
        const auto closed = [&ctx](Request& r) -> Response {
            collectionOf(ctx.schema, r);
            throw ApiError::forbidden(QStringLiteral("Only superusers can perform this action."));
        };
        router.post(list, closed);
        router.patch(one, closed);
        router.del(one, closed);
    }

private:
    static Response listRecords(Request& request, const ReadContext& ctx) {
        const CollectionDef& collection = collectionOf(ctx.schema, request);
        qint64 page = intParam(request, QStringLiteral("page"), 1);
        qint64 perPage = intParam(request, QStringLiteral("perPage"), kDefaultPerPage);
        if (page <= 0)
            page = 1;
        page = qMin(page, kMaxPage);
        if (perPage <= 0)
            perPage = kDefaultPerPage;
        perPage = qMin<qint64>(perPage, kMaxPerPage);
        const bool skipTotal = boolParam(request, QStringLiteral("skipTotal"));

        QVariantMap binds;
        const QString rule =
            AccessPolicy::rowCondition(collection, request.auth(), QStringLiteral("t0"), binds);
        QueryCompiler compiler(ctx.schema, collection, request.auth());
        const QString filter = compiler.compileFilter(request.queryValue(QStringLiteral("filter")));
        const QString sort = compiler.compileSort(request.queryValue(QStringLiteral("sort")));
        Expander expander(ctx.store, request.auth());
        const std::optional<QString> expandText = request.query(QStringLiteral("expand"));
        const Expander::Node tree = expander.parse(collection, expandText.value_or(QString()));
        const FieldPicker fields = FieldPicker::parse(request.queryValue(QStringLiteral("fields")));
        for (auto it = compiler.binds().cbegin(); it != compiler.binds().cend(); ++it)
            binds.insert(it.key(), it.value());

        QStringList conditions;
        if (!rule.isEmpty())
            conditions.append(rule);
        if (!filter.isEmpty())
            conditions.append(filter);
        const QString where = conditions.isEmpty()
                                  ? QString()
                                  : QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));

        const QString tail = where + (sort.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + sort) +
                             QStringLiteral(" LIMIT %1 OFFSET %2").arg(perPage).arg((page - 1) * perPage);
        const QList<Record> records = ctx.store.select(collection, tail, binds);

        Json items = Json::array();
        const bool expand = expandText.has_value() && !tree.children.empty();
        for (const Record& r : records)
            items.push_back(fields.pick(expander.toJson(r, expand ? &tree : nullptr)));

        Json body = Json::object();
        body["items"] = std::move(items);
        body["page"] = page;
        body["perPage"] = perPage;
        if (skipTotal) {
            body["totalItems"] = -1;
            body["totalPages"] = -1;
        } else {
            const qint64 total = ctx.store.count(collection, where, binds);
            body["totalItems"] = total;
            body["totalPages"] = (total + perPage - 1) / perPage;
        }
        return Response::json(200, body);
    }

    static Response viewRecord(Request& request, const ReadContext& ctx) {
        const CollectionDef& collection = collectionOf(ctx.schema, request);
        if (AccessPolicy::readScope(collection, request.auth()) == ReadScope::Forbidden)
            throw ApiError::forbidden(QStringLiteral("Only superusers can perform this action."));
        Expander expander(ctx.store, request.auth());
        const std::optional<QString> expandText = request.query(QStringLiteral("expand"));
        const Expander::Node tree = expander.parse(collection, expandText.value_or(QString()));
        const FieldPicker fields = FieldPicker::parse(request.queryValue(QStringLiteral("fields")));
        const QString id = request.param(QStringLiteral("id"));
        std::optional<Record> found = isValidRecordId(id) ? ctx.store.findById(collection, id) : std::nullopt;
        // A record the caller may not see looks like one that does not exist.
        if (found && !AccessPolicy::canView(*found, request.auth()))
            found.reset();
        const Record record = requireFound(std::move(found));
        const bool expand = expandText.has_value() && !tree.children.empty();
        return Response::json(200, fields.pick(expander.toJson(record, expand ? &tree : nullptr)));
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(RecordRoutes)

} // namespace backend
