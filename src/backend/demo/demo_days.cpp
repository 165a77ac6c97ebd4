#include "demo_days.h"

#include "../auth/token_service.h"
#include "../bookings/cart_pricing.h"
#include "../bookings/group_account.h"
#include "../bookings/shop_time.h"
#include "../bookings/terminal_topup.h"
#include "../common/clock.h"
#include "../devices/card_terminal.h"
#include "../devices/terminal_pairing.h"
#include "../http/request.h"
#include "../http/response.h"
#include "../http/router.h"
#include "../server_context.h"
#include "../store/record_store.h"
#include "demo_loader.h"

#include <QHostAddress>
#include <QUuid>
#include <algorithm>

namespace backend {

namespace {

// The same seed books the same days from the same data.
constexpr std::mt19937::result_type kSeed = 20260718;

// How busy the shop is by the hour (08:00 to 21:59): breakfast, a peak at noon, a bigger one in the
// late afternoon, a quiet evening.
constexpr int kFirstHour = 8;
constexpr int kHourWeights[] = {3, 5, 3, 4, 9, 6, 2, 3, 5, 8, 9, 4, 3, 1};

// Amounts the desk tops up, in cents.
constexpr qint64 kTransferAmounts[] = {5000, 8000, 10000, 15000};
constexpr qint64 kTerminalAmounts[] = {2000, 3000, 5000};

QString euros(qint64 cents) {
    return QString::asprintf("%lld.%02lld", cents / 100, cents % 100);
}

qint64 integerOf(const Record& record, const char* field) {
    const Json& value = record.value(QString::fromLatin1(field));
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

Json cartLine(const Record& product, double amount, bool isReturn) {
    Json line = Json::object();
    line["ean"] = integerOf(product, "ean");
    line["internalProductCode"] = toStd(product.text(QStringLiteral("internal_product_no")));
    line["amount"] = amount;
    if (isReturn)
        line["isReturn"] = true;
    return line;
}

} // namespace

DemoDays::DemoDays(ServerContext& context, const Router& router)
    : m_context(context)
    , m_router(router)
    , m_dice(kSeed) {}

DemoDays::~DemoDays() = default;

QDateTime DemoDays::at(const QDate& day, const QTime& time) {
    return QDateTime(day, time, shopTimeZone()).toUTC();
}

DemoDays::Result DemoDays::load(ServerContext& context, const Router& router, const QByteArray& json,
                                int days) {
    Result result;
    RecordStore& store = context.store;
    // Puts the clock back as it was, also when the load fails.
    Clock::Rewound clock;
    if (days > 0) {
        result.lastDay = shopDate(Clock::nowUtc()).addDays(-1);
        result.firstDay = result.lastDay.addDays(1 - days);
        clock.set(at(result.firstDay, QTime(7, 0)));
    }
    WriteTransaction tx(store);
    result.records = DemoLoader(store).load(json);
    if (days > 0) {
        DemoDays demo(context, router);
        demo.prepare();
        for (int i = 0; i < days; ++i) {
            for (const Event& event : demo.eventsOf(result.firstDay.addDays(i), i, days))
                demo.run(event);
        }
        result.purchases = demo.m_purchases;
        result.closings = demo.m_closings;
    }
    tx.commit();
    return result;
}

void DemoDays::setClock(const QDateTime& utc) {
    // One till: each step after the one before, so times follow the order of the numbers.
    m_now = m_now.isValid() && utc <= m_now ? m_now.addSecs(1) : utc;
    Clock::pin(m_now);
}

int DemoDays::below(int n) {
    // Not std::uniform_int_distribution: its results differ between standard libraries.
    return static_cast<int>(m_dice() % static_cast<std::mt19937::result_type>(n));
}

void DemoDays::prepare() {
    RecordStore& store = m_context.store;
    const CollectionDef& users = store.collection(QStringLiteral("users"));
    const auto user = [&](const char* role) {
        const std::optional<Record> found =
            store.findFirstBy(users, QStringLiteral("role"), QString::fromLatin1(role));
        if (!found)
            throw DemoDataError(
                QStringLiteral("Demo-Tage: kein Benutzer mit der Rolle „%1“.").arg(QLatin1String(role)));
        return *found;
    };
    m_cashier = user("cashier");
    m_service = user("service");

    for (const Record& product : store.findAllBy(store.collection(QStringLiteral("products")),
                                                 {{QStringLiteral("is_active"), true}})) {
        switch (productKind(product)) {
        case ProductKind::Normal: {
            // Goods at the rates of the shop's VAT master data (19 %, 7 %, tax-free stamps at 0 %).
            const qint64 vat = integerOf(product, "vat");
            if (integerOf(product, "stock") > 0 && (vat == 0 || vat == 7 || vat == 19))
                m_products.append(product);
            break;
        }
        case ProductKind::PricedByWeight:
            m_weighed.append(product);
            break;
        case ProductKind::Deposit:
            // Crates and bottles come back; a gas bottle's deposit is not a camp's everyday return.
            if (integerOf(product, "price_gross_cents") <= 200)
                m_deposits.append(product);
            break;
        default:
            break;
        }
    }
    const CollectionDef& groups = store.collection(QStringLiteral("groups"));
    for (const Record& card : store.findAllBy(store.collection(QStringLiteral("payment_cards")),
                                              {{QStringLiteral("is_active"), true}})) {
        if (store.findById(groups, card.text(QStringLiteral("associated_group"))))
            m_cards.append(card);
    }
    if (m_products.isEmpty() || m_cards.isEmpty())
        throw DemoDataError(
            QStringLiteral("Demo-Tage: die Demo-Daten haben keine Artikel oder Bezahlkarten."));

    CardTerminalSettings settings;
    settings.mode = CardTerminalMode::Settle; // decided right here, not by a timer
    m_terminal = std::make_unique<CardTerminal>(store, settings);
    m_reader = TerminalPairing(store).pair(QStringLiteral("KASSE1"), QStringLiteral("Kasse 1"), m_cashier.id);
}

QDateTime DemoDays::randomTime(const QDate& day) {
    int total = 0;
    for (const int w : kHourWeights)
        total += w;
    int pick = below(total);
    int hour = kFirstHour;
    for (const int w : kHourWeights) {
        if (pick < w)
            break;
        pick -= w;
        ++hour;
    }
    return at(day, QTime(hour, below(60), below(60)));
}

QList<DemoDays::Event> DemoDays::eventsOf(const QDate& day, int index, int count) {
    QList<Event> events;
    // The transfers that came in overnight, entered at the desk in the morning.
    const int transfers = 1 + below(2);
    for (int i = 0; i < transfers; ++i)
        events.append({at(day, QTime(8, 20 + 7 * i, below(60))), Kind::TransferTopup, {}});
    const int sales = 18 + below(18);
    for (int i = 0; i < sales; ++i)
        events.append({randomTime(day), chance(17) ? Kind::TerminalSale : Kind::CardSale, {}});
    // The joining group buys every day, before and after it joins.
    const QString joiner = QString::fromLatin1(kJoiningGroup);
    events.append({at(day, QTime(9, 30 + below(20), below(60))), Kind::CardSale, joiner});
    events.append({at(day, QTime(16, 10 + below(40), below(60))), Kind::CardSale, joiner});
    if (index == count / 2)
        events.append({at(day, QTime(10, 12)), Kind::Join, {}});
    events.append({at(day, QTime(10 + below(8), below(60), below(60))), Kind::TerminalTopup, {}});
    events.append({randomTime(day), Kind::DeclinedSale, {}});
    if (index < count - 1)
        events.append({at(day, closingTime()), Kind::Closing, {}});
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
    return events;
}

void DemoDays::run(const Event& event) {
    switch (event.kind) {
    case Kind::TransferTopup:
        return transferTopup(event);
    case Kind::CardSale:
        return cardSale(event);
    case Kind::TerminalSale:
        return terminalSale(event, false);
    case Kind::DeclinedSale:
        return terminalSale(event, true);
    case Kind::TerminalTopup:
        return terminalTopup(event);
    case Kind::Join:
        return join(event);
    case Kind::Closing:
        return closing(event);
    }
}

Json DemoDays::call(const Record& user, const QByteArray& method, const QString& path, const Json& body) {
    const QString token = m_context.tokens.issue(user, TokenType::Auth, Clock::nowSecs());
    Request request(method, path, {},
                    {{QByteArray("Authorization"), token.toLatin1()},
                     {QByteArray("Content-Type"), QByteArray("application/json")}},
                    body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()),
                    QHostAddress(QHostAddress::LocalHost));
    const Response response = m_router.dispatch(request);
    if (response.status() != 200)
        throw DemoDataError(QStringLiteral("Demo-Tage: %1 %2 abgelehnt (%3): %4")
                                .arg(QString::fromLatin1(method), path)
                                .arg(response.status())
                                .arg(QString::fromUtf8(response.body())));
    return parseJson(response.body()).value_or(Json::object());
}

qint64 DemoDays::balanceOf(const QString& groupId) const {
    const RecordStore& store = m_context.store;
    const std::optional<Record> group = store.findById(store.collection(QStringLiteral("groups")), groupId);
    return group ? GroupAccount(store, *group).balanceCents() : 0;
}

DemoDays::Cart DemoDays::cart(int maxLines, bool withReturns) {
    const RecordStore& store = m_context.store;
    const CollectionDef& products = store.collection(QStringLiteral("products"));
    Cart out;
    const int lines = 1 + below(maxLines);
    QStringList taken;
    for (int i = 0; i < lines; ++i) {
        if (!m_weighed.isEmpty() && chance(12)) {
            const Record& product = m_weighed.at(below(static_cast<int>(m_weighed.size())));
            out.lines.push_back(cartLine(product, (150 + below(700)) / 1000.0, false));
            continue;
        }
        const Record& product = m_products.at(below(static_cast<int>(m_products.size())));
        if (taken.contains(product.id))
            continue;
        // Never more than the shelf holds now.
        const std::optional<Record> current = store.findById(products, product.id);
        const qint64 stock = current ? integerOf(*current, "stock") : 0;
        const int wanted = chance(70) ? 1 : (chance(65) ? 2 : 3);
        if (stock <= 0)
            continue;
        taken.append(product.id);
        out.lines.push_back(cartLine(product, static_cast<double>(qMin<qint64>(wanted, stock)), false));
    }
    if (withReturns && !m_deposits.isEmpty() && chance(22)) {
        const Record& deposit = m_deposits.at(below(static_cast<int>(m_deposits.size())));
        out.lines.push_back(cartLine(deposit, -static_cast<double>(1 + below(6)), true));
    }
    if (out.lines.empty())
        out.lines.push_back(cartLine(m_products.first(), 1, false));
    // Priced as the till shows it; the server prices it again and compares.
    out.totalCents = CartPricer(store).price(QString::fromStdString(out.lines.dump())).totalCents;
    return out;
}

QString DemoDays::startTss(const QDateTime& at) {
    setClock(at);
    const Json answer = call(m_cashier, "GET",
                             QStringLiteral("/api/fennaquist/tss/%1/start")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)),
                             Json());
    return fromStd(answer.value("tss_id", std::string()));
}

