#pragma once

#include "pocketbase/json.h"
#include "pocketbase/record_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>

// The parked carts of the backend (/api/fennaquist/parked-carts): listing, parking and deleting.
// Stateless; failures reach the caller as thrown, and errorText() words them.
class ParkedCartService final {
public:
    ParkedCartService() = delete;

    // The German text of a failed call.
    static QString errorText(const std::exception& error);

    // GET: the parked carts of the answer's "items", newest first as the backend sorts them; entries
    // that are no objects are left out, an answer without a list gives none.
    static QCoro::Task<QList<pocketbase::RecordModel>> list();

    // The writes carry the idempotency key of the user's action (ActionKey): a repeat after a lost
    // answer parks no second copy, and a repeated delete is answered like the first.
    // POST {"label", "items", "total"}: parks a cart.
    static QCoro::Task<void> park(QString label, pocketbase::Json items, qint64 totalCents,
                                  QString actionKey);

    // DELETE …/{id}: the parked copy has served.
    static QCoro::Task<void> remove(QString id, QString actionKey);
};
