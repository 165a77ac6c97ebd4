#pragma once

#include "pocketbase/record_model.h"

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>

// The account history of a group, newest first: one row per account transaction. A busy group has
// thousands, so the rows are painted by a delegate, never built as widgets.
class GroupHistoryModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupHistoryModel)

public:
    enum Role {
        TitleRole = Qt::DisplayRole, // the label of the transaction's type
        SubtitleRole = Qt::UserRole, // when it was booked, "dd.MM.yyyy HH:mm"
        AmountTextRole,              // the amount in euros, de_DE
        NegativeRole,                // bool: the amount is below zero
        HasInvoiceRole,              // bool: a purchase with an invoice, so the invoice menu is offered
    };

    explicit GroupHistoryModel(QObject* parent = nullptr);

    void setTransactions(QList<pocketbase::RecordModel> transactions);
    const QList<pocketbase::RecordModel>& transactions() const { return m_transactions; }
    // The expanded purchase of a row (empty when it has none).
    pocketbase::RecordModel purchase(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<pocketbase::RecordModel> m_transactions;
};

// A compact row: title and date at the left, the amount right-aligned in figures of equal width (red
// below zero, green otherwise), and after a gap of 8 a 40-pixel place that holds the invoice menu's
// dots when the row has an invoice, so all amounts line up. A click on the dots asks for the menu.
class GroupHistoryDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupHistoryDelegate)

public:
    static constexpr int kRowHeight = 52;
    static constexpr int kMenuWidth = 40;

    explicit GroupHistoryDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the dots of a row are drawn.
    static QRect menuRect(const QRect& row);

Q_SIGNALS:
    void invoiceMenuRequested(int row, QPoint globalPosition);
};
