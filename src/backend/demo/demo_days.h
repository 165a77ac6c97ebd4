#pragma once

#include "../common/json.h"
#include "../store/record.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QTime>
#include <memory>
#include <random>

namespace backend {

class CardTerminal;
class Router;
struct ServerContext;

// The demo's past shop days: sales booked through the server's own routes, as the till, the service
// desk and the back office make them. Card payments (some with deposit and deposit returns, some with
// weighed goods), card-terminal sales, top-ups by transfer and at the terminal, a sale aborted after
// the terminal declined the card, one group joining a shopping group on the middle day, and a daily
// closing late in the evening of every day but the last, whose bookings stay open for a closing at the
// screen. The clock is put at each booking's moment; every choice comes from a fixed seed, so the same
// data books the same days. Any booking the server refuses fails the whole load.
class DemoDays final {
public:
    static constexpr int kDefaultDays = 3;
    static constexpr int kMaxDays = 14;
    // The group that joins the shopping group on the middle day, and that shopping group.
    static constexpr char kJoiningGroup[] = "grp000000000004";
    static constexpr char kJoinedShoppingGroup[] = "sgr000000000002";
    // The evening the closing of a day is made at (shop time).
    static QTime closingTime() { return QTime(23, 40); }

    struct Result {
        QMap<QString, int> records; // of the data file, per collection
        QDate firstDay;             // invalid without days
        QDate lastDay;
        int purchases = 0;
        int closings = 0;
    };

    // Loads the demo data file into the empty store and books the `days` shop days before today, all in
    // one write transaction. With days, the data file's records are dated early on the first day, so
    // the starting balances come before the first sale.
    static Result load(ServerContext& context, const Router& router, const QByteArray& json, int days);

    // The moment of a shop-local time on a shop day.
    static QDateTime at(const QDate& day, const QTime& time);

    ~DemoDays();
    DemoDays(const DemoDays&) = delete;
    DemoDays& operator=(const DemoDays&) = delete;

private:
    enum class Kind { TransferTopup, CardSale, TerminalSale, DeclinedSale, TerminalTopup, Join, Closing };
    struct Event {
        QDateTime at;
        Kind kind;
        QString groupId; // a card sale of this group; empty: a random card
    };
    struct Cart {
        Json lines = Json::array();
        qint64 totalCents = 0;
    };

    DemoDays(ServerContext& context, const Router& router);

    void prepare();
    QList<Event> eventsOf(const QDate& day, int index, int count);
    void run(const Event& event);

    // A route called as `user`, answered with 200; its body.
    Json call(const Record& user, const QByteArray& method, const QString& path, const Json& body);
    // Pins the clock at utc, or a second after the last step when utc is not later.
    void setClock(const QDateTime& utc);

    void cardSale(const Event& event);
    void terminalSale(const Event& event, bool declined);
    void transferTopup(const Event& event);
    void terminalTopup(const Event& event);
    void join(const Event& event);
    void closing(const Event& event);

    QString startTss(const QDateTime& at);
    Record paidCheckout(const QDateTime& at, qint64 cents, const Json& extra, bool approved);
    Cart cart(int maxLines, bool withReturns);
    qint64 balanceOf(const QString& groupId) const;
    QDateTime randomTime(const QDate& day);
    int below(int n);
    bool chance(int percent) { return below(100) < percent; }

    ServerContext& m_context;
    const Router& m_router;
    std::mt19937 m_dice;
    std::unique_ptr<CardTerminal> m_terminal;
    Record m_cashier;
    Record m_service;
    Record m_reader;
    QList<Record> m_products; // sold by the piece
    QList<Record> m_weighed;
    QList<Record> m_deposits;
    QList<Record> m_cards; // active cards of groups
    QDateTime m_now;       // the clock's last step
    int m_purchases = 0;
    int m_closings = 0;
};

} // namespace backend
