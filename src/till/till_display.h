#pragma once

#include <QColor>
#include <QLabel>
#include <QRegion>
#include <QWidget>
#include <chrono>

class QVariantAnimation;

// The till's input row: a rounded border around the quantity and lookup fields that lights up for a
// moment after a scan. A flash redraws only the band the border lies in, never the fields inside it.
class FlashFrame final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashFrame)

public:
    FlashFrame(std::chrono::milliseconds fade, QWidget* parent);

    // Fades the border to color (transparent for none).
    void setBorderColor(const QColor& color);

    // From the edge to the fields inside: the stroke, its anti-aliasing and the rounded corners lie
    // in it, so the layout keeps the fields at least this far in.
    static constexpr int kBorderBand = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRegion borderBand() const;
    void updateBorder();

    QVariantAnimation* m_fade;
    QColor m_target = Qt::transparent;
    QColor m_shown = Qt::transparent;
};

// The total under the cart. Its size is held at the size of its text, so that a new total redraws the
// label alone instead of laying out the whole screen again; only a total of another width (a digit
// more) or another font changes its size.
class TotalLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TotalLabel)

public:
    explicit TotalLabel(QWidget* parent);

    void setTotal(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void fit();
};
