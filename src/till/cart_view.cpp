#include "till/cart_view.h"

#include <QScrollBar>
#include <algorithm>
#include <utility>

CartView::CartView(QWidget* parent)
    : QListView(parent) {
    setUniformItemSizes(true);
}

void CartView::setModel(QAbstractItemModel* model) {
    m_move.reset();
    disconnect(m_rowsRemoved);
    QListView::setModel(model);
    if (model) {
        // After the view's own handling of the removal: the rows are gone, the layout can follow.
        m_rowsRemoved =
            connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { executeDelayedItemsLayout(); });
    }
}

void CartView::reset() {
    m_move.reset();
    QListView::reset();
}

void CartView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                           const QList<int>& roles) {
    QListView::dataChanged(topLeft, bottomRight, roles);
    if (topLeft.isValid() && bottomRight.isValid() && !topLeft.parent().isValid()) {
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
            m_changedRows.append(row);
    }
}

void CartView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    m_changedRows.clear();
    m_changedRowsLost = false;
}

void CartView::noteMove(int first, int count) {
    if (m_move)
        m_move = Move{qMin(m_move->first, first), 0, false};
    else
        m_move = Move{first, count, true};
}

void CartView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QListView::rowsInserted(parent, start, end);
    if (!parent.isValid())
        noteMove(start, end - start + 1);
    executeDelayedItemsLayout();
}

void CartView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    if (!parent.isValid())
        noteMove(start, -(end - start + 1));
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void CartView::doItemsLayout() {
    const std::optional<Move> move = std::exchange(m_move, std::nullopt);
    const int rowsBefore = m_laidOutRows;
    m_laidOutRows = model() ? model()->rowCount(rootIndex()) : 0;
    QWidget* area = viewport();
    const auto noteRowHeight = [this] {
        if (m_laidOutRows > 0)
            m_rowHeight = visualRect(model()->index(0, 0, rootIndex())).height();
    };
    if (!move || !isVisible() || area->testAttribute(Qt::WA_UpdatesDisabled)) {
        QListView::doItemsLayout();
        noteRowHeight();
        m_changedRowsLost = true;
        return;
    }
    const int scrolledBefore = verticalScrollBar()->value();
    const int shiftedBefore = horizontalScrollBar()->value();
    const QSize sizeBefore = area->size();
    // The list view's layout asks for its whole viewport; what changed is asked for below. A layout
    // that scrolled the rows or resized the viewport (its scroll bar shown or hidden) repaints all of
    // it, as those repaints were not let through either.
    area->setAttribute(Qt::WA_UpdatesDisabled, true);
    QListView::doItemsLayout();
    area->setAttribute(Qt::WA_UpdatesDisabled, false);
    noteRowHeight();
    if (verticalScrollBar()->value() != scrolledBefore || horizontalScrollBar()->value() != shiftedBefore ||
        area->size() != sizeBefore || m_rowHeight <= 0) {
        area->update();
        m_changedRowsLost = true;
        return;
    }
    showMove(*move, rowsBefore);
}

void CartView::showMove(const Move& move, int rowsBefore) {
    QWidget* area = viewport();
    const int top = move.first * m_rowHeight - verticalOffset();
    const int oldBottom = rowsBefore * m_rowHeight - verticalOffset();
    const int newBottom = m_laidOutRows * m_rowHeight - verticalOffset();
    // The in-place editor lies over a row: its pixels are not to be shifted with the rows.
    const bool editorShown =
        std::any_of(area->children().cbegin(), area->children().cend(), [](QObject* child) {
            const auto* widget = qobject_cast<QWidget*>(child);
            return widget && widget->isVisible();
        });
    const int firstKept = move.count > 0 ? move.first : move.first - move.count;
    const bool shift = move.alone && move.count != 0 && !editorShown && !m_changedRowsLost;
    // The changed rows where they are now.
    QList<int> changedNow;
    if (move.alone && !m_changedRowsLost) {
        for (const int row : std::as_const(m_changedRows)) {
            if (row < move.first)
                changedNow.append(row);
            else if (row >= firstKept)
                changedNow.append(row + move.count);
        }
    } else {
        m_changedRowsLost = true;
    }
    if (shift) {
        // The rows below the change keep their pixels: shifted by the rows that came or went, within
        // the rows' band; what the shift uncovers (the new rows, or what comes into view at the end)
        // is painted, and so is every shifted row whose texts changed since the last paint.
        const int bottom = qMax(oldBottom, newBottom);
        if (bottom > top)
            area->scroll(0, move.count * m_rowHeight, QRect(0, top, area->width(), bottom - top));
        for (const int row : std::as_const(m_changedRows)) {
            if (row >= firstKept)
                area->update(QRect(0, (row + move.count) * m_rowHeight - verticalOffset(), area->width(),
                                   m_rowHeight));
        }
    } else {
        const int bottom = qMax(oldBottom, newBottom);
        if (bottom > top)
            area->update(QRect(0, top, area->width(), bottom - top));
    }
    m_changedRows = changedNow;
}
