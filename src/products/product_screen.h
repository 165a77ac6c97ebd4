#pragma once

#include "common/action_key.h"
#include "common/types.h"
#include "products/product_overview_view.h"
#include "products/stock_adjustment_dialog.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class ProductLookupField;

namespace ui {
class Spinner;
}

// The back office's product destination: a lookup field and, below it, a prompt until a product has
// been found, a progress indicator while its overview loads, then the overview. From here products
// are edited and created (from a code or a name the lookup did not resolve). Payment cards do nothing
// here. Overviews that finish loading out of order are dropped: only the newest load is shown, and a
// reload is shown only while its product is still the one on screen and no newer load or reload has
// started. Stock changes are booked here, not in the overview that a reload replaces, so every
// confirmed change is sent and its answer (reload or failure) reaches the screen.
class ProductScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductScreen)

public:
    static constexpr int kMargin = 20;

    explicit ProductScreen(QWidget* parent = nullptr);

    ProductLookupField* lookupField() const { return m_lookup; }
    const std::optional<ProductOverview>& overview() const { return m_overview; }
    bool isLoading() const { return m_loading; }
    ProductOverviewView* overviewView() const { return m_view; }
    QString promptText() const;

    // Loads and shows the overview of a product (what the lookup field hands over).
    QCoro::Task<void> onProductResolved(Product product);

Q_SIGNALS:
    // An overview has been shown (after a load or a refresh); for tests and owners that wait.
    void overviewShown();

private:
    QCoro::Task<void> refreshOverview();
    QCoro::Task<void> reloadProduct(QString productId);
    QCoro::Task<void> editProduct(Product product);
    QCoro::Task<void> quickAdjust(QString productId, qint64 delta);
    QCoro::Task<void> correctStock(Product product);
    // Books a change from the correction dialog for the screen, which may be gone by the answer.
    static QCoro::Task<std::optional<StockBookingRefusal>> bookCorrection(QPointer<ProductScreen> screen,
                                                                          QString productId,
                                                                          StockAdjustmentResult result,
                                                                          std::shared_ptr<ActionKey> action);
    void bookingStarted(const QString& productId);
    void bookingEnded(const QString& productId);
    void showBookingsRunning();
    QCoro::Task<void> createNewProduct(QString text);
    void onError();
    void showOverview(ProductOverview overview);
    void render();

    std::optional<ProductOverview> m_overview;
    bool m_loading = false;
    // Loads (a product picked) and reloads (the shown product after a change) are numbered apart: a
    // reload never stops a load's answer from being shown.
    quint64 m_loadGeneration = 0;
    quint64 m_reloadGeneration = 0;
    QHash<QString, int> m_bookingsRunning; // by product id

    ProductLookupField* m_lookup;
    QStackedLayout* m_body;
    QLabel* m_prompt;
    ui::Spinner* m_spinner;
    QPointer<ProductOverviewView> m_view;
};
