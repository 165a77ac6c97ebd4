#pragma once

#include <QListView>
#include <optional>

// The cart list's view. A Qt list view lays its items out on a timer after rows come or go and then
// repaints its whole viewport; a cart's rows all have one height, so this view lays them out at once
// (a new line is painted in the same frame as the new total) and repaints only the band from the first
// row that moved to the end of the rows, old or new. Anything else (a reset, a resize, a scrolled
// view) repaints as a list view does.
class CartView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CartView)

public:
    explicit CartView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void reset() override;
    void doItemsLayout() override;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    void rowsMovedFrom(int row);

    std::optional<int> m_firstMovedRow; // since the last layout; none: repaint all
    int m_laidOutRows = 0;
    int m_rowHeight = 0;
};
