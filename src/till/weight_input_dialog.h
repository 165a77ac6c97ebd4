#pragma once

#include "common/types.h"
#include "ui/alert_dialog.h"

class QLabel;
class QLineEdit;

namespace ui {
class Button;
}

// Asks for the weight in kilograms of an article sold by weight, or the price in euros of an article
// whose price is typed. Closes with the value as a double (kilograms or euros), or without a value on
// "Abbrechen". An empty field, a lone separator or 0 is not accepted: the dialog simply stays open.
class WeightInputDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WeightInputDialog)

public:
    explicit WeightInputDialog(const Product& product, QWidget* parent = nullptr);

    // The largest entries accepted: more is a mistyped or scanned number, not a sale.
    static constexpr double kMaxWeightKg = 999.999;
    static constexpr double kMaxPriceEuro = 9999.99;

    bool isWeightProduct() const { return m_isWeightProduct; }
    QLineEdit* input() const { return m_input; }
    QLabel* unitLabel() const { return m_unit; }
    ui::Button* cancelButton() const { return m_cancel; }
    ui::Button* confirmButton() const { return m_confirm; }

    // The typed value, "," read as ".": set when it is a number above 0.
    static std::optional<double> parseValue(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void submit();

    const bool m_isWeightProduct;
    QLineEdit* m_input;
    QLabel* m_unit;
    ui::Button* m_cancel;
    ui::Button* m_confirm;
};
