#pragma once

#include <QFont>
#include <QHash>
#include <QRect>
#include <QStyledItemDelegate>
#include <optional>

// Draws one compact cart row, left to right: a 24 px indent for deposit lines, the amount ("3 x "),
// the label (cut off with a fade when too long), the unit price, the line total and a bin. The bin is
// left out on deposit lines but keeps its space, so the columns stay aligned. Clicks on the amount of
// an editable line and on a bin are reported; the rest of a row does not react.
class CartItemDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CartItemDelegate)

public:
    static constexpr int kDepositIndent = 24;
    static constexpr int kAmountWidth = 70; // also the width of the in-place editor
    static constexpr int kUnitPriceGap = 20;
    static constexpr int kBinSize = 32;
    static constexpr int kHorizontalPadding = 8;

    // Where the parts of a row lie, in the coordinates of the row's rectangle.
    struct RowGeometry {
        QRect amount;
        QRect label;
        QRect unitPrice;
        QRect total;
        QRect bin;
    };

    explicit CartItemDelegate(QObject* parent = nullptr);

    RowGeometry geometry(const QRect& rowRect, const QModelIndex& index, const QFont& font) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

Q_SIGNALS:
    void amountClicked(const QModelIndex& index);
    void binClicked(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    // The widths every row reserves, measured once per font instead of on every paint, and the widths
    // of the texts shown, measured once per text: a scan repaints the rows it moved, whose texts
    // have not changed.
    struct Widths {
        QFont font;
        int amount = 0; // "00,000 x "
        int total = 0;  // "-999,99 €"
        QHash<QString, int> texts;
    };
    Widths& widths(const QFont& font) const;
    int textWidth(const QString& text, const QFont& font) const;

    mutable std::optional<Widths> m_widths;
};