Record DemoDays::paidCheckout(const QDateTime& at, qint64 cents, const Json& extra, bool approved) {
    setClock(at);
    const Record started = m_terminal->startCheckout(m_reader, cents, extra);
    setClock(at.addSecs(12 + below(15)));
    return m_terminal->settle(started.id, approved, QString());
}

void DemoDays::cardSale(const Event& event) {
    // A card whose balance pays the cart; a forced group pays with its own first card.
    std::optional<Record> card;
    Cart basket;
    for (int attempt = 0; attempt < 8 && !card; ++attempt) {
        const Record candidate = [&] {
            if (event.groupId.isEmpty())
                return m_cards.at(below(static_cast<int>(m_cards.size())));
            const auto own = std::find_if(m_cards.begin(), m_cards.end(), [&](const Record& c) {
                return c.text(QStringLiteral("associated_group")) == event.groupId;
            });
            return own != m_cards.end() ? *own : m_cards.first();
        }();
        basket = cart(attempt < 4 ? 4 : 1, true);
        const qint64 balance = balanceOf(candidate.text(QStringLiteral("associated_group")));
        if (basket.totalCents > 0 && balance - basket.totalCents >= 0)
            card = candidate;
    }
    if (!card)
        return;
    const QString tssId = startTss(event.at.addSecs(-(40 + below(80))));
    setClock(event.at);
    Json body = Json::object();
    body["cart"] = basket.lines.dump();
    body["expectedGrossTotal"] = toStd(euros(basket.totalCents));
    body["tss_id"] = toStd(tssId);
    call(m_cashier, "POST",
         QStringLiteral("/api/fennaquist/payment/%1").arg(card->text(QStringLiteral("code"))), body);
    ++m_purchases;
}

