#include "products/product_edit_screen.h"

#include "common/api.h"
#include "common/custom_input_formatter.h"
#include "common/money.h"
#include "common/toasts.h"
#include "products/deposit_edit_form.h"
#include "products/product_service.h"
#include "products/vat_selector.h"
#include "ui/app_bar.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using product_rules::SaveErrorTarget;

const QString kPriceLabel = QStringLiteral("Bruttopreis (Endpreis) in € ");

struct TypeChoice {
    ProductSpecialType type;
    const char* name;
    const char* text;
};

constexpr TypeChoice kTypeChoices[] = {
    {ProductSpecialType::normal, "none", "Normal"},
    {ProductSpecialType::deposit, "deposit", "Pfandwert"},
    {ProductSpecialType::pricedByWeight, "priced_by_weight", "Gewichtsprodukt"},
    {ProductSpecialType::pricedByAmount, "priced_by_amount", "Preiseingabe"},
    {ProductSpecialType::priceCoded, "price_coded", "Preis im Barcode"},
};

void digitsOnly(QLineEdit* edit, int maxLength) {
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,%1}").arg(maxLength)), edit));
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
}

// Shows the first failing message of a check under its field; true when the field passes.
bool showCheck(ui::TextField* field, const std::optional<QString>& message) {
    field->setErrorText(message.value_or(QString()));
    return !message;
}

} // namespace

ProductEditScreen::ProductEditScreen(std::optional<Product> product, std::optional<QString> initialEan,
                                     std::optional<QString> initialName, QWidget* parent)
    : QWidget(parent)
    , m_product(std::move(product))
    , m_initialEan(std::move(initialEan))
    , m_initialName(std::move(initialName))
    , m_name(new ui::TextField(QStringLiteral("Name")))
    , m_internalCode(new ui::TextField(QStringLiteral("Produktnummer intern")))
    , m_ean(new ui::TextField(QStringLiteral("EAN / Barcode")))
    , m_price(new ui::TextField(kPriceLabel))
    , m_shortCode(
          new ui::TextField(QStringLiteral("Schnellcode (PLU) für Eingabe an Kasse, 3 oder 4 Ziffern")))
    , m_vat(new VatSelector(m_product ? m_product->vat() : 7))
    , m_vatNote(new QLabel)
    , m_depositSwitch(new QCheckBox(QStringLiteral("Hat Pfand?")))
    , m_depositPlace(new QVBoxLayout)
    , m_save(new ui::Button(m_product ? QStringLiteral("Speichern") : QStringLiteral("Erstellen"))) {
    setObjectName(QStringLiteral("productEditScreen"));
    if (m_product) {
        m_name->edit()->setText(m_product->label());
        m_internalCode->edit()->setText(m_product->internalProductCode());
        m_ean->edit()->setText(product_rules::eanText(m_product->ean()));
        m_price->edit()->setText(money::inputText(m_product->priceGrossCents()));
        m_shortCode->edit()->setText(m_product->shortcode());
        m_specialType = m_product->specialType();
        m_hasDeposit = !m_product->deposits().isEmpty();
        m_depositLinks = m_product->deposits();
    } else {
        m_name->edit()->setText(m_initialName.value_or(QString()));
        m_ean->edit()->setText(m_initialEan.value_or(QString()));
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new ui::AppBar(title(), this);
    auto* back = new ui::IconButton(ui::icons::arrowBack, QStringLiteral("Zurück"), bar);
    connect(back, &QToolButton::clicked, this, [this] { ui::popPage(this); });
    bar->setLeading(back);
    outer->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kFieldGap);
    layout->addWidget(buildFields());
    layout->addWidget(buildKindSection());
    layout->addLayout(m_depositPlace);
    m_save->setObjectName(QStringLiteral("saveProduct"));
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    layout->addWidget(m_save, 0, Qt::AlignLeft);
    layout->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    if (m_hasDeposit)
        setHasDeposit(true);
    render();
}

QString ProductEditScreen::title() const {
    return m_product ? QStringLiteral("Produkt bearbeiten") : QStringLiteral("Neues Produkt");
}

QWidget* ProductEditScreen::buildFields() {
    auto* fields = new QWidget;
    auto* layout = new QVBoxLayout(fields);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kFieldGap);

    m_name->edit()->setObjectName(QStringLiteral("productName"));
    m_internalCode->edit()->setObjectName(QStringLiteral("productInternalCode"));
    digitsOnly(m_internalCode->edit(), 6);
    m_ean->edit()->setObjectName(QStringLiteral("productEan"));
    digitsOnly(m_ean->edit(), 13);
    m_price->edit()->setObjectName(QStringLiteral("productPrice"));
    m_price->edit()->setPlaceholderText(QStringLiteral("z.B. 2,50"));
    m_price->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    setInputFormatter(m_price->edit(), std::make_unique<DecimalTextInputFormatter>());
    m_shortCode->edit()->setObjectName(QStringLiteral("productShortCode"));
    m_shortCode->edit()->setPlaceholderText(QStringLiteral("z.B. 1234"));
    digitsOnly(m_shortCode->edit(), 4);
    for (ui::TextField* field : {m_name, m_internalCode, m_ean, m_price, m_shortCode}) {
        field->setParent(fields);
        layout->addWidget(field);
    }
    // An edit clears the server's verdict on that field.
    connect(m_ean->edit(), &QLineEdit::textEdited, this, [this] {
        if (m_eanServerError) {
            m_eanServerError.reset();
            m_ean->setErrorText(QString());
        }
    });
    connect(m_internalCode->edit(), &QLineEdit::textEdited, this, [this] {
        if (m_internalCodeServerError) {
            m_internalCodeServerError.reset();
            m_internalCode->setErrorText(QString());
        }
    });
    return fields;
}

