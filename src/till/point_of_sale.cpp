#include "till/point_of_sale.h"

#include "app/logout_confirm_dialog.h"
#include "common/api.h"
#include "common/failure_text.h"
#include "common/helpers.h"
#include "common/money.h"
#include "common/toasts.h"
#include "payments/payment_dialog.h"
#include "payments/payment_service.h"
#include "products/product_lookup_field.h"
#include "till/amount_editor.h"
#include "till/cart_item_delegate.h"
#include "till/cart_list_model.h"
#include "till/cart_view.h"
#include "till/parked_carts.h"
#include "till/sale.h"
#include "till/till_display.h"
#include "till/weight_input_dialog.h"
#include "ui/alert_dialog.h"
#include "ui/app_bar.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/modal_host.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QDebug>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The flash of an added article.
const QColor kFlashGreen(0x4C, 0xAF, 0x50);

const ui::DialogOptions kNotDismissible{.barrierDismissible = false};

ui::AlertDialog* cancelConfirmation() {
    auto* dialog = new ui::AlertDialog(QStringLiteral("Einkauf wirklich abbrechen?"));
    dialog->setObjectName(QStringLiteral("cancelPurchaseDialog"));
    dialog->setIcon(ui::icons::warning, QColor(ui::colors::error));
    ui::Button* no = dialog->addActionButton(QStringLiteral("Nein"));
    ui::Button* yes =
        dialog->addActionButton(QStringLiteral("Ja, Einkauf abbrechen"), ui::ButtonVariant::Filled);
    QObject::connect(no, &QPushButton::clicked, dialog, [dialog] { ui::dismissDialog(dialog); });
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog] { ui::closeDialog(dialog, true); });
    dialog->setFocusProxy(no);
    return dialog;
}

} // namespace

PointOfSale::PointOfSale(Cart* cart, bool terminalPaired, QWidget* parent)
    : QWidget(parent)
    , m_cart(cart)
    , m_sale(new Sale(cart, this))
    , m_terminalPaired(terminalPaired)
    , m_flashTimer(new QTimer(this))
    , m_appBar(new ui::AppBar(QStringLiteral("Kasse"), this))
    , m_inputRow(new FlashFrame(kFlashFade, this))
    , m_quantityField(new QLineEdit(m_inputRow))
    , m_cartView(new CartView(this))
    , m_model(new CartListModel(cart, this))
    , m_delegate(new CartItemDelegate(this))
    , m_editor(new AmountEditor(m_cartView->viewport())) {
    Q_ASSERT(cart);
    setObjectName(QStringLiteral("pointOfSale"));

    ProductLookupField::Config config;
    config.onProductResolved = [this](const Product& product) {
        onProductResolved(product);
    };
    config.onPaymentCard = [this](const QString& code) {
        onPaymentCardScanned(code);
    };
    config.onUnresolvedCode = [this](const QString& code) {
        productNotFound(code);
    };
    config.onQuantity = [this](int quantity) {
        setAmount(quantity);
    };
    config.hint = QStringLiteral("Barcode scannen zur Erfassung, Bezahlkarte scannen zur Bezahlung");
    config.inventoryMode = false;
    m_lookup = new ProductLookupField(std::move(config), m_inputRow);
    m_lookupInput = m_lookup->input();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    buildActions();
    root->addWidget(m_appBar);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(kBodyMargin, kBodyMargin, kBodyMargin, kBodyMargin);
    body->setSpacing(12);
    root->addLayout(body, 1);

    body->addWidget(buildInputRow());
    body->addWidget(buildCartList(), 1);
    body->addWidget(buildTotalBar());

    connect(m_delegate, &CartItemDelegate::amountClicked, this, [this](const QModelIndex& index) {
        // After the view has finished with the click: starting to edit changes what the view shows.
        QTimer::singleShot(0, this, [this, line = lineOfIndex(index)] { startEditing(line); });
    });
    connect(m_delegate, &CartItemDelegate::binClicked, this, [this](const QModelIndex& index) {
        QTimer::singleShot(0, this, [this, line = lineOfIndex(index)] {
            if (line)
                deleteLine(line);
        });
    });
    connect(m_cartView->verticalScrollBar(), &QScrollBar::valueChanged, this, &PointOfSale::placeEditor);

    connect(m_quantityField, &QLineEdit::returnPressed, this, [this] {
        commitAmount();
        focusLookup();
    });
    m_quantityField->installEventFilter(this);
    m_lookupInput->installEventFilter(this);

    m_flashTimer->setSingleShot(true);
    m_flashTimer->setInterval(kFlashDuration);
    connect(m_flashTimer, &QTimer::timeout, this, [this] {
        m_flashColor.reset();
        render();
    });

    connect(cart, &Cart::changed, this, &PointOfSale::render);
    connect(m_sale, &Sale::articlesAdded, this, [this] { flashFeedback(kFlashGreen); });
    connect(m_sale, &Sale::articleRefused, this, &PointOfSale::showRefused);
    connect(m_sale, &Sale::tssFailed, this, [this](const QString& reason) {
        SnackBarHelpers::showError(this, QStringLiteral("TSS Fehler: ") + reason);
    });
    setFocusPolicy(Qt::NoFocus);
    render();
}