void DemoDays::terminalSale(const Event& event, bool declined) {
    const Cart basket = cart(3, false);
    const QString tssId = startTss(event.at.addSecs(-(50 + below(60))));
    const Record checkout = paidCheckout(event.at.addSecs(-30), basket.totalCents, Json::object(), !declined);
    setClock(event.at);
    if (declined) {
        // The customer had no other card: the till aborts the sale and its fiscal transaction.
        call(m_cashier, "GET", QStringLiteral("/api/fennaquist/tss/%1/cancel").arg(tssId), Json());
        return;
    }
    Json body = Json::object();
    body["cart"] = basket.lines.dump();
    body["expectedGrossTotal"] = toStd(euros(basket.totalCents));
    body["tss_id"] = toStd(tssId);
    body["sumup_tx_id"] = toStd(checkout.id);
    call(m_cashier, "POST", QStringLiteral("/api/fennaquist/payment/ec"), body);
    ++m_purchases;
}

void DemoDays::transferTopup(const Event& event) {
    // The group whose card balance is lowest among a few: it is the one that sent money.
    QString groupId;
    qint64 lowest = 0;
    for (int i = 0; i < 4; ++i) {
        const QString candidate =
            m_cards.at(below(static_cast<int>(m_cards.size()))).text(QStringLiteral("associated_group"));
        const qint64 balance = balanceOf(candidate);
        if (groupId.isEmpty() || balance < lowest) {
            groupId = candidate;
            lowest = balance;
        }
    }
    setClock(event.at);
    Json body = Json::object();
    body["amountCents"] = kTransferAmounts[below(std::size(kTransferAmounts))];
    body["type"] = "topup_transfer";
    body["note"] = "Überweisung eingegangen";
    call(m_service, "POST", QStringLiteral("/api/fennaquist/account-transactions/topup/%1").arg(groupId),
         body);
}

