#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>

// Opens and aborts the fiscal (TSS) transaction of a sale on the backend, which drives the device.
// Stateless: the TSS id lives in the cart. Nothing is caught here: a pocketbase::ClientException of
// the backend client, and RecordFormatError for a start answer without a text "tss_id", reach the
// caller unchanged, and nothing is retried; errorText() words them.
class TssService final {
public:
    TssService() = delete;

    // The German text of a failed start or abort (shown after "TSS Fehler: ").
    static QString errorText(const std::exception& error);

    // GET /api/fennaquist/tss/{request id}/start with a fresh version-4 UUID as the request id;
    // returns the answer's "tss_id".
    static QCoro::Task<QString> startSession();

    // GET /api/fennaquist/tss/{tssId}/cancel; the answer's body is ignored.
    static QCoro::Task<void> abortSession(QString tssId);

    // A new request id: a random version-4 UUID in its 36-character form without braces.
    static QString newRequestId();
};
