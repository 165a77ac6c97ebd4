#pragma once

#include "ui/alert_dialog.h"

#include <QList>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace ui {
class Button;
class TextField;
} // namespace ui

// The kind of a stock change booked by hand, in the order offered to the user.
enum class StockAdjustmentType { receipt, loss, adjustment };

// "receipt", "loss", "adjustment": the names the stock route takes.
QString stockAdjustmentTypeName(StockAdjustmentType type);

// What the dialog closes with on "Speichern".
struct StockAdjustmentResult {
    qint64 delta = 0; // never 0: positive is stock in, negative stock out
    StockAdjustmentType type = StockAdjustmentType::receipt;
    QString note; // trimmed, may be empty
};

// Books a stock change by hand: a signed whole number, the kind of movement and an optional note,
// with the resulting stock as a preview. Makes no backend call; the opener books the result.
// A positive number chooses "Wareneingang", a negative one "Verlust" unless "Korrektur" is chosen;
// a positive correction is booked by typing the number first and choosing "Korrektur" afterwards.
class StockAdjustmentDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockAdjustmentDialog)

public:
    StockAdjustmentDialog(const QString& productName, qint64 currentStock, QWidget* parent = nullptr);

    QLineEdit* deltaField() const;
    QLineEdit* noteField() const;
    QRadioButton* typeButton(StockAdjustmentType type) const;
    StockAdjustmentType chosenType() const { return m_type; }
    std::optional<QString> preview() const { return m_preview; }
    QString previewText() const;
    QString errorText() const { return m_error.value_or(QString()); }
    QString noteHint() const;
    ui::Button* cancelButton() const { return m_cancel; }
    ui::Button* saveButton() const { return m_save; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<qint64> parsedDelta() const;
    bool isValid() const;
    void onDeltaChanged();
    void chooseType(StockAdjustmentType type);
    void submit();
    void render();

    qint64 m_currentStock;
    StockAdjustmentType m_type = StockAdjustmentType::receipt;
    std::optional<QString> m_preview;
    std::optional<QString> m_error;

    ui::TextField* m_delta;
    QLabel* m_previewLabel;
    QList<QRadioButton*> m_typeButtons; // in the order of StockAdjustmentType
    ui::TextField* m_note;
    ui::Button* m_cancel;
    ui::Button* m_save;
};
