#include "till/amount_editor.h"

#include "common/custom_input_formatter.h"
#include "till/weight_input_dialog.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <cmath>

AmountEditor::AmountEditor(QWidget* viewport)
    : QLineEdit(viewport)
    , m_weightValidator(new InputFormatterValidator(std::make_unique<DecimalTextInputFormatter>(), this))
    , m_digitsValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), this)) {
    setObjectName(QStringLiteral("tillAmountEditor"));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hide();
}

QString AmountEditor::weightText(double kilograms) {
    QString text = QString::number(kilograms, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

void AmountEditor::edit(Cart::Line line) {
    if (!line)
        return;
    const bool weight = line->product().specialType() == ProductSpecialType::pricedByWeight;
    m_line = std::move(line);
    setValidator(weight ? m_weightValidator : m_digitsValidator);
    setInputMethodHints(weight ? Qt::ImhFormattedNumbersOnly : Qt::ImhDigitsOnly);
    // A return line shows its negative amount.
    setText(weight ? weightText(m_line->amount())
                   : QString::number(static_cast<qint64>(std::trunc(m_line->amount()))));
}

void AmountEditor::takeKeyboard() {
    setFocus(Qt::MouseFocusReason);
    QTimer::singleShot(0, this, [this] {
        if (hasFocus())
            selectAll();
    });
}

AmountEditor::Submission AmountEditor::submit() {
    Submission result{std::exchange(m_line, nullptr), std::nullopt, std::nullopt};
    QString typed = text().trimmed();
    if (!result.line || typed.isEmpty() || typed == QLatin1String("0"))
        return result;
    const bool weighed = result.line->product().specialType() == ProductSpecialType::pricedByWeight;
    if (weighed)
        typed.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = typed.toDouble(&ok);
    if (ok && weighed && std::abs(value) > WeightInputDialog::kMaxWeightKg)
        result.error = QStringLiteral("Unplausibles Gewicht: höchstens 999,999 kg");
    else if (ok && !weighed && std::abs(value) > kMaxPieces)
        result.error = QStringLiteral("Unplausible Menge: höchstens 9.999 Stück");
    else if (ok && value != 0.0)
        result.amount = value;
    return result;
}

void AmountEditor::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Typing replaces the amount; also when the editor already had the keyboard.
    QTimer::singleShot(0, this, [this] {
        if (hasFocus())
            selectAll();
    });
}

void AmountEditor::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Leaving the editor (a click elsewhere) discards what was typed. The window losing the keyboard
    // or a menu opening is no such leave.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        QTimer::singleShot(0, this, &AmountEditor::left);
}

void AmountEditor::keyPressEvent(QKeyEvent* event) {
    // Enter always ends the edit: QLineEdit's returnPressed() stays silent for a text its validator does
    // not accept, such as the "-6" a return line starts with.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Q_EMIT submitted();
        return;
    }
    if (event->key() == Qt::Key_Escape)
        Q_EMIT left();
    QLineEdit::keyPressEvent(event);
}
