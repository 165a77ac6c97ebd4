#pragma once

#include "till/cart.h"

#include <QLineEdit>
#include <optional>

class QValidator;

// The in-place editor of a cart line's amount, laid over the amount of the line's row in the till's
// cart list. Pieces take digits, weights a decimal with ","; the text is selected when the editor
// gets the keyboard. Enter emits submitted(); Escape, or the keyboard going elsewhere (not the window
// losing it or a menu opening), emits left().
class AmountEditor final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AmountEditor)

public:
    // The most pieces one line may hold when its amount is typed.
    static constexpr int kMaxPieces = 9999;

    // What Enter came to for the line: a new amount, a German error, or neither (the amount stays).
    struct Submission {
        Cart::Line line;
        std::optional<double> amount;
        std::optional<QString> error;
    };

    explicit AmountEditor(QWidget* viewport);

    // Starts editing line: its amount as text (a return line's negative), the validator of its kind,
    // the keyboard with the text selected.
    void edit(Cart::Line line);
    const Cart::Line& line() const { return m_line; }
    // Takes the keyboard and selects the text, also when the editor had the keyboard already
    // (another line's amount was clicked).
    void takeKeyboard();
    // Stops editing without a change.
    void stop() { m_line.reset(); }
    // Stops editing and reads what was typed. An empty text, "0", a lone separator, an amount of 0
    // ("00", "0,0") and a barcode scanned in by mistake keep the amount; the latter two beyond the
    // plausible (more than 999,999 kg or 9.999 pieces) with an error.
    Submission submit();

    // The shortest decimal text of a weight with "," as separator; whole kilograms keep one decimal
    // (2,0), so the editor shows that a weight is asked for.
    static QString weightText(double kilograms);

Q_SIGNALS:
    void submitted();
    void left();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Cart::Line m_line;
    QValidator* m_weightValidator;
    QValidator* m_digitsValidator;
};