QWidget* ProductEditScreen::buildKindSection() {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* vatLabel = new QLabel(QStringLiteral("Mehrwertsteuersatz"), section);
    ui::Theme::setTextStyle(vatLabel, ui::TextStyle::Label);
    layout->addWidget(vatLabel);
    m_vat->setParent(section);
    layout->addWidget(m_vat);
    m_vatNote->setParent(section);
    m_vatNote->setText(QStringLiteral("Pfandwerte müssen 19 % MWSt. haben"));
    m_vatNote->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(ui::colors::onSurfaceVariant).name()));
    layout->addWidget(m_vatNote);
    connect(m_vat, &VatSelector::rateChosen, this, [this] { render(); });

    layout->addSpacing(kFieldGap + 8);
    auto* typeLabel = new QLabel(QStringLiteral("Besonderheit"), section);
    ui::Theme::setTextStyle(typeLabel, ui::TextStyle::Label);
    layout->addWidget(typeLabel);
    layout->addSpacing(8);
    for (const TypeChoice& choice : kTypeChoices) {
        auto* button = new QRadioButton(QString::fromUtf8(choice.text), section);
        button->setObjectName(QStringLiteral("specialType:") + QString::fromLatin1(choice.name));
        const ProductSpecialType type = choice.type;
        connect(button, &QRadioButton::clicked, this, [this, type] { chooseSpecialType(type); });
        layout->addWidget(button);
        m_typeChoices.append(button);
    }
    layout->addSpacing(kFieldGap);
    m_depositSwitch->setParent(section);
    m_depositSwitch->setObjectName(QStringLiteral("hasDeposit"));
    connect(m_depositSwitch, &QCheckBox::clicked, this, [this](bool on) { setHasDeposit(on); });
    layout->addWidget(m_depositSwitch);
    return section;
}

QRadioButton* ProductEditScreen::specialTypeChoice(ProductSpecialType type) const {
    return m_typeChoices.value(static_cast<int>(type));
}

int ProductEditScreen::vatRate() const {
    return m_vat->rate();
}

void ProductEditScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QLineEdit* first = nullptr;
    if (m_product || m_initialEan)
        first = m_name->edit();
    else if (m_initialName)
        first = m_internalCode->edit();
    if (first)
        QTimer::singleShot(0, first, [first] { first->setFocus(Qt::OtherFocusReason); });
}

void ProductEditScreen::chooseSpecialType(ProductSpecialType type) {
    // The new kind's rules; going back restores nothing (price and rate stay as set).
    if (type == ProductSpecialType::pricedByAmount || type == ProductSpecialType::priceCoded)
        m_price->edit()->setText(QStringLiteral("1,00"));
    if (type == ProductSpecialType::deposit && m_vat->rate() != 19)
        m_vat->setRate(19);
    if (type != ProductSpecialType::normal)
        setHasDeposit(false); // the link list stays, but is not sent while the switch is off
    m_specialType = type;
    render();
}

void ProductEditScreen::setHasDeposit(bool on) {
    m_hasDeposit = on;
    if (on && !m_depositForm) {
        // A new form starts afresh from the stored links and replaces the current list once loaded.
        std::optional<QList<DepositLink>> stored;
        if (m_product)
            stored = m_product->deposits();
        m_depositForm = new DepositEditForm(std::move(stored), [this](const QList<DepositLink>& links) {
            m_depositLinks = links;
            render();
        });
        m_depositPlace->addWidget(m_depositForm);
    } else if (!on && m_depositForm) {
        m_depositForm->hide();
        m_depositForm->deleteLater();
        m_depositForm = nullptr;
    }
    render();
}

bool ProductEditScreen::validateFields() {
    bool ok = true;
    ok &= showCheck(m_name, product_rules::checkName(m_name->text()));
    ok &= showCheck(m_internalCode, m_internalCodeServerError
                                        ? m_internalCodeServerError
                                        : product_rules::checkInternalNumber(m_internalCode->text()));
    ok &= showCheck(m_ean, m_eanServerError ? m_eanServerError
                                            : product_rules::checkEan(m_ean->text(), m_specialType));
    ok &= showCheck(m_price, product_rules::checkPrice(m_price->text()));
    ok &= showCheck(m_shortCode, product_rules::checkShortcode(m_shortCode->text()));
    return ok;
}

