#pragma once

#include "common/types.h"
#include "pocketbase/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

// The back office's calls for products and stock: the overview of one product, the deposit products
// to link, saving a product and booking a stock change. Stateless. Failures are not caught here: a
// pocketbase::ClientException of the backend client (or RecordFormatError for a record that cannot be
// read) reaches the caller, which shows errorText(). Nothing is retried.
class ProductService final {
public:
    ProductService() = delete;

    // The product read afresh by id with its deposit links, then its 10 newest stock movements
    // ("-created", "purchase" expanded). Two requests, one after the other.
    static QCoro::Task<ProductOverview> loadOverview(QString productId);

    // Every deposit product, inactive ones included, sorted by name (all pages). A backend client
    // error gives an empty list; a record that cannot be read throws RecordFormatError.
    static QCoro::Task<QList<Product>> fetchDeposits();

    // The writes carry the idempotency key of the user's action (ActionKey): a repeat after a lost
    // answer books nothing twice.
    // POST api/fennaquist/products/ and PUT api/fennaquist/products/{id} with the editor's body (the
    // product with its deposit links); the answers are not read.
    static QCoro::Task<void> createProduct(pocketbase::Json body, QString actionKey);
    static QCoro::Task<void> updateProduct(QString productId, pocketbase::Json body, QString actionKey);

    // POST api/fennaquist/products/{id}/stock with {"delta", "type"} and, when given, "note".
    static QCoro::Task<void> adjustStock(QString productId, qint64 delta, QString type,
                                         std::optional<QString> note, QString actionKey);

    // The text of a failure as shown after a fixed German prefix: the client error's text form, or
    // the message of any other error.
    static QString errorText(const std::exception& error);
    // The "data" object of a refused request, or null when the failure carries none.
    static pocketbase::Json validationData(const std::exception& error);
};
