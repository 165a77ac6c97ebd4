#include "purchase_request.h"

#include "../bookings/money.h"
#include "../http/body_reader.h"

#include <optional>

namespace backend {

PurchaseRequest PurchaseRequest::fromBody(const Json& body) {
    PurchaseRequest request;
    BodyReader errors(body);

    const auto cart = body.find("cart");
    if (cart == body.end() || cart->is_null())
        errors.fail("cart", "validation_required", QStringLiteral("Der Warenkorb fehlt."));
    else if (!cart->is_string() || cart->get_ref<const std::string&>().empty())
        errors.fail("cart", "validation_invalid_type",
                    QStringLiteral("Der Warenkorb muss als JSON-Text gesendet werden."));
    else
        request.cartText = fromStd(cart->get<std::string>());

    const auto total = body.find("expectedGrossTotal");
    const std::optional<qint64> cents = total != body.end() && total->is_string()
                                            ? money::parseDecimalEuros(fromStd(total->get<std::string>()))
                                            : std::nullopt;
    if (total == body.end() || total->is_null())
        errors.fail("expectedGrossTotal", "validation_required",
                    QStringLiteral("Der erwartete Gesamtbetrag fehlt."));
    else if (!cents)
        errors.fail(
            "expectedGrossTotal", "validation_invalid_value",
            QStringLiteral("Der erwartete Gesamtbetrag muss in Euro mit Punkt und zwei Nachkommastellen "
                           "angegeben sein, z. B. 12.50."));
    else
        request.expectedTotalCents = *cents;

    const auto tss = body.find("tss_id");
    if (tss == body.end() || tss->is_null())
        errors.fail("tss_id", "validation_required", QStringLiteral("Die TSS-ID fehlt."));
    else if (!tss->is_string())
        errors.fail("tss_id", "validation_invalid_type", QStringLiteral("Die TSS-ID muss ein Text sein."));
    else
        request.tssId = fromStd(tss->get<std::string>());

    errors.check();
    return request;
}

} // namespace backend
