#pragma once

#include <QList>
#include <QListView>
#include <optional>

// The cart list's view. A Qt list view lays its items out on a timer after rows come or go and then
// repaints its whole viewport. A cart's rows all have one height, so this view lays them out at once (a
// new line is painted in the same frame as the new total) and moves the pixels of the rows that only
// moved: a line scanned on top paints its own rows and shifts the others down, a line taken out shifts
// the rows below it up and paints what comes into view; a row changed since the last paint is painted
// where it is shifted to. Anything else (a reset, a resize, a scrolled
// view, several changes before one layout) repaints as a list view does, or from the first row that
// changed to the end of the rows.
class CartView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CartView)

public:
    explicit CartView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void reset() override;
    void doItemsLayout() override;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void paintEvent(QPaintEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    // The rows that came (count > 0) or went (count < 0) since the last layout.
    struct Move {
        int first = 0;
        int count = 0;
        bool alone = true; // the only change since the last layout
    };
    void noteMove(int first, int count);
    void showMove(const Move& move, int rowsBefore);

    std::optional<Move> m_move; // none: repaint all
    // Rows whose texts changed since the list was last painted: their old pixels must not be shifted
    // into place as if they were still right.
    QList<int> m_changedRows;
    // Rows moved more than once before one layout: which rows the changed ones are now is not known,
    // so until the next paint every change repaints from its first row to the end.
    bool m_changedRowsLost = false;
    QMetaObject::Connection m_rowsRemoved;
    int m_laidOutRows = 0;
    int m_rowHeight = 0;
};
