#pragma once

#include "common/types.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class ProductResultPanel;

namespace ui {
class Spinner;
}

// The deposit links of a product in the product editor: all deposit products are loaded once, picked
// through a search field with a list that opens upwards (mouse, arrow keys, Enter), and listed one
// row each with an editable quantity and a remove button. After every change the complete list goes
// to the editor (onLinksChanged); validate() answers before the editor saves.
class DepositEditForm final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DepositEditForm)

public:
    static constexpr int kQuantityWidth = 80;

    // initialLinks: the edited product's stored links (none when creating).
    DepositEditForm(std::optional<QList<DepositLink>> initialLinks,
                    std::function<void(const QList<DepositLink>&)> onLinksChanged, QWidget* parent = nullptr);
    ~DepositEditForm() override;

    // A message for the error toast, or none when the links can be saved.
    std::optional<QString> validate(bool hasDeposit) const;

    bool isLoading() const { return m_loading; }
    QString errorText() const { return m_error; }
    QLineEdit* searchField() const { return m_search; }
    // The deposits offered in the list, and the highlighted one (−1: none).
    const QList<Product>& filtered() const { return m_filtered; }
    int highlightedIndex() const { return m_highlighted; }
    bool isListShown() const;
    ProductResultPanel* panel() const;
    // The rows: the deposit's text and its quantity field.
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    QString rowText(int row) const;
    QLineEdit* quantityField(int row) const;
    QWidget* removeButton(int row) const;

Q_SIGNALS:
    void loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SelectedLink {
        Product product;
        QWidget* row = nullptr;
        QLabel* text = nullptr;
        QLineEdit* amount = nullptr;
    };

    QCoro::Task<void> fetchDeposits();
    QList<Product> availableForSelection() const;
    void onSearchChanged();
    void onSearchSubmitted();
    bool onSearchKeyEvent(const QKeyEvent* event);
    void selectProduct(const Product& product);
    void addRow(const Product& product, int quantity);
    void removeLink(QWidget* row);
    void notifyParent();
    void showList();
    void hideList();
    QWidget* overlayHost();
    void render();

    std::optional<QList<DepositLink>> m_initialLinks;
    std::function<void(const QList<DepositLink>&)> m_onLinksChanged;
    QList<Product> m_depositsAvailable;
    QList<SelectedLink> m_rows;
    bool m_loading = true;
    QString m_error;
    QList<Product> m_filtered;
    int m_highlighted = -1;

    ui::Spinner* m_spinner;
    QLabel* m_errorLabel;
    QWidget* m_ready;
    QLineEdit* m_search;
    QVBoxLayout* m_rowLayout;
    QPointer<ProductResultPanel> m_panel;
    QObject* m_tapFilter = nullptr;
};