PointOfSale::~PointOfSale() {
    // The children go after this; none of their last events (a focus leaving) may reach the filter.
    for (QObject* watched :
         {static_cast<QObject*>(m_editor), static_cast<QObject*>(m_quantityField),
          static_cast<QObject*>(m_lookupInput), static_cast<QObject*>(m_cartView->viewport())})
        watched->removeEventFilter(this);
}

void PointOfSale::buildActions() {
    m_loadButton =
        new ui::Button(ui::icons::folder, QStringLiteral("Warenkorb laden"), ui::ButtonVariant::Text);
    m_saveButton =
        new ui::Button(ui::icons::save, QStringLiteral("Warenkorb speichern"), ui::ButtonVariant::Text);
    m_cancelButton =
        new ui::Button(ui::icons::cancel, QStringLiteral("Einkauf abbrechen"), ui::ButtonVariant::Text);
    m_logoutButton = new ui::IconButton(ui::icons::logout, QStringLiteral("Ausloggen"));
    m_menuButton = new ui::IconButton(ui::icons::moreVert, QStringLiteral("Warenkorb-Aktionen"));
    m_loadButton->setObjectName(QStringLiteral("loadCartButton"));
    m_saveButton->setObjectName(QStringLiteral("saveCartButton"));
    m_cancelButton->setObjectName(QStringLiteral("cancelCartButton"));
    m_logoutButton->setObjectName(QStringLiteral("logoutButton"));
    m_menuButton->setObjectName(QStringLiteral("cartActionsMenuButton"));
    for (QWidget* action : {static_cast<QWidget*>(m_loadButton), static_cast<QWidget*>(m_saveButton),
                            static_cast<QWidget*>(m_cancelButton), static_cast<QWidget*>(m_logoutButton),
                            static_cast<QWidget*>(m_menuButton)})
        m_appBar->addActionWidget(action);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("cartActionsMenu"));
    const QColor iconColor(ui::colors::onSurfaceVariant);
    m_loadAction =
        m_menu->addAction(ui::icons::icon(ui::icons::folder, iconColor), QStringLiteral("Warenkorb laden"));
    m_saveAction =
        m_menu->addAction(ui::icons::icon(ui::icons::save, iconColor), QStringLiteral("Warenkorb speichern"));
    m_cancelAction =
        m_menu->addAction(ui::icons::icon(ui::icons::cancel, iconColor), QStringLiteral("Einkauf abbrechen"));

    connect(m_loadButton, &QPushButton::clicked, this, &PointOfSale::loadCart);
    connect(m_saveButton, &QPushButton::clicked, this, &PointOfSale::saveCart);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelCart(); });
    connect(m_logoutButton, &QToolButton::clicked, this, [this] { logout(); });
    connect(m_loadAction, &QAction::triggered, this, &PointOfSale::loadCart);
    connect(m_saveAction, &QAction::triggered, this, &PointOfSale::saveCart);
    connect(m_cancelAction, &QAction::triggered, this, [this] { cancelCart(); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        m_menu->popup(m_menuButton->mapToGlobal(
            QPoint(m_menuButton->width() - m_menu->sizeHint().width(), m_menuButton->height())));
    });
}

