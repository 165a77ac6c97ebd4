#pragma once

#include <QString>

namespace backend {

// The backend path that serves a purchase's invoice PDF to a signed-in user (Authorization header):
// GET /api/fennaquist/purchases/{id}/invoice. Payment answers hand it out as "invoice_url"; a till
// puts its own backend address in front.
inline QString invoicePath(const QString& purchaseId) {
    return QStringLiteral("/api/fennaquist/purchases/") + purchaseId + QStringLiteral("/invoice");
}

} // namespace backend