product_rules::ProductDraft ProductEditScreen::draft() const {
    product_rules::ProductDraft d;
    d.name = m_name->text();
    d.ean = m_ean->text();
    d.internalCode = m_internalCode->text();
    d.price = m_price->text();
    d.shortcode = m_shortCode->text();
    d.vat = m_vat->rate();
    d.specialType = m_specialType;
    d.hasDeposit = m_hasDeposit;
    d.deposits = m_depositLinks;
    return d;
}

QCoro::Task<void> ProductEditScreen::save() {
    QPointer self(this);
    if (m_saving || !validateFields())
        co_return;
    if (m_hasDeposit && m_depositForm) {
        if (const std::optional<QString> problem = m_depositForm->validate(m_hasDeposit)) {
            SnackBarHelpers::showError(this, *problem);
            co_return;
        }
    }
    m_saving = true;
    render();
    const product_rules::ProductDraft d = draft();
    try {
        pocketbase::Json body = d.toJson();
        const QString actionKey = m_saveAction.forInput(
            QVariantList{m_product ? m_product->id() : QString(), QString::fromStdString(body.dump())});
        if (!m_product) {
            co_await ProductService::createProduct(std::move(body), actionKey);
            QString ean = d.ean;
            const std::optional<Product> created = co_await api::searchProductByEAN(std::move(ean));
            if (!created)
                throw RecordFormatError(
                    QStringLiteral("Das neue Produkt wurde nicht gefunden (EAN %1).").arg(d.ean));
            if (self)
                ui::popPage(this, *created);
        } else {
            QString id = m_product->id();
            co_await ProductService::updateProduct(std::move(id), std::move(body), actionKey);
            if (self)
                ui::popPage(this, *m_product);
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        qWarning().noquote() << "product save failed:" << ProductService::errorText(e);
        reportFailure(e);
        m_saving = false;
        render();
    }
}

void ProductEditScreen::reportFailure(const std::exception& error) {
    const QString text = ProductService::errorText(error);
    const pocketbase::Json data = ProductService::validationData(error);
    if (!data.is_object()) {
        SnackBarHelpers::showError(this, QStringLiteral("Speichern fehlgeschlagen: ") + text);
        return;
    }
    const product_rules::MappedSaveError mapped = product_rules::validationError(data);
    switch (mapped.target) {
    case SaveErrorTarget::ean:
        m_eanServerError = mapped.message;
        m_ean->setErrorText(mapped.message);
        SnackBarHelpers::showError(this, QStringLiteral("Speichern fehlgeschlagen ") + text);
        break;
    case SaveErrorTarget::internalNumber:
        m_internalCodeServerError = mapped.message;
        m_internalCode->setErrorText(mapped.message);
        break;
    // The backend's reason under the field it refused; what was typed stays for correcting.
    case SaveErrorTarget::name:
        m_name->setErrorText(mapped.message);
        break;
    case SaveErrorTarget::price:
        m_price->setErrorText(mapped.message);
        break;
    case SaveErrorTarget::shortcode:
        m_shortCode->setErrorText(mapped.message);
        break;
    case SaveErrorTarget::deposits:
        SnackBarHelpers::showError(this, mapped.message);
        break;
    case SaveErrorTarget::none:
        SnackBarHelpers::showError(this, QStringLiteral("Speichern fehlgeschlagen ") + text);
        break;
    }
}

void ProductEditScreen::render() {
    const bool fixedPrice = m_specialType == ProductSpecialType::pricedByAmount ||
                            m_specialType == ProductSpecialType::priceCoded;
    m_price->setLabel(kPriceLabel + (m_specialType == ProductSpecialType::pricedByWeight
                                         ? QStringLiteral("pro kg")
                                         : QString()));
    m_price->edit()->setEnabled(!fixedPrice);
    if (m_specialType == ProductSpecialType::priceCoded)
        m_price->setHelperText(QStringLiteral("Preiscodierte Produkte haben keinen Preis"));
    else if (m_specialType == ProductSpecialType::pricedByAmount)
        m_price->setHelperText(
            QStringLiteral("Bei Produkten mit Preiseingabe ist der Preis auf € 1,00 festgelegt"));
    else
        m_price->setHelperText(QString());

    const bool deposit = m_specialType == ProductSpecialType::deposit;
    m_vat->setDepositLocked(deposit);
    m_vatNote->setVisible(deposit);
    for (qsizetype i = 0; i < m_typeChoices.size(); ++i)
        m_typeChoices[i]->setChecked(static_cast<int>(i) == static_cast<int>(m_specialType));

    m_depositSwitch->setChecked(m_hasDeposit);
    m_depositSwitch->setEnabled(m_specialType == ProductSpecialType::normal && m_depositLinks.isEmpty());
    m_save->setBusy(m_saving);
    m_save->setEnabled(!m_saving);
}
