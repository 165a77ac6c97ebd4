#include "closing_screen.h"

#include "closing/closing_confirm_dialog.h"
#include "closing/closing_details_view.h"
#include "closing/closing_list_model.h"
#include "closing/export_file_writer.h"
#include "common/call_failure.h"
#include "common/toasts.h"
#include "platform/print_service.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QVBoxLayout>

ClosingScreen::ClosingScreen(Config config, QWidget* parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_model(new ClosingListModel(this))
    , m_create(new ui::Button(ui::icons::receiptLong, QStringLiteral("Tagesabschluss erstellen"),
                              ui::ButtonVariant::Filled, this))
    , m_export(new ui::Button(ui::icons::save, QStringLiteral("DSFinV-K exportieren"),
                              ui::ButtonVariant::Tonal, this))
    , m_from(new QDateEdit(QDate::currentDate(), this))
    , m_to(new QDateEdit(QDate::currentDate(), this))
    , m_spinner(new ui::Spinner(20, this))
    , m_busyLabel(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_list(new QListView(this))
    , m_empty(new QLabel(QStringLiteral("Noch kein Tagesabschluss."), this))
    , m_detailsArea(new QWidget(this)) {
    setObjectName(QStringLiteral("closingScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* actions = new QHBoxLayout;
    actions->addWidget(m_create);
    actions->addSpacing(24);
    auto* fromLabel = new QLabel(QStringLiteral("Von"), this);
    actions->addWidget(fromLabel);
    m_from->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_from->setCalendarPopup(true);
    actions->addWidget(m_from);
    auto* toLabel = new QLabel(QStringLiteral("bis"), this);
    actions->addWidget(toLabel);
    m_to->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_to->setCalendarPopup(true);
    actions->addWidget(m_to);
    actions->addWidget(m_export);
    actions->addStretch(1);
    actions->addWidget(m_spinner);
    actions->addWidget(m_busyLabel);
    layout->addLayout(actions);
    m_progress->setObjectName(QStringLiteral("exportProgress"));
    m_progress->setRange(0, 100);
    layout->addWidget(m_progress);

    auto* body = new QHBoxLayout;
    auto* listColumn = new QVBoxLayout;
    m_list->setModel(m_model);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    listColumn->addWidget(m_empty);
    listColumn->addWidget(m_list, 1);
    body->addLayout(listColumn, 2);
    auto* details = new QVBoxLayout(m_detailsArea);
    details->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_detailsArea, 3);
    layout->addLayout(body, 1);

    for (QWidget* part :
         {static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_to), static_cast<QWidget*>(m_export),
          static_cast<QWidget*>(fromLabel), static_cast<QWidget*>(toLabel)})
        part->setVisible(m_config.canExport);

    connect(m_create, &QPushButton::clicked, this, [this] { createClosing(); });
    connect(m_export, &QPushButton::clicked, this, [this] { exportDsfinvk(); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!isBusy())
            showDetails(index.data(ClosingListModel::IdRole).toString());
    });
    render();
    refresh();
}

ClosingScreen::~ClosingScreen() = default;

ClosingDetailsView* ClosingScreen::detailsView() const {
    return m_detailsView;
}

void ClosingScreen::setBusy(const QString& text) {
    m_busy = text;
    render();
    if (text.isEmpty())
        Q_EMIT idle();
}

void ClosingScreen::render() {
    const bool busy = isBusy();
    m_create->setEnabled(!busy);
    m_export->setEnabled(!busy);
    m_from->setEnabled(!busy);
    m_to->setEnabled(!busy);
    m_spinner->setVisible(busy);
    m_busyLabel->setVisible(busy);
    m_busyLabel->setText(m_busy);
    m_progress->setVisible(m_exportPercent >= 0);
    if (m_exportPercent == 0) {
        m_progress->setRange(0, 0); // the download: no size known yet
    } else if (m_exportPercent > 0) {
        m_progress->setRange(0, 100);
        m_progress->setValue(m_exportPercent);
    }
    const bool none = m_model->rowCount() == 0;
    m_empty->setVisible(none);
    m_list->setVisible(!none);
    if (m_detailsView) {
        m_detailsView->printButton()->setEnabled(!busy);
        m_detailsView->saveButton()->setEnabled(!busy);
    }
}

CallFailure ClosingScreen::failureOf(const QString& prefix) {
    return CallFailure{this, [this] { setBusy(QString()); }, prefix, &ClosingService::errorText};
}

QCoro::Task<void> ClosingScreen::refresh() {
    QPointer self(this);
    setBusy(QStringLiteral("Tagesabschlüsse werden geladen …"));
    QCoro::Task<QList<ClosingSummary>> call = ClosingService::list();
    CallFailure failure = failureOf(QStringLiteral("Tagesabschlüsse konnten nicht geladen werden: "));
    std::optional<QList<ClosingSummary>> closings = co_await awaitCall(std::move(call), std::move(failure));
    if (!self || !closings)
        co_return;
    m_model->setClosings(std::move(*closings));
    setBusy(QString());
    Q_EMIT closingsShown();
}

QCoro::Task<void> ClosingScreen::createClosing() {
    QPointer self(this);
    setBusy(QStringLiteral("Offene Buchungen werden gezählt …"));
    QCoro::Task<ClosingPreview> previewCall = ClosingService::preview();
    CallFailure previewFailure = failureOf(QStringLiteral("Tagesabschluss nicht möglich: "));
    const std::optional<ClosingPreview> preview =
        co_await awaitCall(std::move(previewCall), std::move(previewFailure));
    if (!self || !preview)
        co_return;
    setBusy(QString());
    auto* dialog = new ClosingConfirmDialog(*preview);
    const std::optional<bool> confirmed = co_await ui::showDialog<bool>(this, dialog);
    if (!self || !confirmed.value_or(false))
        co_return;

    setBusy(QStringLiteral("Tagesabschluss wird erstellt …"));
    // The same key until the closing went through: a repeat after a lost answer makes no second one.
    const QString key = m_createAction.forInput(QStringLiteral("closing"));
    QCoro::Task<ClosingSummary> call = ClosingService::create(key);
    CallFailure failure = failureOf(QStringLiteral("Tagesabschluss fehlgeschlagen: "));
    const std::optional<ClosingSummary> created = co_await awaitCall(std::move(call), std::move(failure));
    if (!self || !created)
        co_return;
    m_createAction.finish();
    setBusy(QString());
    SnackBarHelpers::showMessage(this, QStringLiteral("Tagesabschluss Nr. %1 erstellt").arg(created->number));
    Q_EMIT closingCreated(created->number);
    co_await refresh();
    if (!self)
        co_return;
    co_await showDetails(created->id);
}

QCoro::Task<void> ClosingScreen::showDetails(QString id) {
    QPointer self(this);
    setBusy(QStringLiteral("Tagesabschluss wird geladen …"));
    QCoro::Task<ClosingDetails> call = ClosingService::details(id);
    CallFailure failure = failureOf(QStringLiteral("Tagesabschluss konnte nicht geladen werden: "));
    std::optional<ClosingDetails> details = co_await awaitCall(std::move(call), std::move(failure));
    if (!self || !details)
        co_return;
    delete m_detailsView;
    m_detailsView = new ClosingDetailsView(std::move(*details), m_detailsArea);
    m_detailsArea->layout()->addWidget(m_detailsView);
    connect(m_detailsView, &ClosingDetailsView::printRequested, this, [this] { printReport(); });
    connect(m_detailsView, &ClosingDetailsView::saveRequested, this, [this] { saveReport(); });
    const int row = m_model->rowOf(id);
    if (row >= 0)
        m_list->setCurrentIndex(m_model->index(row));
    setBusy(QString());
    Q_EMIT detailsShown();
}

QCoro::Task<std::optional<QByteArray>> ClosingScreen::loadReport(QString id) {
    setBusy(QStringLiteral("Z-Bon wird geladen …"));
    QCoro::Task<QByteArray> call = ClosingService::report(id);
    CallFailure failure = failureOf(QStringLiteral("Z-Bon konnte nicht geladen werden: "));
    co_return co_await awaitCall(std::move(call), std::move(failure));
}

QCoro::Task<void> ClosingScreen::printReport() {
    if (!m_detailsView)
        co_return;
    QPointer self(this);
    const ClosingSummary closing = m_detailsView->details().summary;
    const std::optional<QByteArray> pdf = co_await loadReport(closing.id);
    if (!self || !pdf)
        co_return;
    setBusy(QString());
    const platform::PrintResult printed =
        m_config.printService
            ? m_config.printService->printPdf(*pdf, QStringLiteral("Z-Bon %1").arg(closing.number))
            : platform::PrintResult::failure(QStringLiteral("Kein Drucker eingerichtet."));
    if (!printed.succeeded())
        SnackBarHelpers::showError(this, QStringLiteral("Drucken fehlgeschlagen: ") +
                                             printed.error.value_or(QString()));
}

QCoro::Task<void> ClosingScreen::saveReport() {
    if (!m_detailsView)
        co_return;
    QPointer self(this);
    const ClosingSummary closing = m_detailsView->details().summary;
    const QString path =
        chooseFile(QStringLiteral("Z-Bon %1.pdf").arg(closing.number), QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        co_return;
    const std::optional<QByteArray> pdf = co_await loadReport(closing.id);
    if (!self || !pdf)
        co_return;
    setBusy(QString());
    if (const std::optional<QString> failed = writeExportFile(path, *pdf, {}))
        SnackBarHelpers::showError(this, *failed);
    else
        SnackBarHelpers::showMessage(this, QStringLiteral("Z-Bon gespeichert"));
}

QCoro::Task<void> ClosingScreen::exportDsfinvk() {
    QPointer self(this);
    const QDate from = m_from->date();
    const QDate to = m_to->date();
    if (to < from) {
        SnackBarHelpers::showError(this, QStringLiteral("Das Bis-Datum liegt vor dem Von-Datum."));
        co_return;
    }
    const QString suggested =
        QStringLiteral("DSFinV-K %1 bis %2.zip").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
    const QString path = chooseFile(suggested, QStringLiteral("ZIP-Archiv (*.zip)"));
    if (path.isEmpty())
        co_return;
    m_exportPercent = 0;
    setBusy(QStringLiteral("DSFinV-K-Export wird erstellt …"));
    QCoro::Task<QByteArray> call = ClosingService::exportDsfinvk(from, to);
    CallFailure failure{this,
                        [this] {
                            m_exportPercent = -1;
                            setBusy(QString());
                        },
                        QStringLiteral("DSFinV-K-Export fehlgeschlagen: "), &ClosingService::errorText};
    const std::optional<QByteArray> zip = co_await awaitCall(std::move(call), std::move(failure));
    if (!self || !zip)
        co_return;
    const std::optional<QString> failed = writeExportFile(path, *zip, [this](int percent) {
        m_exportPercent = std::max(1, percent);
        render();
    });
    m_exportPercent = -1;
    setBusy(QString());
    if (failed) {
        SnackBarHelpers::showError(this, *failed);
        co_return;
    }
    SnackBarHelpers::showMessage(this, QStringLiteral("DSFinV-K-Export gespeichert"));
    Q_EMIT exportWritten(path);
}

QString ClosingScreen::chooseFile(const QString& suggestedName, const QString& filter) {
    if (m_config.chooseSaveFile)
        return m_config.chooseSaveFile(this, suggestedName, filter);
    return QFileDialog::getSaveFileName(this, QStringLiteral("Speichern unter"), suggestedName, filter);
}
