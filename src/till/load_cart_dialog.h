#pragma once

#include "pocketbase/record_model.h"
#include "ui/alert_dialog.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QStyledItemDelegate>
#include <optional>

class QLabel;
class QListView;

namespace ui {
class Button;
class Spinner;
} // namespace ui

// The parked carts as list rows: the label, the parking time and the stored total.
class ParkedCartListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParkedCartListModel)

public:
    enum Role { CreatedRole = Qt::UserRole + 1, TotalRole };

    explicit ParkedCartListModel(QObject* parent = nullptr);

    void setCarts(QList<pocketbase::RecordModel> carts);
    const pocketbase::RecordModel& cartAt(int row) const { return m_carts.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the label; CreatedRole: "dd.MM.yyyy HH:mm"; TotalRole: the total as currency text.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<pocketbase::RecordModel> m_carts;
};

// A row of the parked-cart list: label above the parking time, the total at the end.
class ParkedCartDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParkedCartDelegate)

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Lists the parked carts as the backend returns them; a click on one closes the dialog with it (a
// pocketbase::RecordModel). "Schließen" closes without a result. While the list is loading (and
// when it cannot be loaded) a progress indicator shows.
class LoadCartDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoadCartDialog)

public:
    static constexpr int kContentWidth = 500;
    static constexpr int kMaxListHeight = 420;

    explicit LoadCartDialog(QWidget* parent = nullptr);

    // None while loading.
    const std::optional<QList<pocketbase::RecordModel>>& carts() const { return m_carts; }
    QListView* listView() const { return m_list; }
    ParkedCartListModel* model() const { return m_model; }
    QLabel* emptyLabel() const { return m_empty; }
    ui::Spinner* spinner() const { return m_spinner; }
    ui::Button* closeButton() const { return m_close; }

private:
    QCoro::Task<void> loadCarts();
    void choose(const QModelIndex& index);
    void render();

    std::optional<QList<pocketbase::RecordModel>> m_carts;

    ui::Spinner* m_spinner;
    QLabel* m_empty;
    QListView* m_list;
    ParkedCartListModel* m_model;
    ui::Button* m_close;
};
