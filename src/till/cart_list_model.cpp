#include "till/cart_list_model.h"

#include "common/helpers.h"

#include <cmath>

CartListModel::CartListModel(Cart* cart, QObject* parent)
    : QAbstractListModel(parent)
    , m_cart(cart) {
    // The cart tells only that it changed; the rows are read anew (a cart holds a few dozen lines).
    connect(cart, &Cart::changed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int CartListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_cart)
        return 0;
    return static_cast<int>(m_cart->items().size());
}

const CartItem* CartListModel::lineAt(int row) const {
    if (!m_cart || row < 0 || row >= m_cart->items().size())
        return nullptr;
    return m_cart->items().at(row).get();
}

int CartListModel::rowOf(const CartItem* line) const {
    return m_cart && line ? static_cast<int>(m_cart->indexOf(line)) : -1;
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
    return QStringLiteral("(zu je ") +
           NumberFormatters::currency(static_cast<double>(line.product().priceGrossCents()) / 100.0) +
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
        return NumberFormatters::currency(static_cast<double>(line->lineTotalCents()) / 100.0);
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
