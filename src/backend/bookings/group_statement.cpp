#include "group_statement.h"

#include "../store/account_history.h"
#include "../store/domain_error.h"
#include "../store/record_store.h"
#include "group_account.h"

#include <QLocale>
#include <stdexcept>

namespace backend::group_statement {

namespace {

const QString kGroups = QStringLiteral("groups");
const QString kShoppingGroups = QStringLiteral("shopping_groups");

std::optional<Record> findIn(const RecordStore& store, const QString& collection, const QString& id) {
    return isValidRecordId(id) ? store.findById(store.collection(collection), id) : std::nullopt;
}

QStringList addressOf(const Record& group) {
    QStringList out;
    for (const char* field : {"invoice_recipient", "invoice_street"}) {
        const QString line = group.text(QString::fromLatin1(field)).trimmed();
        if (!line.isEmpty())
            out.append(line);
    }
    const QString city = (group.text(QStringLiteral("invoice_postcode")).trimmed() + QLatin1Char(' ') +
                          group.text(QStringLiteral("invoice_city")).trimmed())
                             .trimmed();
    if (!city.isEmpty())
        out.append(city);
    return out;
}

qint64 intOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

QString quantityOf(const Json& line) {
    static const QLocale german(QLocale::German, QLocale::Germany);
    const auto amount = line.find("amount");
    if (amount == line.end() || !amount->is_number())
        return QString();
    const double value = amount->get<double>();
    if (line.value("special_type", Json()) == "priced_by_weight")
        return german.toString(value, 'f', 3) + QStringLiteral(" kg");
    return QString::number(static_cast<qint64>(value));
}

QList<Line> linesOf(const Json& cart) {
    QList<Line> out;
    if (!cart.is_array())
        return out;
    for (const Json& item : cart) {
        if (!item.is_object())
            continue;
        Line line;
        const auto name = item.find("name");
        line.label = name != item.end() && name->is_string() ? fromStd(name->get<std::string>()) : QString();
        if (item.value("is_return", Json(false)) == Json(true))
            line.label = QStringLiteral("%1 (Rückgabe)").arg(line.label);
        line.quantity = quantityOf(item);
        line.vatPercent = static_cast<int>(intOf(item, "vat"));
        line.totalCents = intOf(item, "total_cents");
        out.append(std::move(line));
    }
    return out;
}

bool isCredit(const QString& type) {
    return type == QLatin1String("topup_transfer") || type == QLatin1String("topup_ec") ||
           type == QLatin1String("initial_balance");
}

Json bookingJson(const Booking& b, bool withLines) {
    Json out = Json::object();
    out["id"] = toStd(b.id);
    out["created"] = toStd(b.created);
    out["type"] = toStd(b.type);
    out["group"] = toStd(b.group);
    out["amount_cents"] = b.amountCents;
    out["note"] = toStd(b.note);
    if (!withLines)
        return out;
    out["invoice_number"] = toStd(b.invoiceNumber);
    out["total_cents"] = b.purchaseTotalCents;
    Json lines = Json::array();
    for (const Line& l : b.lines)
        lines.push_back(Json{{"label", toStd(l.label)},
                             {"quantity", toStd(l.quantity)},
                             {"vat", l.vatPercent},
                             {"total_cents", l.totalCents}});
    out["lines"] = std::move(lines);
    return out;
}

} // namespace

QString Statement::groupName(const QString& groupId) const {
    for (const auto& [id, name] : groups) {
        if (id == groupId)
            return name;
    }
    return QString();
}

Statement build(const RecordStore& store, const QString& id, const ShopProfile& shop) {
    Statement s;
    std::optional<Record> shoppingGroup;
    std::optional<Record> group = findIn(store, kGroups, id);
    if (group) {
        const QString shared = group->text(QStringLiteral("shopping_group"));
        if (!shared.isEmpty())
            shoppingGroup = findIn(store, kShoppingGroups, shared);
    } else {
        shoppingGroup = findIn(store, kShoppingGroups, id);
        if (!shoppingGroup)
            throw DomainError::notFound(
                QStringLiteral("Die Gruppe oder Einkaufsgemeinschaft wurde nicht gefunden."));
    }

    QStringList groupIds;
    std::optional<Record> addressee = group;
    if (shoppingGroup) {
        s.accountId = shoppingGroup->id;
        s.sharedAccount = true;
        groupIds = account_history::membersOf(store.database(), shoppingGroup->id);
        addressee = findIn(store, kGroups, shoppingGroup->text(QStringLiteral("responsible_group")));
        if (!addressee && !groupIds.isEmpty())
            addressee = findIn(store, kGroups, groupIds.first());
        s.name = QStringLiteral("Einkaufsgemeinschaft %1")
                     .arg(addressee ? addressee->text(QStringLiteral("name")) : shoppingGroup->id);
    } else {
        s.accountId = group->id;
        groupIds = {group->id};
        s.name = group->text(QStringLiteral("name"));
    }
    for (const QString& member : groupIds) {
        const std::optional<Record> g = findIn(store, kGroups, member);
        s.groups.append({member, g ? g->text(QStringLiteral("name")) : member});
    }
    if (addressee) {
        s.address = addressOf(*addressee);
        s.customerNumber = addressee->text(QStringLiteral("customer_number"));
    }
    s.createdAt = nowTimestamp();

    for (const account_history::Entry& e : account_history::ofGroups(store.database(), groupIds)) {
        Booking b;
        b.id = e.id;
        b.created = e.created;
        b.type = e.type;
        b.group = e.group;
        b.amountCents = e.amountCents;
        b.note = e.note;
        if (s.periodStart.isEmpty())
            s.periodStart = e.created;
        s.periodEnd = qMax(s.periodEnd, e.created);
        if (isCredit(e.type)) {
            s.creditsCents += e.amountCents;
            s.credits.append(std::move(b));
        } else if (e.type == QLatin1String("purchase")) {
            b.invoiceNumber = e.invoiceNumber;
            b.purchaseTotalCents = e.purchaseTotalCents;
            b.lines = linesOf(e.cart);
            if (e.cart.is_array()) {
                for (const Json& line : e.cart) {
                    if (!line.is_object() || line.value("special_type", Json()) != "deposit")
                        continue;
                    const qint64 cents = intOf(line, "total_cents");
                    (cents >= 0 ? s.depositSoldCents : s.depositReturnedCents) += cents;
                }
            }
            s.purchasesCents += e.amountCents;
            s.purchases.append(std::move(b));
        } else {
            s.othersCents += e.amountCents;
            s.others.append(std::move(b));
        }
    }
    s.balanceCents = s.creditsCents + s.purchasesCents + s.othersCents;
    // The listed bookings are the balance's own, read in the same transaction: they must agree.
    const std::optional<Record> member =
        group ? group : (groupIds.isEmpty() ? std::nullopt : findIn(store, kGroups, groupIds.first()));
    if (member && GroupAccount(store, *member).balanceCents() != s.balanceCents)
        throw std::logic_error("statement does not add up to the balance");
    s.balanceNote = s.balanceCents > 0   ? shop.statementCreditNote
                    : s.balanceCents < 0 ? shop.statementDebtNote
                                         : QStringLiteral("Das Konto ist ausgeglichen.");
    return s;
}

QStringList allAccounts(const RecordStore& store) {
    return account_history::allAccounts(store.database());
}

Json toJson(const Statement& s) {
    Json out = Json::object();
    out["id"] = toStd(s.accountId);
    out["kind"] = s.sharedAccount ? "shopping_group" : "group";
    out["name"] = toStd(s.name);
    out["customer_number"] = toStd(s.customerNumber);
    Json groups = Json::array();
    for (const auto& [id, name] : s.groups)
        groups.push_back(Json{{"id", toStd(id)}, {"name", toStd(name)}});
    out["groups"] = std::move(groups);
    Json address = Json::array();
    for (const QString& line : s.address)
        address.push_back(toStd(line));
    out["address"] = std::move(address);
    out["period_start"] = toStd(s.periodStart);
    out["period_end"] = toStd(s.periodEnd);
    out["created"] = toStd(s.createdAt);
    for (const auto& [key, list, withLines] :
         {std::tuple{"credits", &s.credits, false}, std::tuple{"purchases", &s.purchases, true},
          std::tuple{"others", &s.others, false}}) {
        Json items = Json::array();
        for (const Booking& b : *list)
            items.push_back(bookingJson(b, withLines));
        out[key] = std::move(items);
    }
    out["credits_cents"] = s.creditsCents;
    out["purchases_cents"] = s.purchasesCents;
    out["others_cents"] = s.othersCents;
    out["deposit_sold_cents"] = s.depositSoldCents;
    out["deposit_returned_cents"] = s.depositReturnedCents;
    out["deposit_out_cents"] = s.depositOutCents();
    out["balance_cents"] = s.balanceCents;
    out["balance_note"] = toStd(s.balanceNote);
    return out;
}

QString sendKey(const Statement& s) {
    return s.accountId + QLatin1Char('@') + (s.periodEnd.isEmpty() ? QStringLiteral("-") : s.periodEnd);
}

} // namespace backend::group_statement
