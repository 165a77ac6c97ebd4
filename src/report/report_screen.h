#pragma once

#include "report/report_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QChartView;
class QDateEdit;
class QLabel;
class QProgressBar;
class QStandardItemModel;
class QTableView;
class QVBoxLayout;
struct CallFailure;

namespace ui {
class Button;
class Spinner;
} // namespace ui

// The back office's "Auswertung" destination (service and admin): the sales report of a span of shop
// days (the last 7 by default) as a bar chart of the turnover per day and tables of the days, the
// products (sortable), the VAT rates, the payment types, and top-ups and deposits. Each table can be
// saved as a CSV file. One load runs at a time, shown by the spinner and its text.
class ReportScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReportScreen)

public:
    // Asks where to save: the suggested file name and the file-type filter; an empty answer cancels.
    using ChooseSaveFile =
        std::function<QString(QWidget* parent, const QString& suggestedName, const QString& filter)>;

    struct Config {
        ChooseSaveFile chooseSaveFile; // none: the system's file dialog
        // Asks for the folder of "Alle Abrechnungen"; an empty answer cancels. None: the system's dialog.
        std::function<QString(QWidget* parent)> chooseFolder;
    };

    explicit ReportScreen(Config config, QWidget* parent = nullptr);
    ~ReportScreen() override;

    QDateEdit* fromEdit() const { return m_from; }
    QDateEdit* toEdit() const { return m_to; }
    ui::Button* showButton() const { return m_show; }
    QChartView* chartView() const { return m_chart; }
    QLabel* errorLabel() const { return m_error; }
    bool isBusy() const { return m_busy; }
    const std::optional<SalesReport>& report() const { return m_report; }
    // One view per table, in the report's order (days, products, VAT, payments, top-ups and deposits),
    // and the button that saves it as CSV.
    QList<QTableView*> tableViews() const { return m_views; }
    QList<ui::Button*> csvButtons() const { return m_csvButtons; }

    ui::Button* writeStatementsButton() const { return m_writeAll; }
    ui::Button* sendStatementsButton() const { return m_sendAll; }
    QProgressBar* progressBar() const { return m_progress; }

    QCoro::Task<void> load();
    // Every balance's statement as PDF into the chosen folder; files already written are skipped.
    QCoro::Task<void> writeAllStatements();
    // Every statement queued for mail; the server sends each one once.
    QCoro::Task<void> sendAllStatements();
    // Saves table number index as CSV into the file the user picks.
    void exportTable(int index);

Q_SIGNALS:
    void reportShown();
    void loadFailed(QString text);
    void csvWritten(QString path);
    void statementsWritten(int written, int skipped, int failed);
    void statementsSent(int queued, int repeated, int failed);

private:
    void setBusy(bool busy);
    // The progress bar of a run over every statement, shown at its start.
    void startProgress(qsizetype steps);
    // A failed run of the statements ends the busy state and its progress and shows prefix with the
    // failure's text.
    CallFailure failureOf(const QString& prefix);
    void showReport();

    Config m_config;
    bool m_busy = false;
    std::optional<SalesReport> m_report;
    QDateEdit* m_from;
    QDateEdit* m_to;
    ui::Button* m_show;
    ui::Spinner* m_spinner;
    QLabel* m_busyLabel;
    QLabel* m_error;
    QChartView* m_chart;
    QList<QStandardItemModel*> m_models;
    QList<QTableView*> m_views;
    QList<ui::Button*> m_csvButtons;
    ui::Button* m_writeAll;
    ui::Button* m_sendAll;
    QProgressBar* m_progress;
};