QWidget* PointOfSale::buildInputRow() {
    // The quantity field and the lookup field inside the flashing border.
    auto* inputRow = new QHBoxLayout(m_inputRow);
    inputRow->setContentsMargins(FlashFrame::kBorderBand, FlashFrame::kBorderBand, FlashFrame::kBorderBand,
                                 FlashFrame::kBorderBand);
    inputRow->setSpacing(12);
    m_quantityField->setObjectName(QStringLiteral("tillQuantity"));
    m_quantityField->setFixedWidth(kQuantityFieldWidth);
    m_quantityField->setAlignment(Qt::AlignCenter);
    m_quantityField->setInputMethodHints(Qt::ImhDigitsOnly);
    m_quantityField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), m_quantityField));
    m_quantityField->setText(QStringLiteral("1"));
    m_quantityField->setAccessibleName(QStringLiteral("Menge"));
    inputRow->addWidget(m_quantityField, 0, Qt::AlignTop);
    inputRow->addWidget(m_lookup, 1);
    return m_inputRow;
}

QWidget* PointOfSale::buildCartList() {
    // The cart list: one compact row per line; the view never takes the keyboard from the lookup field.
    m_cartView->setObjectName(QStringLiteral("tillCartList"));
    m_cartView->setModel(m_model);
    m_cartView->setItemDelegate(m_delegate);
    m_cartView->setFocusPolicy(Qt::NoFocus);
    m_cartView->setSelectionMode(QAbstractItemView::NoSelection);
    m_cartView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_cartView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_cartView->setFrameShape(QFrame::NoFrame);
    m_cartView->viewport()->installEventFilter(this);
    m_editor->installEventFilter(this);
    connect(m_editor, &AmountEditor::submitted, this, &PointOfSale::submitEdit);
    connect(m_editor, &AmountEditor::left, this, &PointOfSale::endEditing);
    return m_cartView;
}

