// Daily closings (service and admin only):
//   POST /api/fennaquist/closings          → makes a closing of every booking since the last one; the
//        closing with its figures. 409 while another closing is being made.
//   GET  /api/fennaquist/closings?from=YYYY-MM-DD&to=YYYY-MM-DD
//        → {"items": [closings by business date within the range, newest first]}
//   GET  /api/fennaquist/closings/preview     → what a closing made now would take: {"period_start",
//        "to", "receipt_count", "aborted_count", "gross_cents"}, by the closing's own figures
//   GET  /api/fennaquist/closings/{id}        → the closing with "vat", "payments" and "hours"
//   GET  /api/fennaquist/closings/{id}/report → its report (Z-Bon) as a PDF

#include "../bookings/daily_closing.h"
#include "../bookings/shop_time.h"
#include "../http/body_reader.h"
#include "../http/router.h"
#include "../invoices/closing_report.h"
#include "../server_context.h"
#include "date_query.h"
#include "route_helpers.h"
#include "route_module.h"

namespace backend {

namespace {

const QString kClosings = QStringLiteral("closings");

Response list(Request& request, const ReadContext& reads) {
    requireStaff(request);
    const DateRange range = readQueryDateRange(request, false);
    const std::optional<QDate>& from = range.from;
    const std::optional<QDate>& to = range.to;
    QString tail = QStringLiteral("WHERE 1");
    QVariantMap binds;
    if (from) {
        tail += QStringLiteral(" AND t0.\"business_date\" >= :from");
        binds.insert(QStringLiteral(":from"), from->toString(Qt::ISODate));
    }
    if (to) {
        tail += QStringLiteral(" AND t0.\"business_date\" <= :to");
        binds.insert(QStringLiteral(":to"), to->toString(Qt::ISODate));
    }
    tail += QStringLiteral(" ORDER BY t0.\"number\" DESC");
    Json items = Json::array();
    for (const Record& closing : reads.store.select(reads.store.collection(kClosings), tail, binds))
        items.push_back(daily_closing::toJson(reads.store, closing, false));
    Json body = Json::object();
    body["items"] = std::move(items);
    return Response::json(200, body);
}

// The figures of every booking no closing took yet: the same computation a closing fixes, over the
// bookings it would take (aborted fiscal transactions too, which count as receipts).
Response preview(Request& request, const ReadContext& reads) {
    requireStaff(request);
    daily_closing::Scope open;
    open.condition = QStringLiteral("{t}.\"closing\" = ''");
    const daily_closing::Figures figures = daily_closing::compute(reads.store, open);
    const QList<Record> last =
        reads.store.findAllBy(reads.store.collection(kClosings), {}, {{QStringLiteral("-number")}, 1});
    Json body = Json::object();
    body["period_start"] = last.isEmpty() ? Json("") : last.first().value(QStringLiteral("closed_at"));
    body["to"] = toStd(formatTimestamp(closingNow()));
    body["receipt_count"] = figures.receipts;
    body["aborted_count"] = figures.aborted;
    body["gross_cents"] = figures.gross;
    return Response::json(200, body);
}

Record requireClosing(const RecordStore& store, const QString& id) {
    const std::optional<Record> closing =
        isValidRecordId(id) ? store.findById(store.collection(kClosings), id) : std::nullopt;
    if (!closing)
        throw ApiError::notFound(QStringLiteral("Der Tagesabschluss wurde nicht gefunden."));
    return *closing;
}

class ClosingRoutes final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext& ctx) override {
        for (const QString& path :
             {QStringLiteral("/api/fennaquist/closings"), QStringLiteral("/api/fennaquist/closings/")}) {
            router.post(path, [&ctx](Request& r) {
                const AuthUser& user = requireStaff(r);
                const Record closing =
                    daily_closing::make(ctx.store, ctx.dataDir, daily_closing::Origin::Route, user.id());
                return Response::json(200, daily_closing::toJson(ctx.store, closing, true));
            });
            router.read(path, &list);
        }
        router.read(QStringLiteral("/api/fennaquist/closings/preview"), &preview);
        router.read(QStringLiteral("/api/fennaquist/closings/{id}"),
                    [](Request& r, const ReadContext& reads) {
                        requireStaff(r);
                        const Record closing = requireClosing(reads.store, r.param(QStringLiteral("id")));
                        return Response::json(200, daily_closing::toJson(reads.store, closing, true));
                    });
        const QString dataDir = ctx.dataDir;
        router.read(QStringLiteral("/api/fennaquist/closings/{id}/report"),
                    [dataDir](Request& r, const ReadContext& reads) {
                        requireStaff(r);
                        const Record closing = requireClosing(reads.store, r.param(QStringLiteral("id")));
                        const Json figures = daily_closing::toJson(reads.store, closing, true);
                        Response response =
                            Response::bytes(200, ClosingReport::render(figures, ShopProfile::load(dataDir)),
                                            "application/pdf");
                        response.setHeader("Content-Disposition",
                                           "inline; filename=\"" + ClosingReport::title(figures).toLatin1() +
                                               ".pdf\"");
                        return response;
                    });
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(ClosingRoutes)

} // namespace backend
