#include "till/weight_input_dialog.h"

#include "common/custom_input_formatter.h"
#include "common/toasts.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

WeightInputDialog::WeightInputDialog(const Product& product, QWidget* parent)
    : ui::AlertDialog((product.specialType() == ProductSpecialType::pricedByWeight
                           ? QStringLiteral("Gewicht eingeben - ")
                           : QStringLiteral("Preis eingeben - ")) +
                          product.label(),
                      parent)
    , m_isWeightProduct(product.specialType() == ProductSpecialType::pricedByWeight)
    , m_input(new QLineEdit)
    , m_unit(new QLabel) {
    setObjectName(QStringLiteral("weightInputDialog"));

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_input->setObjectName(QStringLiteral("weightInput"));
    m_input->setParent(content);
    m_input->setPlaceholderText(m_isWeightProduct ? QStringLiteral("0,000") : QStringLiteral("0,00"));
    m_input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_input->setAlignment(Qt::AlignRight);
    ui::Theme::setTextStyle(m_input, ui::TextStyle::BodyLarge);
    // Weights take up to three decimals, euro amounts up to two; neither takes a sign.
    if (m_isWeightProduct)
        setInputFormatter(m_input, std::make_unique<DecimalTextInputFormatter>());
    else
        setInputFormatter(m_input, std::make_unique<PriceTextInputFormatter>());
    m_unit->setParent(content);
    m_unit->setObjectName(QStringLiteral("weightUnit"));
    m_unit->setText(m_isWeightProduct ? QStringLiteral("kg") : QStringLiteral("€"));
    ui::Theme::setTextStyle(m_unit, ui::TextStyle::BodyLarge);
    row->addWidget(m_input, 1);
    row->addWidget(m_unit);
    setContent(content);

    m_cancel = addActionButton(QStringLiteral("Abbrechen"));
    m_confirm = addActionButton(QStringLiteral("Bestätigen"), ui::ButtonVariant::Filled);
    connect(m_cancel, &QPushButton::clicked, this, [this] { ui::dismissDialog(this); });
    connect(m_confirm, &QPushButton::clicked, this, &WeightInputDialog::submit);
    connect(m_input, &QLineEdit::returnPressed, this, &WeightInputDialog::submit);
    setFocusProxy(m_input);
}

std::optional<double> WeightInputDialog::parseValue(const QString& text) {
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = normalized.toDouble(&ok);
    if (!ok || !(value > 0.0))
        return std::nullopt;
    return value;
}

void WeightInputDialog::submit() {
    const std::optional<double> value = parseValue(m_input->text());
    if (!value)
        return;
    // The scanner types into whatever field has the keyboard: a barcode scanned into this dialog
    // must not become a weight of billions of kilograms. The entry stays, selected for retyping.
    const double limit = m_isWeightProduct ? kMaxWeightKg : kMaxPriceEuro;
    if (*value > limit) {
        m_input->selectAll();
        SnackBarHelpers::showError(this, m_isWeightProduct
                                             ? QStringLiteral("Unplausibles Gewicht: höchstens 999,999 kg")
                                             : QStringLiteral("Unplausibler Preis: höchstens 9.999,99 €"));
        return;
    }
    ui::closeDialog(this, *value);
}

void WeightInputDialog::showEvent(QShowEvent* event) {
    ui::AlertDialog::showEvent(event);
    // Once the dialog is on screen the field has the keyboard, so the cashier can type at once.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            m_input->setFocus(Qt::PopupFocusReason);
    });
}