QWidget* PointOfSale::buildTotalBar() {
    auto* bar = new QFrame(this);
    m_totalBar = bar;
    bar->setObjectName(QStringLiteral("tillTotalBar"));
    bar->setFrameShape(QFrame::NoFrame);
    bar->setStyleSheet(QStringLiteral("QFrame#tillTotalBar { border-top: 1px solid %1; }")
                           .arg(QColor(ui::colors::outlineVariant).name()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(4);
    row->addStretch(1);
    auto* label = new QLabel(QStringLiteral("Summe"), bar);
    ui::Theme::setTextStyle(label, ui::TextStyle::BodyLarge);
    row->addWidget(label);
    row->addSpacing(24);
    m_totalLabel = new TotalLabel(bar);
    m_totalLabel->setObjectName(QStringLiteral("tillTotal"));
    ui::Theme::setTextStyle(m_totalLabel, ui::TextStyle::Headline);
    row->addWidget(m_totalLabel);
    row->addSpacing(24);
    m_ecButton = new ui::IconButton(ui::icons::creditCard, QStringLiteral("Bezahlen mit EC Karte"), bar);
    m_ecButton->setObjectName(QStringLiteral("ecPaymentButton"));
    connect(m_ecButton, &QToolButton::clicked, this, [this] { onEcPayment(); });
    row->addWidget(m_ecButton);
    return bar;
}

void PointOfSale::setTerminalPaired(bool paired) {
    m_terminalPaired = paired;
    render();
}

const CartItem* PointOfSale::editingItem() const {
    return m_editor->line().get();
}

bool PointOfSale::isTssStartPending() const {
    return m_sale->isTssStartPending();
}

void PointOfSale::setPairTerminal(std::function<void()> pairTerminal) {
    m_pairTerminal = std::move(pairTerminal);
    if (!m_pairAction) {
        m_pairSeparator = m_menu->addSeparator();
        m_pairAction =
            m_menu->addAction(ui::icons::icon(ui::icons::creditCard, QColor(ui::colors::onSurfaceVariant)),
                              QStringLiteral("Terminal koppeln"));
        m_pairAction->setObjectName(QStringLiteral("pairTerminalAction"));
        connect(m_pairAction, &QAction::triggered, this, [this] {
            if (m_pairTerminal)
                m_pairTerminal();
        });
    }
    render();
}

void PointOfSale::setEcPayment(EcPayment payment) {
    m_ecPayment = std::move(payment);
}

QRect PointOfSale::amountRect(int row) const {
    const QModelIndex index = m_model->index(row);
    return m_delegate->geometry(m_cartView->visualRect(index), index, m_cartView->font()).amount;
}

QRect PointOfSale::binRect(int row) const {
    const QModelIndex index = m_model->index(row);
    return m_delegate->geometry(m_cartView->visualRect(index), index, m_cartView->font()).bin;
}

Cart::Line PointOfSale::lineOfIndex(const QModelIndex& index) const {
    if (!m_cart || !index.isValid() || index.row() >= m_cart->items().size())
        return nullptr;
    return m_cart->items().at(index.row());
}

void PointOfSale::focusLookup() {
    m_lookup->requestFocus();
}

// ---------------------------------------------------------------------------------------------------------
// Articles

void PointOfSale::onProductResolved(const Product& product) {
    // Asked before the weight or price dialog, so a refused article asks the cashier for nothing.
    if (!m_sale->admitsArticles()) {
        showRefused(product);
        return;
    }
    addProduct(product);
}

void PointOfSale::showRefused(const Product& product) {
    flashFeedback(QColor(ui::colors::error));
    SnackBarHelpers::showError(
        this, QStringLiteral("Zahlung läuft: %1 wurde nicht erfasst. Bitte nach der Zahlung erneut scannen.")
                  .arg(product.label()));
}

QCoro::Task<void> PointOfSale::addProduct(Product product) {
    QPointer<PointOfSale> self(this);
    try {
        if (!m_cart)
            co_return;
        double amount = m_quantity;
        const ProductSpecialType kind = product.specialType();
        if (kind == ProductSpecialType::deposit) {
            // A deposit item brought back: a return line, no TSS transaction, no flash.
            setAmount(1);
            m_sale->returnDeposit(Sale::Article{std::move(product), amount, true});
            co_return;
        }
        if (kind == ProductSpecialType::pricedByWeight || kind == ProductSpecialType::pricedByAmount) {
            // The typed weight or price is the amount; the pending quantity is not applied.
            const std::optional<double> value =
                co_await ui::showDialog<double>(this, new WeightInputDialog(product), kNotDismissible);
            if (!self || !value || !m_cart)
                co_return;
            amount = *value;
        }
        setAmount(1);
        // Named, not a temporary: docs/coroutines.md, rule 2.
        Sale::Article article{std::move(product), amount, false};
        co_await m_sale->addArticle(std::move(article));
    } catch (const std::exception& e) {
        qWarning().noquote() << "adding an article failed:" << failureText(e);
    }
}

void PointOfSale::productNotFound(const QString& code) {
    flashFeedback(QColor(ui::colors::error));
    SnackBarHelpers::showError(this, QStringLiteral("EAN ") + code + QStringLiteral(" nicht gefunden"));
}

void PointOfSale::flashFeedback(const QColor& color) {
    m_flashTimer->stop();
    m_flashColor = color;
    render();
    m_flashTimer->start();
}

void PointOfSale::setAmount(int quantity) {
    m_quantity = quantity;
    // Every article sets the quantity back to 1: the field is redrawn only when that changes it.
    const QString text = QString::number(quantity);
    if (m_quantityField->text() != text)
        m_quantityField->setText(text);
}

void PointOfSale::commitAmount() {
    bool ok = false;
    const int value = m_quantityField->text().toInt(&ok);
    if (ok && value > 0) {
        m_quantity = value;
        return;
    }
    m_quantityField->setText(QStringLiteral("1"));
    m_quantity = 1;
}

// ---------------------------------------------------------------------------------------------------------
// In-place editing of an amount

void PointOfSale::startEditing(Cart::Line line) {
    if (!line || !m_cart || m_cart->indexOf(line.get()) < 0 || !CartListModel::isEditable(*line))
        return;
    m_editor->edit(std::move(line));
    render();
    m_editor->takeKeyboard();
}

void PointOfSale::submitEdit() {
    const AmountEditor::Submission typed = m_editor->submit();
    if (typed.line && m_cart && m_cart->indexOf(typed.line.get()) >= 0) {
        if (typed.error)
            SnackBarHelpers::showError(this, *typed.error);
        else if (typed.amount)
            m_cart->updateAmount(typed.line.get(), *typed.amount);
    }
    focusLookup();
    render();
}

void PointOfSale::endEditing() {
    if (!m_editor->line())
        return;
    m_editor->stop();
    focusLookup();
    render();
}

void PointOfSale::placeEditor() {
    const int row = m_editor->line() ? m_model->rowOf(m_editor->line().get()) : -1;
    if (row < 0) {
        m_editor->hide();
        return;
    }
    const QRect amount = amountRect(row);
    m_editor->setGeometry(amount.left(), amount.top(), CartItemDelegate::kAmountWidth, amount.height());
    m_editor->show();
    m_editor->raise();
}

// ---------------------------------------------------------------------------------------------------------
// Throwing lines and carts away

QCoro::Task<void> PointOfSale::deleteLine(Cart::Line line) {
    QPointer<PointOfSale> self(this);
    if (!m_cart || m_cart->indexOf(line.get()) < 0)
        co_return;
    try {
        // Started first: the line (or, for the last line, the cart) is gone before the focus moves.
        QCoro::Task<void> removing = m_sale->removeLine(line.get());
        focusLookup();
        co_await std::move(removing);
    } catch (const std::exception& e) {
        qWarning().noquote() << "deleting a line failed:" << failureText(e);
    }
}

QCoro::Task<void> PointOfSale::cancelCart() {
    QPointer<PointOfSale> self(this);
    try {
        const std::optional<bool> answer =
            co_await ui::showDialog<bool>(this, cancelConfirmation(), kNotDismissible);
        if (!self)
            co_return;
        if (answer.value_or(false)) {
            co_await clearCart();
            if (!self)
                co_return;
            m_editor->stop();
            render();
        }
        focusLookup();
    } catch (const std::exception& e) {
        qWarning().noquote() << "cancelling the purchase failed:" << failureText(e);
    }
}

QCoro::Task<void> PointOfSale::clearCart() {
    // The sale empties the cart before it aborts the TSS transaction, so the focus is back at once.
    QCoro::Task<void> clearing = m_sale->clear();
    focusLookup();
    co_await std::move(clearing);
}

// ---------------------------------------------------------------------------------------------------------
// Payments

std::optional<QString> PointOfSale::invoiceToJson() {
    std::optional<QString> json = m_cart ? m_cart->cartJson() : std::nullopt;
    if (!json)
        SnackBarHelpers::showError(this, QStringLiteral("Keine Waren im Warenkorb"));
    return json;
}

QCoro::Task<void> PointOfSale::onPaymentCardScanned(QString code) {
    QPointer<PointOfSale> self(this);
    if (m_sale->isPaymentOpen() || !invoiceToJson())
        co_return;
    m_sale->beginPayment();
    bool paid = false;
    try {
        std::optional<PaymentCard> card;
        {
            // Looking the card up shows at the lookup field when it takes longer than a moment.
            const ProductLookupField::WorkScope work(m_lookup);
            card = co_await api::searchPaymentCardByCode(code);
        }
        if (!self)
            co_return;
        // The cart as it is when the dialog opens is what is paid: total, JSON and TSS id together.
        const std::optional<QString> json = card ? invoiceToJson() : std::nullopt;
        if (card && json) {
            const qint64 total = m_cart->totalCents();
            const std::optional<QString> tssId = m_cart->tssId();
            auto* dialog = new PaymentDialog(*card, total, [json = *json, code, total, tssId] {
                return api::processPaymentWithPaymentCard(json, code, api::expectedGrossTotalText(total),
                                                          tssId);
            });
            const std::optional<bool> result = co_await ui::showDialog<bool>(this, dialog, kNotDismissible);
            if (!self)
                co_return;
            paid = result.value_or(false);
        }
    } catch (const std::exception& e) {
        // A card record without code, flag or group: no dialog, but the cashier learns why.
        if (self)
            SnackBarHelpers::showError(this, PaymentService::errorText(e, PaymentService::Step::cardPayment));
    }
    if (self)
        finishPayment(paid);
}

QCoro::Task<void> PointOfSale::onEcPayment() {
    QPointer<PointOfSale> self(this);
    if (m_sale->isPaymentOpen() || !m_terminalPaired)
        co_return;
    const std::optional<QString> json = invoiceToJson();
    if (!json || !m_ecPayment)
        co_return;
    m_sale->beginPayment();
    bool paid = false;
    try {
        // Started first and then awaited, so no temporary of the call lives across the suspension.
        QCoro::Task<bool> payment = m_ecPayment(this, m_cart->totalCents(), *json, m_cart->tssId());
        paid = co_await std::move(payment);
    } catch (const std::exception& e) {
        qWarning().noquote() << "the terminal payment failed:" << failureText(e);
    }
    if (self)
        finishPayment(paid);
}

void PointOfSale::finishPayment(bool paid) {
    m_sale->endPayment(paid);
    if (paid && m_cart) {
        m_editor->stop();
        render();
    }
    focusLookup();
}

QCoro::Task<void> PointOfSale::logout() {
    QPointer<PointOfSale> self(this);
    try {
        co_await ui::showDialog<bool>(this, new LogoutConfirmDialog, kNotDismissible);
    } catch (const std::exception& e) {
        qWarning().noquote() << "logout failed:" << failureText(e);
    }
    // What follows a confirmed logout is the window's business.
}

// Parking and loading run on their own; a closed till stops them at their next step.
void PointOfSale::loadCart() {
    // A parked cart loaded now would add lines underneath the payment, which then empties the cart.
    if (!m_sale->admitsArticles()) {
        SnackBarHelpers::showError(
            this, QStringLiteral("Während einer Zahlung kann kein Warenkorb geladen werden."));
        return;
    }
    parked_carts::loadCart(QPointer<QWidget>(this), QPointer<Cart>(m_cart), [this] { return clearCart(); });
}

void PointOfSale::saveCart() {
    parked_carts::saveCart(
        QPointer<QWidget>(this), QPointer<Cart>(m_cart), &m_parkAction, [this] { return clearCart(); },
        [this] { focusLookup(); });
}

// ---------------------------------------------------------------------------------------------------------
// Keys, focus and events

bool PointOfSale::isEcPaymentKey(const QEvent* event) const {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_Equal && !key->isAutoRepeat();
}

bool PointOfSale::eventFilter(QObject* watched, QEvent* event) {
    // "=" pays at the terminal from anywhere on the screen, and is not typed then.
    if ((watched == m_lookupInput || watched == m_quantityField || watched == m_editor) &&
        isEcPaymentKey(event) && m_terminalPaired) {
        onEcPayment();
        return true;
    }
    if (watched == m_quantityField) {
        if (event->type() == QEvent::FocusIn) {
            // Typing replaces the quantity.
            QTimer::singleShot(0, m_quantityField, [this] {
                if (m_quantityField->hasFocus())
                    m_quantityField->selectAll();
            });
        } else if (event->type() == QEvent::FocusOut) {
            commitAmount();
        }
    } else if (watched == m_cartView->viewport() && event->type() == QEvent::Resize) {
        QTimer::singleShot(0, this, &PointOfSale::placeEditor);
    }
    return QWidget::eventFilter(watched, event);
}

void PointOfSale::keyPressEvent(QKeyEvent* event) {
    if (isEcPaymentKey(event) && m_terminalPaired) {
        onEcPayment();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PointOfSale::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The total is the figure read most: messages appear above it, never over it.
    if (ui::ToastHost* toasts = ui::ToastHost::of(this))
        toasts->keepClear(m_totalBar);
    render();
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            focusLookup();
    });
}

void PointOfSale::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render();
}

