#include "till/cart_view.h"

#include <QScrollBar>
#include <utility>

CartView::CartView(QWidget* parent)
    : QListView(parent) {
    setUniformItemSizes(true);
}

void CartView::setModel(QAbstractItemModel* model) {
    m_firstMovedRow.reset();
    QListView::setModel(model);
    if (model) {
        // After the view's own handling of the removal: the rows are gone, the layout can follow.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { executeDelayedItemsLayout(); });
    }
}

void CartView::reset() {
    m_firstMovedRow.reset();
    QListView::reset();
}

void CartView::rowsMovedFrom(int row) {
    m_firstMovedRow = m_firstMovedRow ? qMin(*m_firstMovedRow, row) : row;
}

void CartView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QListView::rowsInserted(parent, start, end);
    if (!parent.isValid())
        rowsMovedFrom(start);
    executeDelayedItemsLayout();
}

void CartView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    if (!parent.isValid())
        rowsMovedFrom(start);
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void CartView::doItemsLayout() {
    const std::optional<int> moved = std::exchange(m_firstMovedRow, std::nullopt);
    const int rowsBefore = m_laidOutRows;
    m_laidOutRows = model() ? model()->rowCount(rootIndex()) : 0;
    QWidget* area = viewport();
    if (!moved || !isVisible() || area->testAttribute(Qt::WA_UpdatesDisabled)) {
        QListView::doItemsLayout();
        if (m_laidOutRows > 0)
            m_rowHeight = visualRect(model()->index(0, 0, rootIndex())).height();
        return;
    }
    const int scrolledBefore = verticalScrollBar()->value();
    const int shiftedBefore = horizontalScrollBar()->value();
    const QSize sizeBefore = area->size();
    // The list view's layout asks for its whole viewport; the band that changed is asked for below. A
    // layout that scrolled the rows or resized the viewport (its scroll bar shown or hidden) repaints
    // all of it, as those repaints were not let through either.
    area->setAttribute(Qt::WA_UpdatesDisabled, true);
    QListView::doItemsLayout();
    area->setAttribute(Qt::WA_UpdatesDisabled, false);
    if (m_laidOutRows > 0)
        m_rowHeight = visualRect(model()->index(0, 0, rootIndex())).height();
    if (verticalScrollBar()->value() != scrolledBefore || horizontalScrollBar()->value() != shiftedBefore ||
        area->size() != sizeBefore || m_rowHeight <= 0) {
        area->update();
        return;
    }
    const int top = *moved * m_rowHeight - verticalOffset();
    const int bottom = qMax(rowsBefore, m_laidOutRows) * m_rowHeight - verticalOffset();
    if (bottom > top)
        area->update(QRect(0, top, area->width(), bottom - top));
}
