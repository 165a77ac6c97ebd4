// GET /api/fennaquist/dsfinvk?from=YYYY-MM-DD&to=YYYY-MM-DD: the tax-audit export (DSFinV-K) of the
// closings whose business day lies in the range, as one ZIP. Admin only; it reads and changes nothing.

#include "../bookings/shop_time.h"
#include "../common/clock.h"
#include "../dsfinvk/closing_source.h"
#include "../dsfinvk/export_writer.h"
#include "../http/router.h"
#include "../server_context.h"
#include "route_helpers.h"
#include "route_module.h"

namespace backend {

namespace {

class DsfinvkRoutes final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext& ctx) override {
        // A read: the closings never change, so a range of them is read beside the bookings, not on
        // the thread that books payments.
        const QString dataDir = ctx.dataDir;
        router.read(QStringLiteral("/api/fennaquist/dsfinvk"),
                    [dataDir](Request& r, const ReadContext& reads) { return download(dataDir, reads, r); });
    }

private:
    static Response download(const QString& dataDir, const ReadContext& reads, const Request& request) {
        requireRole(request, {Role::Admin});
        const QDate from = QDate::fromString(request.queryValue(QStringLiteral("from")), Qt::ISODate);
        const QDate to = QDate::fromString(request.queryValue(QStringLiteral("to")), Qt::ISODate);
        dsfinvk::checkExportRange(from, to, shopDate(Clock::nowUtc()));
        const std::vector<dsfinvk::Closing> closings = dsfinvk::loadClosings(reads.store, dataDir, from, to);
        Response response = Response::bytes(200, dsfinvk::exportZip(closings, from, to), "application/zip");
        const QByteArray name = "DSFinV-K " + from.toString(Qt::ISODate).toLatin1() + " bis " +
                                to.toString(Qt::ISODate).toLatin1() + ".zip";
        response.setHeader("Content-Disposition", "attachment; filename=\"" + name + '"');
        response.setHeader("Cache-Control", "private, no-store");
        response.setHeader("X-Content-Type-Options", "nosniff");
        return response;
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(DsfinvkRoutes)

} // namespace backend
