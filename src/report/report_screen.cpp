#include "report_screen.h"

#include "common/call_failure.h"
#include "common/toasts.h"
#include "common/turnover_chart.h"
#include "pocketbase/client_exception.h"
#include "statements/statement_files.h"
#include "statements/statement_service.h"
#include "ui/button.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QChartView>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSaveFile>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int kTableCount = 5;

} // namespace

ReportScreen::ReportScreen(Config config, QWidget* parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_from(new QDateEdit(QDate::currentDate().addDays(-6), this))
    , m_to(new QDateEdit(QDate::currentDate(), this))
    , m_show(new ui::Button(QStringLiteral("Anzeigen"), ui::ButtonVariant::Filled, this))
    , m_spinner(new ui::Spinner(20, this))
    , m_busyLabel(new QLabel(QStringLiteral("Auswertung wird geladen …"), this))
    , m_error(new QLabel(this))
    , m_chart(new QChartView(this))
    , m_writeAll(new ui::Button(ui::icons::save, QStringLiteral("Alle Abrechnungen"),
                                ui::ButtonVariant::Tonal, this))
    , m_sendAll(
          new ui::Button(ui::icons::email, QStringLiteral("Alle senden"), ui::ButtonVariant::Tonal, this))
    , m_progress(new QProgressBar(this)) {
    setObjectName(QStringLiteral("reportScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* actions = new QHBoxLayout;
    actions->addWidget(new QLabel(QStringLiteral("Von"), page));
    for (QDateEdit* edit : {m_from, m_to}) {
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setCalendarPopup(true);
        edit->setMaximumDate(QDate::currentDate());
    }
    actions->addWidget(m_from);
    actions->addWidget(new QLabel(QStringLiteral("bis"), page));
    actions->addWidget(m_to);
    actions->addWidget(m_show);
    actions->addSpacing(24);
    actions->addWidget(m_writeAll);
    actions->addWidget(m_sendAll);
    actions->addStretch(1);
    actions->addWidget(m_spinner);
    actions->addWidget(m_busyLabel);
    layout->addLayout(actions);
    m_progress->setObjectName(QStringLiteral("statementProgress"));
    m_progress->setVisible(false);
    layout->addWidget(m_progress);
    m_error->setObjectName(QStringLiteral("reportError"));
    m_error->setWordWrap(true);
    m_error->setVisible(false);
    layout->addWidget(m_error);

    m_chart->setMinimumHeight(240);
    layout->addWidget(m_chart);

    auto* grid = new QGridLayout;
    for (int i = 0; i < kTableCount; ++i) {
        auto* box = new QVBoxLayout;
        auto* head = new QHBoxLayout;
        auto* title = new QLabel(page);
        title->setObjectName(QStringLiteral("reportTableTitle"));
        head->addWidget(title, 1);
        auto* csv =
            new ui::Button(ui::icons::save, QStringLiteral("CSV exportieren"), ui::ButtonVariant::Text, page);
        connect(csv, &QPushButton::clicked, this, [this, i] { exportTable(i); });
        head->addWidget(csv);
        box->addLayout(head);
        auto* model = new QStandardItemModel(this);
        auto* proxy = new QSortFilterProxyModel(this);
        proxy->setSourceModel(model);
        proxy->setSortRole(Qt::UserRole);
        auto* view = new QTableView(page);
        view->setModel(proxy);
        view->setSortingEnabled(i == 1); // the products: by name, quantity or gross
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->verticalHeader()->hide();
        view->horizontalHeader()->setStretchLastSection(true);
        view->setMinimumHeight(160);
        box->addWidget(view);
        grid->addLayout(box, i / 2, i % 2);
        m_models.append(model);
        m_views.append(view);
        m_csvButtons.append(csv);
    }
    layout->addLayout(grid);
    layout->addStretch(1);
    scroll->setWidget(page);

    connect(m_show, &QPushButton::clicked, this, [this] { load(); });
    connect(m_writeAll, &QPushButton::clicked, this, [this] { writeAllStatements(); });
    connect(m_sendAll, &QPushButton::clicked, this, [this] { sendAllStatements(); });
    setBusy(false);
    load();
}

ReportScreen::~ReportScreen() = default;

void ReportScreen::setBusy(bool busy) {
    m_busy = busy;
    m_show->setEnabled(!busy);
    m_from->setEnabled(!busy);
    m_to->setEnabled(!busy);
    m_writeAll->setEnabled(!busy);
    m_sendAll->setEnabled(!busy);
    m_spinner->setVisible(busy);
    m_busyLabel->setVisible(busy);
    for (ui::Button* csv : m_csvButtons)
        csv->setEnabled(!busy && m_report.has_value());
}

QCoro::Task<void> ReportScreen::load() {
    if (m_busy)
        co_return;
    const QDate from = m_from->date();
    const QDate to = m_to->date();
    if (from > to) {
        m_error->setText(QStringLiteral("Der Beginn liegt nach dem Ende des Zeitraums."));
        m_error->setVisible(true);
        Q_EMIT loadFailed(m_error->text());
        co_return;
    }
    m_error->setVisible(false);
    setBusy(true);
    QPointer self(this);
    try {
        SalesReport report = co_await ReportService::load(from, to);
        if (!self)
            co_return;
        m_report = std::move(report);
        setBusy(false);
        showReport();
        Q_EMIT reportShown();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        setBusy(false);
        m_error->setText(QStringLiteral("Die Auswertung konnte nicht geladen werden: ") +
                         ReportService::errorText(e));
        m_error->setVisible(true);
        Q_EMIT loadFailed(m_error->text());
    }
}

void ReportScreen::showReport() {
    const QList<const ReportTable*> tables = m_report->tables();
    for (int i = 0; i < kTableCount; ++i) {
        const ReportTable& table = *tables.at(i);
        QStandardItemModel* model = m_models.at(i);
        model->clear();
        model->setHorizontalHeaderLabels(table.header);
        for (int r = 0; r < table.rows.size(); ++r) {
            QList<QStandardItem*> items;
            for (int c = 0; c < table.columns.size(); ++c) {
                auto* item = new QStandardItem(table.displayText(r, c));
                item->setData(table.rows.at(r).at(c), Qt::UserRole);
                if (table.columns.at(c) != ReportTable::Column::text)
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                items.append(item);
            }
            model->appendRow(items);
        }
        m_views.at(i)->resizeColumnsToContents();
    }
    // The titles, in the grid's order.
    const QList<QLabel*> titles = findChildren<QLabel*>(QStringLiteral("reportTableTitle"));
    for (int i = 0; i < std::min<int>(int(titles.size()), kTableCount); ++i)
        titles.at(i)->setText(tables.at(i)->title);

    // Turnover per day.
    QList<TurnoverBar> days;
    for (const ReportDay& day : m_report->days)
        days.append({day.date.toString(QStringLiteral("dd.MM.")), day.grossCents});
    showTurnoverChart(m_chart, QStringLiteral("Umsatz pro Tag"), days);
    setBusy(false);
}

void ReportScreen::exportTable(int index) {
    if (!m_report || index < 0 || index >= kTableCount)
        return;
    const ReportTable& table = *m_report->tables().at(index);
    const QString suggested =
        QStringLiteral("%1_%2_%3.csv")
            .arg(table.fileName, m_report->from.toString(Qt::ISODate), m_report->to.toString(Qt::ISODate));
    const QString filter = QStringLiteral("CSV-Dateien (*.csv)");
    const QString path =
        m_config.chooseSaveFile
            ? m_config.chooseSaveFile(this, suggested, filter)
            : QFileDialog::getSaveFileName(this, QStringLiteral("Speichern unter"), suggested, filter);
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray csv = table.csv();
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        SnackBarHelpers::showError(this, QStringLiteral("Die CSV-Datei konnte nicht gespeichert werden."));
        return;
    }
    SnackBarHelpers::showMessage(this, QStringLiteral("CSV-Datei gespeichert."));
    Q_EMIT csvWritten(path);
}

void ReportScreen::startProgress(qsizetype steps) {
    m_progress->setRange(0, std::max<int>(1, int(steps)));
    m_progress->setValue(0);
    m_progress->setVisible(true);
}

CallFailure ReportScreen::failureOf(const QString& prefix) {
    return CallFailure{this,
                       [this] {
                           m_progress->setVisible(false);
                           setBusy(false);
                       },
                       prefix, &StatementService::errorText};
}

QCoro::Task<void> ReportScreen::writeAllStatements() {
    if (m_busy)
        co_return;
    const QString folder =
        m_config.chooseFolder
            ? m_config.chooseFolder(this)
            : QFileDialog::getExistingDirectory(this, QStringLiteral("Ordner für die Abrechnungen"));
    if (folder.isEmpty())
        co_return;
    QPointer self(this);
    setBusy(true);
    int written = 0;
    int skipped = 0;
    int failed = 0;
    try {
        const QList<StatementEntry> entries = co_await StatementService::list();
        if (!self)
            co_return;
        startProgress(entries.size());
        for (const StatementEntry& entry : entries) {
            const QString name = statement_files::fileName(entry.id, entry.periodEnd);
            if (statement_files::written(folder, name)) {
                ++skipped;
            } else {
                const QByteArray pdf = co_await StatementService::pdf(entry.id);
                if (!self)
                    co_return;
                if (statement_files::write(folder, name, pdf))
                    ++written;
                else
                    ++failed;
            }
            m_progress->setValue(m_progress->value() + 1);
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        failureOf(QStringLiteral("Abrechnungen nicht vollständig gespeichert: ")).report(e);
        Q_EMIT statementsWritten(written, skipped, failed + 1);
        co_return;
    }
    m_progress->setVisible(false);
    setBusy(false);
    if (failed > 0)
        SnackBarHelpers::showError(
            this, QStringLiteral("%1 Abrechnungen konnten nicht gespeichert werden.").arg(failed));
    else
        SnackBarHelpers::showMessage(
            this,
            QStringLiteral("%1 Abrechnungen gespeichert, %2 bereits vorhanden.").arg(written).arg(skipped));
    Q_EMIT statementsWritten(written, skipped, failed);
}

QCoro::Task<void> ReportScreen::sendAllStatements() {
    if (m_busy)
        co_return;
    QPointer self(this);
    setBusy(true);
    int queued = 0;
    int repeated = 0;
    int failed = 0;
    try {
        const QList<StatementEntry> entries = co_await StatementService::list();
        if (!self)
            co_return;
        startProgress(entries.size());
        for (const StatementEntry& entry : entries) {
            try {
                // The server queues a statement once until its next booking: a key of its own per
                // statement is enough, a repeat of the whole run queues nothing twice.
                const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces); // coroutines, rule 2
                const StatementSent sent = co_await StatementService::send(entry.id, key);
                ++(sent.repeated ? repeated : queued);
            } catch (const pocketbase::ClientException& e) {
                if (e.statusCode() != 400)
                    throw;
                ++failed; // no invoice addresses for this one
            }
            if (!self)
                co_return;
            m_progress->setValue(m_progress->value() + 1);
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        failureOf(QStringLiteral("Versand abgebrochen: ")).report(e);
        Q_EMIT statementsSent(queued, repeated, failed);
        co_return;
    }
    m_progress->setVisible(false);
    setBusy(false);
    SnackBarHelpers::showMessage(
        this, QStringLiteral("%1 Abrechnungen werden gesendet, %2 bereits versendet, %3 ohne E-Mail-Adresse.")
                  .arg(queued)
                  .arg(repeated)
                  .arg(failed));
    Q_EMIT statementsSent(queued, repeated, failed);
}
