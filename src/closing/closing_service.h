#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <exception>

// A daily closing as the back office lists it.
struct ClosingSummary {
    QString id;
    qint64 number = 0;
    QDate businessDate;
    QDateTime closedAt;    // UTC
    QDateTime periodStart; // UTC; invalid for the first closing
    qint64 receiptCount = 0;
    qint64 abortedCount = 0;
    qint64 grossCents = 0;
    qint64 netCents = 0;
    qint64 vatCents = 0;
    qint64 balanceCents = 0;
    qint64 terminalCents = 0;
    qint64 transferCents = 0;
    qint64 depositSoldCents = 0;
    qint64 depositReturnedCents = 0;
    qint64 topupTerminalCents = 0;
    qint64 topupTransferCents = 0;
};

struct ClosingVatRow {
    int vatPercent = 0;
    qint64 netCents = 0;
    qint64 vatCents = 0;
    qint64 grossCents = 0;
};

struct ClosingPaymentRow {
    QString paymentType; // "balance", "terminal", "transfer"
    qint64 amountCents = 0;
    qint64 count = 0;
};

struct ClosingHour {
    QString hour; // "2026-07-01 14:00", shop time
    qint64 grossCents = 0;
    qint64 receiptCount = 0;
};

struct ClosingDetails {
    ClosingSummary summary;
    QList<ClosingVatRow> vat;
    QList<ClosingPaymentRow> payments;
    QList<ClosingHour> hours;
};

// What a closing made now would take: the bookings since the last closing that no closing has taken yet,
// counted by the server as a closing counts them. The server decides at the moment of the closing; this
// is what the confirmation names.
struct ClosingPreview {
    QDateTime from;          // UTC; invalid when there was no closing before
    QDateTime to;            // UTC, the server's now
    qint64 receiptCount = 0; // receipts, aborted fiscal transactions among them
    qint64 abortedCount = 0;
    qint64 grossCents = 0; // sales, without top-ups
};

// The back office's calls for daily closings and the tax-audit export. Stateless; every call has the
// client's time limit (the export's download a limit of its own, below). Failures are not caught here:
// they reach the caller, which shows errorText().
class ClosingService final {
public:
    ClosingService() = delete;

    // GET api/fennaquist/closings: every closing, newest first.
    static QCoro::Task<QList<ClosingSummary>> list();
    // GET api/fennaquist/closings/{id}: with its figures per VAT rate, per payment type and per hour.
    static QCoro::Task<ClosingDetails> details(QString id);
    // GET api/fennaquist/closings/preview: what a closing made now would take.
    static QCoro::Task<ClosingPreview> preview();
    // POST api/fennaquist/closings under the action's idempotency key: a repeat after a lost answer makes
    // no second closing and answers the first.
    static QCoro::Task<ClosingSummary> create(QString actionKey);
    // GET api/fennaquist/closings/{id}/report: the Z-Bon PDF.
    static QCoro::Task<QByteArray> report(QString id);
    // The export's limit: how long its download may go without a byte. The server assembles the whole
    // archive before it sends the first one, and a large archive may come slowly; only silence ends it.
    static constexpr std::chrono::milliseconds kExportIdleLimit{std::chrono::minutes(2)};

    // GET api/fennaquist/dsfinvk?from&to: the export ZIP.
    static QCoro::Task<QByteArray> exportDsfinvk(QDate from, QDate to);

    // The server's German message when it gave one, else a fixed German text.
    static QString errorText(const std::exception& error);
};
