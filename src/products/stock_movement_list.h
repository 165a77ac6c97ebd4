#pragma once

#include "pocketbase/record_model.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

// How a stock movement's "type" is shown; a type not in the list shows its own text and a question
// mark. Compared exactly, case included.
QString movementLabel(const QString& type);
char16_t movementIcon(const QString& type);
// "+" before 1 or more, the plain number otherwise: "+3", "0", "-2".
QString movementQuantityText(qint64 quantity);

// The newest stock movements of one product as received ("quantity", "type", "created").
class StockMovementListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockMovementListModel)

public:
    enum Role {
        LabelRole = Qt::DisplayRole,
        IconRole = Qt::UserRole + 1, // the glyph's codepoint
        DateRole,                    // "dd.MM.yyyy HH:mm" in local time
        QuantityRole,                // as movementQuantityText gives it
    };

    explicit StockMovementListModel(QObject* parent = nullptr);

    void setMovements(QList<pocketbase::RecordModel> movements);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<pocketbase::RecordModel> m_movements;
};

// One compact row: the kind's icon, its label with the date under it, the quantity at the end.
class StockMovementDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockMovementDelegate)

public:
    static constexpr int kRowHeight = 48;

    explicit StockMovementDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
