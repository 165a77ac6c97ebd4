#include "products/product_screen.h"

#include "common/toasts.h"
#include "products/product_edit_screen.h"
#include "products/product_lookup_field.h"
#include "products/product_overview_view.h"
#include "products/product_service.h"
#include "ui/app_bar.h"
#include "ui/dialogs.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

const QString kHint =
    QStringLiteral("Barcode scannen oder Produkt suchen, unbekannte Eingabe erstellt neues Produkt");

} // namespace

ProductScreen::ProductScreen(QWidget* parent)
    : QWidget(parent)
    , m_body(new QStackedLayout)
    , m_prompt(new QLabel(kHint))
    , m_spinner(new ui::Spinner(40)) {
    setObjectName(QStringLiteral("productScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new ui::AppBar(QStringLiteral("Produkte"), this));

    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(0);

    ProductLookupField::Config config;
    config.onProductResolved = [this](const Product& product) {
        onProductResolved(product);
    };
    config.onPaymentCard = [this](const QString&) {
        onError();
    };
    config.onUnresolvedCode = [this](const QString& text) {
        createNewProduct(text);
    };
    config.hint = kHint;
    config.inventoryMode = true;
    m_lookup = new ProductLookupField(std::move(config), page);
    layout->addWidget(m_lookup);
    layout->addSpacing(16);

    m_prompt->setObjectName(QStringLiteral("productPrompt"));
    m_prompt->setAlignment(Qt::AlignCenter);
    m_prompt->setWordWrap(true);
    ui::Theme::setTextStyle(m_prompt, ui::TextStyle::Placeholder);
    auto* spinnerPage = new QWidget(page);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_body->addWidget(m_prompt);
    m_body->addWidget(spinnerPage);
    layout->addLayout(m_body, 1);
    outer->addWidget(page, 1);
    setFocusProxy(m_lookup);
    render();
}

QString ProductScreen::promptText() const {
    return m_body->currentWidget() == m_prompt ? m_prompt->text() : QString();
}

QCoro::Task<void> ProductScreen::onProductResolved(Product product) {
    QPointer self(this);
    m_loading = true;
    const quint64 generation = ++m_loadGeneration;
    render();
    std::optional<ProductOverview> loaded;
    std::optional<QString> failure;
    try {
        QString id = product.id();
        loaded = co_await ProductService::loadOverview(std::move(id));
    } catch (const std::exception& e) {
        failure = ProductService::errorText(e);
    }
    if (!self || generation != m_loadGeneration)
        co_return; // a newer load has started; its answer is the one shown
    m_loading = false;
    if (failure) {
        SnackBarHelpers::showError(this, QStringLiteral("Produkt konnte nicht geladen werden: ") + *failure);
        render();
        co_return;
    }
    showOverview(std::move(*loaded));
}

QCoro::Task<void> ProductScreen::refreshOverview() {
    if (!m_overview)
        co_return;
    QString id = m_overview->product.id();
    co_await reloadProduct(std::move(id));
}

QCoro::Task<void> ProductScreen::reloadProduct(QString productId) {
    // While a load runs its answer is the next overview; a reload of the old one would be dropped.
    if (m_loading || !m_overview || m_overview->product.id() != productId)
        co_return;
    QPointer self(this);
    const quint64 load = m_loadGeneration;
    const quint64 reload = ++m_reloadGeneration;
    try {
        QString id = productId;
        ProductOverview reloaded = co_await ProductService::loadOverview(std::move(id));
        if (!self)
            co_return;
        // Only onto the product it was asked for, and only the newest reload: an older one would
        // replace the overview once more with older data.
        if (load != m_loadGeneration || m_loading || reload != m_reloadGeneration || !m_overview ||
            m_overview->product.id() != productId)
            co_return;
        showOverview(std::move(reloaded));
    } catch (const std::exception&) {
        // The shown overview stays as it is.
    }
}

QCoro::Task<void> ProductScreen::quickAdjust(QString productId, qint64 delta) {
    QPointer self(this);
    // Goods received count up; a single piece down is a correction.
    QString type = delta >= 1 ? QStringLiteral("receipt") : QStringLiteral("adjustment");
    bookingStarted(productId);
    std::optional<QString> failure;
    try {
        QString id = productId;
        std::optional<QString> note;
        // Every press is a booking of its own.
        ActionKey press;
        const QString actionKey = press.forInput(QVariantList{productId, delta});
        co_await ProductService::adjustStock(std::move(id), delta, std::move(type), std::move(note),
                                             actionKey);
    } catch (const std::exception& e) {
        failure = ProductService::errorText(e);
    }
    if (!self)
        co_return;
    bookingEnded(productId);
    if (failure) {
        SnackBarHelpers::showMessage(this, QStringLiteral("Fehler: ") + *failure);
        co_return;
    }
    reloadProduct(productId);
}

QCoro::Task<void> ProductScreen::correctStock(Product product) {
    QPointer self(this);
    auto* dialog = new StockAdjustmentDialog(product.label(), product.stock());
    // The dialog books while it is open: a refusal stays in it with the input, and the booking does
    // not depend on the overview that opened it.
    // The same correction sent again after a failure is the same booking: one key per input.
    auto action = std::make_shared<ActionKey>();
    dialog->setBooker(
        [screen = QPointer<ProductScreen>(this), id = product.id(), action](StockAdjustmentResult result) {
            return bookCorrection(screen, id, std::move(result), action);
        });
    const ui::DialogOptions modal{.barrierDismissible = false};
    const std::optional<StockAdjustmentResult> booked =
        co_await ui::showDialog<StockAdjustmentResult>(this, dialog, modal);
    if (!self || !booked)
        co_return;
    reloadProduct(product.id());
}

QCoro::Task<std::optional<StockBookingRefusal>>
ProductScreen::bookCorrection(QPointer<ProductScreen> screen, QString productId, StockAdjustmentResult result,
                              std::shared_ptr<ActionKey> action) {
    if (screen)
        screen->bookingStarted(productId);
    std::optional<StockBookingRefusal> refusal;
    try {
        QString id = productId;
        QString type = stockAdjustmentTypeName(result.type);
        std::optional<QString> note = result.note;
        const QString actionKey =
            action->forInput(QVariantList{productId, result.delta, type, note.value_or(QString())});
        co_await ProductService::adjustStock(std::move(id), result.delta, std::move(type), std::move(note),
                                             actionKey);
        action->finish();
    } catch (const std::exception& e) {
        refusal = stockBookingRefusal(ProductService::validationData(e),
                                      QStringLiteral("Fehler: ") + ProductService::errorText(e));
    }
    if (screen)
        screen->bookingEnded(productId);
    co_return refusal;
}

void ProductScreen::bookingStarted(const QString& productId) {
    ++m_bookingsRunning[productId];
    showBookingsRunning();
}

void ProductScreen::bookingEnded(const QString& productId) {
    if (--m_bookingsRunning[productId] <= 0)
        m_bookingsRunning.remove(productId);
    showBookingsRunning();
}

void ProductScreen::showBookingsRunning() {
    if (m_view)
        m_view->setBookingsRunning(m_bookingsRunning.contains(m_view->overview().product.id()));
}

QCoro::Task<void> ProductScreen::editProduct(Product product) {
    QPointer self(this);
    auto* editor = new ProductEditScreen(product, std::nullopt, std::nullopt);
    const std::optional<Product> saved = co_await ui::pushPage<Product>(this, editor);
    if (!self || !saved)
        co_return;
    co_await refreshOverview();
}

QCoro::Task<void> ProductScreen::createNewProduct(QString text) {
    QPointer self(this);
    bool isNumber = false;
    static_cast<void>(text.toLongLong(&isNumber));
    auto* editor = isNumber ? new ProductEditScreen(std::nullopt, text, std::nullopt)
                            : new ProductEditScreen(std::nullopt, std::nullopt, text);
    const std::optional<Product> created = co_await ui::pushPage<Product>(this, editor);
    if (!self || !created)
        co_return;
    co_await onProductResolved(*created);
    if (!self)
        co_return;
    SnackBarHelpers::showMessage(this, QStringLiteral("Produkt erstellt"));
}

void ProductScreen::onError() {
    SnackBarHelpers::showMessage(this,
                                 QStringLiteral("Bezahlkarten machen hier in der Warenwirtschaft nichts"));
}

void ProductScreen::showOverview(ProductOverview overview) {
    m_overview = std::move(overview);
    // A new overview replaces the shown one as a whole; what it asks for is done here, for the
    // product it shows.
    const Product product = m_overview->product;
    ProductOverviewView::Callbacks callbacks;
    callbacks.onEdit = [this, product] {
        editProduct(product);
    };
    callbacks.onQuickAdjust = [this, id = product.id()](qint64 delta) {
        quickAdjust(id, delta);
    };
    callbacks.onCorrection = [this, product] {
        correctStock(product);
    };
    auto* view = new ProductOverviewView(*m_overview, std::move(callbacks));
    if (m_view) {
        m_body->removeWidget(m_view);
        m_view->deleteLater();
    }
    m_view = view;
    m_body->addWidget(view);
    showBookingsRunning();
    render();
    Q_EMIT overviewShown();
}

void ProductScreen::render() {
    if (m_loading)
        m_body->setCurrentIndex(1);
    else if (!m_view)
        m_body->setCurrentWidget(m_prompt);
    else
        m_body->setCurrentWidget(m_view);
}
