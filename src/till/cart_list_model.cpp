#include "till/cart_list_model.h"

#include "common/helpers.h"
#include "common/money.h"

#include <cmath>

CartListModel::CartListModel(Cart* cart, QObject* parent)
    : QAbstractListModel(parent)
    , m_cart(cart) {
    if (cart) {
        for (const Cart::Line& line : cart->items())
            m_rows.append(Row{line, line->amount()});
        // The cart tells only that it changed; what changed is found by comparing (a cart holds a
        // few dozen lines).
        connect(cart, &Cart::changed, this, &CartListModel::follow);
        connect(cart, &QObject::destroyed, this, &CartListModel::follow);
    }
}

void CartListModel::follow() {
    const QList<Cart::Line> now = m_cart ? m_cart->items() : QList<Cart::Line>();
    const qsizetype before = m_rows.size();
    qsizetype head = 0;
    while (head < before && head < now.size() && m_rows.at(head).line == now.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < before - head && tail < now.size() - head &&
           m_rows.at(before - 1 - tail).line == now.at(now.size() - 1 - tail))
        ++tail;
    const qsizetype gone = before - head - tail;
    const qsizetype come = now.size() - head - tail;
    if (gone > 0 && gone == come) {
        // As many lines came as went (the deposit lines of a merged scan are made anew): the rows
        // stay and show their new lines.
        // Row by row: a view repaints a changed row alone, but a changed range as its whole viewport.
        for (qsizetype i = 0; i < come; ++i) {
            const Cart::Line& line = now.at(head + i);
            m_rows[head + i] = Row{line, line->amount()};
            const QModelIndex changed = index(static_cast<int>(head + i));
            Q_EMIT dataChanged(changed, changed);
        }
    } else if (gone > 0) {
        beginRemoveRows(QModelIndex(), static_cast<int>(head), static_cast<int>(head + gone - 1));
        m_rows.remove(head, gone);
        endRemoveRows();
    }
    if (come > 0 && gone != come) {
        beginInsertRows(QModelIndex(), static_cast<int>(head), static_cast<int>(head + come - 1));
        for (qsizetype i = 0; i < come; ++i) {
            const Cart::Line& line = now.at(head + i);
            m_rows.insert(head + i, Row{line, line->amount()});
        }
        endInsertRows();
    }
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        Row& shown = m_rows[row];
        if (shown.amount == shown.line->amount())
            continue;
        shown.amount = shown.line->amount();
        const QModelIndex changed = index(static_cast<int>(row));
        Q_EMIT dataChanged(changed, changed, {AmountTextRole, UnitPriceTextRole, LineTotalTextRole});
    }
}

int CartListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_rows.size());
}

const CartItem* CartListModel::lineAt(int row) const {
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    return m_rows.at(row).line.get();
}

int CartListModel::rowOf(const CartItem* line) const {
    if (!line)
        return -1;
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).line.get() == line)
            return static_cast<int>(row);
    }
    return -1;
}

void CartListModel::setEditingLine(const CartItem* line) {
    if (line == m_editingLine)
        return;
    const int before = rowOf(m_editingLine);
    m_editingLine = line;
    const int after = rowOf(line);
    for (const int row : {before, after}) {
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {IsEditingRole});
    }
}

QString CartListModel::amountText(const CartItem& line) {
    switch (line.product().specialType()) {
    case ProductSpecialType::pricedByWeight:
        return NumberFormatters::weight(line.amount()) + QStringLiteral(" x ");
    case ProductSpecialType::pricedByAmount:
        // The typed euros are the line's price; as a count it is one article.
        return QStringLiteral("1 x ");
    default:
        return QString::number(static_cast<qint64>(std::trunc(line.amount()))) + QStringLiteral(" x ");
    }
}

QString CartListModel::unitPriceText(const CartItem& line) {
    if (line.amount() == 1.0 || line.amount() == -1.0 ||
        line.product().specialType() == ProductSpecialType::pricedByAmount)
        return QString();
    return QStringLiteral("(zu je ") + money::currencyText(line.product().priceGrossCents()) +
           QStringLiteral(")");
}

bool CartListModel::isEditable(const CartItem& line) {
    const ProductSpecialType kind = line.product().specialType();
    return !line.isDeposit() && kind != ProductSpecialType::pricedByAmount &&
           kind != ProductSpecialType::priceCoded;
}

QVariant CartListModel::data(const QModelIndex& index, int role) const {
    const CartItem* line = index.isValid() ? lineAt(index.row()) : nullptr;
    if (!line)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case LabelRole:
        return line->product().label();
    case AmountTextRole:
        return amountText(*line);
    case UnitPriceTextRole:
        return unitPriceText(*line);
    case LineTotalTextRole:
        return money::currencyText(line->lineTotalCents());
    case IsDepositRole:
        return line->isDeposit();
    case IsEditableRole:
        return isEditable(*line);
    case IsEditingRole:
        return line == m_editingLine;
    default:
        return {};
    }
}

QHash<int, QByteArray> CartListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(AmountTextRole, "amountText");
    names.insert(LabelRole, "label");
    names.insert(UnitPriceTextRole, "unitPriceText");
    names.insert(LineTotalTextRole, "lineTotalText");
    names.insert(IsDepositRole, "isDeposit");
    names.insert(IsEditableRole, "isEditable");
    names.insert(IsEditingRole, "isEditing");
    return names;
}
