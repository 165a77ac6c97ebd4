#pragma once

#include "common/types.h"
#include "products/product_overview_view.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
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
// here. Overviews that finish loading out of order are dropped: only the newest load is shown.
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

Q_SIGNALS:
    // An overview has been shown (after a load or a refresh); for tests and owners that wait.
    void overviewShown();

private:
    QCoro::Task<void> onProductResolved(Product product);
    QCoro::Task<void> refreshOverview();
    QCoro::Task<void> editProduct(Product product);
    QCoro::Task<void> createNewProduct(QString text);
    void onError();
    void showOverview(ProductOverview overview);
    void render();

    std::optional<ProductOverview> m_overview;
    bool m_loading = false;
    quint64 m_loadGeneration = 0;

    ProductLookupField* m_lookup;
    QStackedLayout* m_body;
    QLabel* m_prompt;
    ui::Spinner* m_spinner;
    QPointer<ProductOverviewView> m_view;
};
