#include "till/cart_item_delegate.h"

#include "till/cart_list_model.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {

constexpr int kFadeWidth = 32;
constexpr int kMinRowHeight = 32;
constexpr int kBinIconSize = 20;
constexpr qsizetype kKeptTextWidths = 512;

} // namespace

CartItemDelegate::CartItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

CartItemDelegate::Widths& CartItemDelegate::widths(const QFont& font) const {
    if (!m_widths || m_widths->font != font) {
        const QFontMetrics metrics(font);
        m_widths = Widths{font,
                          metrics.horizontalAdvance(QStringLiteral("00,000 x ")),
                          metrics.horizontalAdvance(QStringLiteral("-999,99\u00a0€")),
                          {}};
    }
    return *m_widths;
}

int CartItemDelegate::textWidth(const QString& text, const QFont& font) const {
    QHash<QString, int>& texts = widths(font).texts;
    if (const auto known = texts.constFind(text); known != texts.cend())
        return *known;
    // A till shows a few dozen texts at a time; a long day's worth is dropped rather than kept.
    if (texts.size() >= kKeptTextWidths)
        texts.clear();
    const int width = QFontMetrics(font).horizontalAdvance(text);
    texts.insert(text, width);
    return width;
}

CartItemDelegate::RowGeometry CartItemDelegate::geometry(const QRect& rowRect, const QModelIndex& index,
                                                         const QFont& font) const {
    const Widths& reserved = widths(font);
    const QRect row = rowRect.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    RowGeometry g;
    int left = row.left();
    if (index.data(CartListModel::IsDepositRole).toBool())
        left += kDepositIndent;
    // Wide enough for a weight such as "12,345 x ", so labels stay in one column; a longer amount
    // still gets its own width plus a gap.
    const int amountWidth =
        std::max({kAmountWidth, reserved.amount,
                  textWidth(index.data(CartListModel::AmountTextRole).toString(), font) + 8});
    g.amount = QRect(left, row.top(), amountWidth, row.height());

    int right = row.right() + 1;
    g.bin = QRect(right - kBinSize, row.top(), kBinSize, row.height());
    right = g.bin.left();
    // Totals up to three digits before the comma take the same width, so the unit prices line up.
    const int totalWidth =
        qMax(reserved.total, textWidth(index.data(CartListModel::LineTotalTextRole).toString(), font));
    g.total = QRect(right - totalWidth, row.top(), totalWidth, row.height());
    right = g.total.left();
    const QString unitPrice = index.data(CartListModel::UnitPriceTextRole).toString();
    if (!unitPrice.isEmpty()) {
        right -= kUnitPriceGap;
        const int unitWidth = textWidth(unitPrice, font);
        g.unitPrice = QRect(right - unitWidth, row.top(), unitWidth, row.height());
        right = g.unitPrice.left();
    }
    g.label = QRect(g.amount.right() + 1, row.top(), qMax(0, right - g.amount.right() - 1 - 8), row.height());
    return g;
}

QSize CartItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Q_UNUSED(index)
    // Compact: as tall as a line of text, or as the bin and the in-place editor need.
    return {0, qMax(kMinRowHeight, QFontMetrics(option.font).height() + 8)};
}

void CartItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    painter->save();
    const RowGeometry g = geometry(option.rect, index, option.font);
    const QColor text(ui::colors::onSurface);
    const QColor background = option.palette.color(QPalette::Base);
    painter->setFont(option.font);
    painter->setPen(text);

    if (!index.data(CartListModel::IsEditingRole).toBool())
        painter->drawText(g.amount, Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(CartListModel::AmountTextRole).toString());

    // The label on one line; a label wider than its space fades out towards its end.
    const QString label = index.data(CartListModel::LabelRole).toString();
    painter->save();
    painter->setClipRect(g.label);
    painter->drawText(g.label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    painter->restore();
    if (textWidth(label, option.font) > g.label.width() && g.label.width() > 0) {
        const int fade = qMin(kFadeWidth, g.label.width());
        const QRect fadeRect(g.label.right() + 1 - fade, g.label.top(), fade, g.label.height());
        QLinearGradient gradient(fadeRect.topLeft(), fadeRect.topRight());
        QColor transparent = background;
        transparent.setAlpha(0);
        gradient.setColorAt(0, transparent);
        gradient.setColorAt(1, background);
        painter->fillRect(fadeRect, gradient);
    }

    const QString unitPrice = index.data(CartListModel::UnitPriceTextRole).toString();
    if (!unitPrice.isEmpty()) {
        painter->setPen(QColor(ui::colors::onSurfaceVariant));
        painter->drawText(g.unitPrice, Qt::AlignRight | Qt::AlignVCenter, unitPrice);
        painter->setPen(text);
    }
    painter->drawText(g.total, Qt::AlignRight | Qt::AlignVCenter,
                      index.data(CartListModel::LineTotalTextRole).toString());

    if (!index.data(CartListModel::IsDepositRole).toBool()) {
        painter->setFont(ui::icons::font(kBinIconSize));
        painter->setPen(QColor(ui::colors::onSurfaceVariant));
        painter->drawText(g.bin, Qt::AlignCenter, ui::icons::glyph(ui::icons::deleteIcon));
    }
    painter->restore();
}

bool CartItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint at = mouse->position().toPoint();
    const RowGeometry g = geometry(option.rect, index, option.font);
    if (g.bin.contains(at) && !index.data(CartListModel::IsDepositRole).toBool()) {
        Q_EMIT binClicked(index);
        return true;
    }
    if (g.amount.contains(at) && index.data(CartListModel::IsEditableRole).toBool()) {
        Q_EMIT amountClicked(index);
        return true;
    }
    return false;
}
