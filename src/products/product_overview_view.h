#pragma once

#include "common/types.h"

#include <QFrame>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QListView;
class StockMovementListModel;

namespace ui {
class Button;
class Spinner;
} // namespace ui

// The stock of a product with its buttons. When the width inside its margin exceeds 900 logical
// pixels the stock stands left and the buttons right in one line, otherwise the buttons stand under it.
class StockCard final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockCard)

public:
    static constexpr int kBreakpoint = 900;
    static constexpr int kMargin = 16;

    explicit StockCard(qint64 stock, QWidget* parent = nullptr);

    // "−1", "+1", "+10", "+100", then "Korrektur…".
    const QList<ui::Button*>& buttons() const { return m_buttons; }
    bool buttonsBesideStock() const { return m_beside; }
    QString stockText() const;
    void setBusy(bool busy);
    bool isBusy() const;

Q_SIGNALS:
    void quickAdjust(qint64 delta);
    void correctionRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int innerWidth);

    QBoxLayout* m_layout;
    QLabel* m_stock;
    ui::Spinner* m_spinner;
    QList<ui::Button*> m_buttons;
    bool m_beside = false;
};

// One product on the product screen: its data, its stock with quick buttons and the correction
// button, its deposit links and its newest stock movements. It draws the overview it is given and
// hands every request to its owner: the owner books stock changes, so that a booking outlives the
// view, which a reload replaces. It keeps nothing between overviews. The stock buttons stay usable
// while a booking runs: each press books its own change.
class ProductOverviewView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductOverviewView)

public:
    struct Callbacks {
        std::function<void()> onEdit;
        std::function<void(qint64 delta)> onQuickAdjust; // "−1", "+1", "+10", "+100"
        std::function<void()> onCorrection;              // "Korrektur…"
    };

    ProductOverviewView(ProductOverview overview, Callbacks callbacks, QWidget* parent = nullptr);

    const ProductOverview& overview() const { return m_overview; }
    QString headline() const;
    QString detailLine() const;
    // The special type's chip text, empty for a normal product.
    QString chipText() const;
    StockCard* stockCard() const { return m_stockCard; } // null for deposits and weighed goods
    ui::Button* editButton() const { return m_edit; }
    QStringList depositRows() const;
    QListView* history() const { return m_history; }
    StockMovementListModel* historyModel() const { return m_historyModel; }
    bool showsEmptyHistory() const;
    // Shows that stock bookings of this product are still running.
    void setBookingsRunning(bool running);

private:
    QWidget* buildHeader();
    QWidget* buildDeposits();
    QWidget* buildHistory();

    ProductOverview m_overview;
    Callbacks m_callbacks;

    QLabel* m_headline = nullptr;
    QLabel* m_details = nullptr;
    QLabel* m_chip = nullptr;
    ui::Button* m_edit = nullptr;
    StockCard* m_stockCard = nullptr;
    QList<QLabel*> m_depositRows;
    QListView* m_history = nullptr;
    StockMovementListModel* m_historyModel = nullptr;
    QLabel* m_emptyHistory = nullptr;
};