// ---------------------------------------------------------------------------------------------------------
// Redraw

void PointOfSale::render() {
    const bool hasLines = m_cart && !m_cart->isEmpty();

    // Title-bar actions: buttons on wide windows, a menu on narrow ones; the logout for cashiers at
    // every width, as a cashier's shell has no navigation that would hold it.
    const bool wide = window()->width() >= ui::Theme::kWideBreakpoint;
    const bool cashier = helpers::authRole() == QLatin1String("cashier");
    m_loadButton->setVisible(wide);
    m_saveButton->setVisible(wide);
    m_cancelButton->setVisible(wide);
    m_logoutButton->setVisible(cashier);
    // The cart's entries are in the menu only while their buttons are not shown; pairing always is.
    const bool canPair = m_pairAction && m_pairTerminal;
    m_loadAction->setVisible(!wide);
    m_saveAction->setVisible(!wide);
    m_cancelAction->setVisible(!wide);
    if (m_pairAction) {
        m_pairSeparator->setVisible(canPair && !wide);
        m_pairAction->setVisible(canPair);
    }
    m_menuButton->setVisible(!wide || canPair);
    m_saveButton->setEnabled(hasLines);
    m_cancelButton->setEnabled(hasLines);
    m_saveAction->setEnabled(hasLines);
    m_cancelAction->setEnabled(hasLines);

    m_inputRow->setBorderColor(m_flashColor.value_or(QColor(Qt::transparent)));

    // The line being edited may have gone (deleted, merged away, cart emptied).
    if (m_editor->line() && (!m_cart || m_cart->indexOf(m_editor->line().get()) < 0)) {
        const bool hadKeyboard = m_editor->hasFocus();
        m_editor->stop();
        if (hadKeyboard)
            focusLookup();
    }
    m_model->setEditingLine(m_editor->line().get());
    placeEditor();

    const qint64 total = m_cart ? m_cart->totalCents() : 0;
    m_totalLabel->setTotal(money::currencyText(total));
    // Returns outweighing sales show in the error colour.
    const bool negative = total < 0;
    if (m_totalLabel->property("negative") != QVariant(negative) || m_totalLabel->styleSheet().isEmpty()) {
        m_totalLabel->setProperty("negative", negative);
        m_totalLabel->setStyleSheet(
            QStringLiteral("font-weight: bold; color: %1;")
                .arg(QColor(negative ? ui::colors::error : ui::colors::onSurface).name()));
    }

    m_ecButton->setVisible(m_terminalPaired);
}
