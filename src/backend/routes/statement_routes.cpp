// Group statements (Abrechnungen), service and admin only:
//   GET  /api/fennaquist/statements            → {"items": [{"id", "kind", "name", "balance_cents",
//        "period_end"}],
//        "balance_cents": the sum of all balances} — one statement per balance: each group on its own
//        and each shopping group
//   GET  /api/fennaquist/statements/{id}       → the statement's figures (id: a group or a shopping
//        group; a member group gives its shopping group's statement)
//   GET  /api/fennaquist/statements/{id}/pdf   → the statement as a PDF
//   POST /api/fennaquist/statements/{id}/send  → queues the PDF to the invoice addresses through the
//        mail outbox: {"id": outbox entry, "status", "recipients", "repeated", "smtp_configured",
//        "message"}. The same statement (no booking since) is queued once; a repeat answers the entry
//        queued before.
// Each answer is read in one transaction, so the closing balance is the balance at that moment.

#include "../bookings/group_statement.h"
#include "../http/router.h"
#include "../invoices/statement_pdf.h"
#include "../mail/mail_outbox.h"
#include "../mail/smtp_settings.h"
#include "../mail/statement_mail.h"
#include "../server_context.h"
#include "../store/account_history.h"
#include "route_helpers.h"
#include "route_module.h"

#include <QUrl>

namespace backend {

namespace {

Response list(Request& request, const ReadContext& reads) {
    requireStaff(request);
    const ShopProfile shop; // the notes are not part of the list
    Json items = Json::array();
    qint64 total = 0;
    for (const QString& id : group_statement::allAccounts(reads.store)) {
        const group_statement::Statement s = group_statement::build(reads.store, id, shop);
        total += s.balanceCents;
        items.push_back(Json{{"id", toStd(s.accountId)},
                             {"kind", s.sharedAccount ? "shopping_group" : "group"},
                             {"name", toStd(s.name)},
                             {"balance_cents", s.balanceCents},
                             {"period_end", toStd(s.periodEnd)}});
    }
    Json body = Json::object();
    body["items"] = std::move(items);
    body["balance_cents"] = total;
    return Response::json(200, body);
}

QByteArray dispositionOf(const QString& title) {
    // A plain fallback name for old clients, the real one (umlauts and all) as RFC 5987 asks.
    QString plain = title;
    for (QChar& c : plain) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            c = QLatin1Char('_');
    }
    return "inline; filename=\"" + plain.toLatin1() + ".pdf\"; filename*=UTF-8''" +
           QUrl::toPercentEncoding(title + QStringLiteral(".pdf"));
}

class StatementRoutes final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext& ctx) override {
        for (const QString& path :
             {QStringLiteral("/api/fennaquist/statements"), QStringLiteral("/api/fennaquist/statements/")})
            router.read(path, &list);
        const QString dataDir = ctx.dataDir;
        router.read(QStringLiteral("/api/fennaquist/statements/{id}"), [dataDir](Request& r,
                                                                                 const ReadContext& reads) {
            requireStaff(r);
            return Response::json(
                200, group_statement::toJson(group_statement::build(
                         reads.store, r.param(QStringLiteral("id")), ShopProfile::load(dataDir))));
        });
        router.read(QStringLiteral("/api/fennaquist/statements/{id}/pdf"),
                    [dataDir](Request& r, const ReadContext& reads) {
                        requireStaff(r);
                        const ShopProfile shop = ShopProfile::load(dataDir);
                        const group_statement::Statement s =
                            group_statement::build(reads.store, r.param(QStringLiteral("id")), shop);
                        Response response =
                            Response::bytes(200, StatementPdf::render(s, shop), "application/pdf");
                        response.setHeader("Content-Disposition", dispositionOf(StatementPdf::title(s)));
                        return response;
                    });
        router.post(QStringLiteral("/api/fennaquist/statements/{id}/send"),
                    [&ctx](Request& r) { return send(ctx, r); });
    }

private:
    static Response send(ServerContext& ctx, Request& request) {
        requireStaff(request);
        const QString id = request.param(QStringLiteral("id"));
        const ShopProfile shop = ShopProfile::load(ctx.dataDir);
        QStringList recipients;
        const statement_mail::Queued queued = runBooking(ctx.store, [&] {
            const group_statement::Statement s = group_statement::build(ctx.store, id, shop);
            recipients = statement_mail::recipients(ctx.store, s);
            if (recipients.isEmpty())
                throw ApiError::badRequest(
                    QStringLiteral("Für diese Gruppe sind keine E-Mail-Adressen für Rechnungen hinterlegt."));
            return statement_mail::queue(ctx.store, ctx.files, shop, s, StatementPdf::render(s, shop),
                                         recipients);
        });
        const bool configured = SmtpSettings::load(ctx.dataDir).isConfigured();
        Json list = Json::array();
        for (const QString& address : recipients)
            list.push_back(toStd(address));
        Json body = Json::object();
        body["id"] = toStd(queued.entry.id);
        body["status"] = toStd(queued.entry.text(QStringLiteral("status")));
        body["recipients"] = std::move(list);
        body["repeated"] = queued.repeated;
        body["smtp_configured"] = configured;
        body["message"] =
            toStd(queued.repeated
                      ? QStringLiteral(
                            "Diese Abrechnung wurde bereits versendet; seitdem gab es keine neue Buchung.")
                  : configured
                      ? QStringLiteral("Die Abrechnung wird an %1 versendet.")
                            .arg(recipients.join(QStringLiteral(", ")))
                      : QStringLiteral("Kein Mailserver eingerichtet: die Abrechnung bleibt in der "
                                       "Warteschlange und wird versendet, sobald einer eingerichtet ist."));
        return Response::json(200, body);
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(StatementRoutes)

} // namespace backend
