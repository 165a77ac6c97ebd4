#pragma once

#include "closing/closing_service.h"
#include "common/action_key.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QDateEdit;
class QLabel;
class QListView;
class QProgressBar;
class ClosingDetailsView;
class ClosingListModel;
struct CallFailure;

namespace platform {
class PrintService;
}
namespace ui {
class Button;
class Spinner;
} // namespace ui

// The back office's "Abschluss" destination (service and admin): the closings with their totals, a new
// daily closing after a confirmation that names what it covers, a closing's details with its Z-Bon to
// print or save, and the tax-audit export (DSFinV-K) of a date range into a file the user picks. One call
// to the server runs at a time, shown by the spinner and its text; the buttons wait meanwhile.
class ClosingScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClosingScreen)

public:
    // Asks where to save: the suggested file name and the file-type filter; an empty answer cancels.
    using ChooseSaveFile =
        std::function<QString(QWidget* parent, const QString& suggestedName, const QString& filter)>;

    struct Config {
        platform::PrintService* printService = nullptr; // must outlive the screen
        ChooseSaveFile chooseSaveFile;                  // none: the system's file dialog
        bool canExport = true; // the export is for admins: a service login sees no export controls
    };

    explicit ClosingScreen(Config config, QWidget* parent = nullptr);
    ~ClosingScreen() override;

    ClosingListModel* model() const { return m_model; }
    QListView* listView() const { return m_list; }
    ClosingDetailsView* detailsView() const;
    ui::Button* createButton() const { return m_create; }
    ui::Button* exportButton() const { return m_export; }
    QDateEdit* exportFrom() const { return m_from; }
    QDateEdit* exportTo() const { return m_to; }
    QProgressBar* progressBar() const { return m_progress; }
    bool isBusy() const { return !m_busy.isEmpty(); }
    QString busyText() const { return m_busy; }

    QCoro::Task<void> refresh();

Q_SIGNALS:
    void closingsShown();
    void detailsShown();
    void closingCreated(qint64 number);
    void exportWritten(QString path);
    void idle();

private:
    QCoro::Task<void> createClosing();
    QCoro::Task<void> showDetails(QString id);
    // The Z-Bon's PDF under the busy state, which stays on after a success; none after a failure.
    QCoro::Task<std::optional<QByteArray>> loadReport(QString id);
    QCoro::Task<void> printReport();
    QCoro::Task<void> saveReport();
    QCoro::Task<void> exportDsfinvk();
    QString chooseFile(const QString& suggestedName, const QString& filter);
    void setBusy(const QString& text);
    // A failed call ends the busy state and shows prefix with the failure's text.
    CallFailure failureOf(const QString& prefix);
    void render();

    Config m_config;
    QString m_busy;
    int m_exportPercent = -1; // -1: no export running; 0..100 while its file is written
    ActionKey m_createAction;

    ClosingListModel* m_model;
    ui::Button* m_create;
    ui::Button* m_export;
    QDateEdit* m_from;
    QDateEdit* m_to;
    ui::Spinner* m_spinner;
    QLabel* m_busyLabel;
    QProgressBar* m_progress;
    QListView* m_list;
    QLabel* m_empty;
    QWidget* m_detailsArea;
    QPointer<ClosingDetailsView> m_detailsView;
};
