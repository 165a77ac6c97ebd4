#pragma once

#include "../common/json.h"
#include "../store/closing_queries.h"
#include "../store/record.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <map>

namespace backend {

class RecordStore;

// The time a closing is dated with and the schedule runs by: the server's clock, read here alone.
QDateTime closingNow();

// A daily closing (Kassenabschluss, Z-Bon). It takes every booking no closing took before (purchases,
// account transactions, finished and aborted fiscal transactions), gives them its id, numbers itself
// without gaps from 1 and fixes its figures computed from exactly the bookings it took, all in one
// write transaction. A closing that finds nothing is recorded all the same. While one is being made
// (by this process or another on the same data folder) a second one is refused as a conflict; the
// lock is a file beside the database (closing.lock).
namespace daily_closing {

enum class Origin { Route, CommandLine, Schedule };

inline constexpr char kLockFile[] = "closing.lock";

// Which bookings figures are computed of: those a closing took, or those no closing took yet within
// a span of time (by the time each was booked; aborted fiscal transactions by their end).
using Scope = closing_queries::Scope;

// The figures of a set of bookings, as a closing fixes them: the purchases and account transactions
// of a scope, and the aborted fiscal transactions of it (receipts too).
struct Figures {
    std::map<int, std::pair<qint64, qint64>> netVatByRate; // net, VAT
    std::map<int, qint64> grossByRate;
    qint64 receipts = 0;
    qint64 aborted = 0;
    qint64 firstReceipt = 0;
    qint64 lastReceipt = 0;
    QString firstInvoice;
    QString lastInvoice;
    qint64 gross = 0;
    qint64 balance = 0;
    qint64 balanceCount = 0;
    qint64 terminal = 0;
    qint64 terminalCount = 0;
    qint64 transfer = 0;
    qint64 transferCount = 0;
    qint64 depositSold = 0;
    qint64 depositReturned = 0;
    qint64 topupTerminal = 0;
    qint64 topupTransfer = 0;
    QString latestBooking; // timestamp text of the latest booking taken

    void noteReceipt(qint64 number) {
        ++receipts;
        if (number <= 0)
            return;
        if (firstReceipt == 0 || number < firstReceipt)
            firstReceipt = number;
        lastReceipt = qMax(lastReceipt, number);
    }
    void noteTime(const QString& stamp) { latestBooking = qMax(latestBooking, stamp); }
};

// Computes the figures of the scope's bookings; a closing stores exactly these, and the sales report
// computes the days that have no closing yet with it.
Figures compute(const RecordStore& store, const Scope& scope);

// Makes a closing; joins the caller's write transaction when there is one. Throws DomainError
// (conflict) while another closing is being made.
Record make(RecordStore& store, const QString& dataDir, Origin origin, const QString& userId);

// The closing's fields with "id"; with details also "vat" (highest rate first), "payments"
// (balance, terminal, transfer) and "hours" (sales per shop hour, in order).
Json toJson(const RecordStore& store, const Record& closing, bool withDetails);

// "1.234,50 €" style summary line for the command line and the log.
QString summary(const Record& closing);

} // namespace daily_closing

} // namespace backend
