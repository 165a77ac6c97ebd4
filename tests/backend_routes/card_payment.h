#pragma once

// A payment with a group's payment card as the till makes it, on the demo data: two water bottles with
// their deposit and one bottle given back, 2 × (0,69 € + 0,15 €) − 0,15 € = 1,53 €.

#include "shopping_groups/route_client.h"

#include <QDebug>
#include <QString>
#include <string>

namespace fqtest {

// Pays with one of the group's active cards (found by admin) through payer (a till or desk client). Returns
// the purchase id, or nothing when the group has no active card or the server refused the payment.
inline QString payWithGroupCard(RouteClient& admin, RouteClient& payer, const QString& groupId) {
    const QList<pocketbase::RecordModel> cards =
        admin.list(QStringLiteral("payment_cards"),
                   QStringLiteral("associated_group = '%1' && is_active = true").arg(groupId));
    if (cards.isEmpty())
        return QString();
    const pocketbase::Json cart = pocketbase::Json::array(
        {pocketbase::Json{{"ean", 4174990076188LL}, {"internalProductCode", "100001"}, {"amount", 2.0}},
         pocketbase::Json{{"ean", 2000001000007LL},
                          {"internalProductCode", "900001"},
                          {"amount", -1.0},
                          {"isReturn", true}}});
    const Reply r = payer.send(
        "POST",
        QStringLiteral("api/fennaquist/payment/") + cards.first().getStringValue(QStringLiteral("code")),
        pocketbase::Json{{"cart", cart.dump()}, {"expectedGrossTotal", "1.53"}, {"tss_id", ""}});
    if (r.status != 200)
        qWarning() << r.status << r.message();
    return QString::fromStdString(r.body.value("purchase_id", std::string()));
}

} // namespace fqtest
