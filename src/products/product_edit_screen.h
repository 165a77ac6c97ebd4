#pragma once

#include "common/action_key.h"
#include "common/types.h"
#include "products/deposit_edit_form.h"
#include "products/product_rules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QRadioButton;
class QVBoxLayout;
class VatSelector;

namespace ui {
class Button;
class TextField;
} // namespace ui

// The full page on which a product is created or changed: name, internal number, EAN, price,
// shortcode, VAT rate, special type and deposit links. Every field is checked when the user saves;
// the save is one request to the product route, whose validation answers land on the fields. The
// page closes with the saved Product (popPage), or without a result when the user leaves it.
class ProductEditScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductEditScreen)

public:
    static constexpr int kMargin = 24;
    static constexpr int kFieldGap = 16;

    // product: the product to edit, none to create one prefilled with initialEan or initialName.
    ProductEditScreen(std::optional<Product> product, std::optional<QString> initialEan,
                      std::optional<QString> initialName, QWidget* parent = nullptr);

    bool isEditing() const { return m_product.has_value(); }
    QString title() const;
    ui::TextField* nameField() const { return m_name; }
    ui::TextField* internalCodeField() const { return m_internalCode; }
    ui::TextField* eanField() const { return m_ean; }
    ui::TextField* priceField() const { return m_price; }
    ui::TextField* shortCodeField() const { return m_shortCode; }
    VatSelector* vatSelector() const { return m_vat; }
    QRadioButton* specialTypeChoice(ProductSpecialType type) const;
    QCheckBox* depositSwitch() const { return m_depositSwitch; }
    DepositEditForm* depositForm() const { return m_depositForm; }
    ui::Button* saveButton() const { return m_save; }
    ProductSpecialType specialType() const { return m_specialType; }
    int vatRate() const;
    bool hasDeposit() const { return m_hasDeposit; }
    bool isSaving() const { return m_saving; }
    const QList<DepositLink>& depositLinks() const { return m_depositLinks; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildFields();
    QWidget* buildKindSection();
    void chooseSpecialType(ProductSpecialType type);
    void setHasDeposit(bool on);
    // Runs every field check, showing the messages under the fields; false when one fails.
    bool validateFields();
    product_rules::ProductDraft draft() const;
    QCoro::Task<void> save();
    void reportFailure(const std::exception& error);
    void render();

    std::optional<Product> m_product;
    std::optional<QString> m_initialEan;
    std::optional<QString> m_initialName;
    ProductSpecialType m_specialType = ProductSpecialType::normal;
    bool m_hasDeposit = false;
    QList<DepositLink> m_depositLinks;
    bool m_saving = false;
    ActionKey m_saveAction; // saving the same fields again is the same action
    std::optional<QString> m_eanServerError;
    std::optional<QString> m_internalCodeServerError;

    ui::TextField* m_name;
    ui::TextField* m_internalCode;
    ui::TextField* m_ean;
    ui::TextField* m_price;
    ui::TextField* m_shortCode;
    VatSelector* m_vat;
    QLabel* m_vatNote;
    QList<QRadioButton*> m_typeChoices; // in the order of ProductSpecialType
    QCheckBox* m_depositSwitch;
    QVBoxLayout* m_depositPlace;
    QPointer<DepositEditForm> m_depositForm;
    ui::Button* m_save;
};