void DemoDays::terminalTopup(const Event& event) {
    const QString groupId =
        m_cards.at(below(static_cast<int>(m_cards.size()))).text(QStringLiteral("associated_group"));
    const qint64 cents = kTerminalAmounts[below(std::size(kTerminalAmounts))];
    // The desk starts the checkout with the top-up, as POST /api/fennaquist/sumup/initiate does.
    Json extra = terminal_topup::checkoutFields(m_context.store, groupId, cents,
                                                QStringLiteral("Aufladung am Terminal"));
    extra["topup_by"] = toStd(m_service.id);
    const Record checkout = paidCheckout(event.at.addSecs(-40), cents, extra, true);
    setClock(event.at);
    call(m_service, "POST", QStringLiteral("/api/fennaquist/terminal-topups/%1").arg(checkout.id), Json());
    ++m_purchases;
}

void DemoDays::join(const Event& event) {
    const RecordStore& store = m_context.store;
    const QString shoppingGroupId = QString::fromLatin1(kJoinedShoppingGroup);
    const std::optional<Record> shoppingGroup =
        store.findById(store.collection(QStringLiteral("shopping_groups")), shoppingGroupId);
    const std::optional<Record> group =
        store.findById(store.collection(QStringLiteral("groups")), QString::fromLatin1(kJoiningGroup));
    if (!shoppingGroup || !group)
        throw DemoDataError(
            QStringLiteral("Demo-Tage: die beitretende Gruppe oder ihre Einkaufsgemeinschaft fehlt."));
    Json emails = shoppingGroup->value(QStringLiteral("emails"));
    if (!emails.is_array())
        emails = Json::array();
    for (const Json& address : group->value(QStringLiteral("emails")))
        emails.push_back(address);
    setClock(event.at);
    Json body = Json::object();
    body["newGroupsIds"] = Json::array({toStd(group->id)});
    body["emails"] = std::move(emails);
    call(m_service, "PATCH",
         QStringLiteral("/api/fennaquist/shopping-groups/%1/members").arg(shoppingGroupId), body);
}

void DemoDays::closing(const Event& event) {
    setClock(event.at);
    call(m_service, "POST", QStringLiteral("/api/fennaquist/closings"), Json());
    ++m_closings;
}

} // namespace backend
