/*
 * Shows one day closing, read only. The constructor lays out a title, a block of figures, two
 * grids (by VAT rate and by payment type), an hourly turnover chart and two buttons whose clicks
 * are passed on as printRequested and saveRequested. The two grids are kept as members so that
 * vatRows and paymentRows can read their text back, row by row, through rowsOf.
 */
#include "closing_details_view.h"

#include "common/money.h"
#include "common/turnover_chart.h"
#include "ui/button.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QChartView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

// Numeric columns pass right as true so their amounts line up on the right edge. The label is
// parented to the widget, and the grid only places it.
QLabel* cell(const QString& text, QWidget* parent, bool right = false) {
    auto* label = new QLabel(text, parent);
    if (right)
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ui::Theme::setTextStyle(label, ui::TextStyle::TitleSmall);
    return label;
}

// Row 0 holds the header, so reading starts at row 1. A grid with only its header gives an empty
// list. Empty positions are skipped rather than giving an empty part. The cells of a VAT row are
// joined as "rate | net | VAT | gross".
QStringList rowsOf(const QGridLayout* grid) {
    QStringList rows;
    for (int r = 1; r < grid->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid->columnCount(); ++c)
            if (QLayoutItem* item = grid->itemAtPosition(r, c))
                if (auto* label = qobject_cast<QLabel*>(item->widget()))
                    cells.append(label->text());
        rows.append(cells.join(QStringLiteral(" | ")));
    }
    return rows;
}

} // namespace

// Known payment type keys get German labels, and any other key is shown unchanged rather than
// hidden.
QString ClosingDetailsView::paymentTypeText(const QString& type) {
    if (type == QLatin1String("balance"))
        return QStringLiteral("Gruppenguthaben");
    if (type == QLatin1String("terminal"))
        return QStringLiteral("Kartenterminal");
    if (type == QLatin1String("transfer"))
        return QStringLiteral("Überweisung");
    return type;
}

// m_vat and m_payments are created without a parent. They get one when added to vatBox and
// paymentBox, which must happen before the rows are read back.
ClosingDetailsView::ClosingDetailsView(ClosingDetails details, QWidget* parent)
    : QWidget(parent)
    , m_details(std::move(details))
    , m_vat(new QGridLayout)
    , m_payments(new QGridLayout)
    , m_chart(new QChartView(this))
    , m_print(
          new ui::Button(ui::icons::print, QStringLiteral("Z-Bon drucken"), ui::ButtonVariant::Tonal, this))
    , m_save(new ui::Button(ui::icons::save, QStringLiteral("Z-Bon speichern"), ui::ButtonVariant::Tonal,
                            this)) {
    setObjectName(QStringLiteral("closingDetails"));
    const ClosingSummary& s = m_details.summary;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* title = new QLabel(QStringLiteral("Tagesabschluss Nr. %1 vom %2")
                                 .arg(s.number)
                                 .arg(s.businessDate.toString(QStringLiteral("dd.MM.yyyy"))),
                             this);
    ui::Theme::setTextStyle(title, ui::TextStyle::TitleMedium);
    layout->addWidget(title);
    const QString closedAt =
        s.closedAt.toTimeZone(QTimeZone("Europe/Berlin")).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    // The three chained arg calls fill %1 to %3. The final multi-argument call then fills the
    // lowest remaining numbers, %4 to %10, in order, so its seven amounts must stay in the order
    // of the text.
    auto* figures = new QLabel(
        QStringLiteral("Erstellt %1 · %2 Belege (%3 abgebrochen)\n"
                       "Umsatz %4 · netto %5 · USt %6\n"
                       "Pfand ausgegeben %7 · Pfand zurück %8\n"
                       "Aufladungen am Terminal %9 · per Überweisung %10")
            .arg(closedAt)
            .arg(s.receiptCount)
            .arg(s.abortedCount)
            .arg(money::currencyText(s.grossCents), money::currencyText(s.netCents),
                 money::currencyText(s.vatCents), money::currencyText(s.depositSoldCents),
                 money::currencyText(s.depositReturnedCents), money::currencyText(s.topupTerminalCents),
                 money::currencyText(s.topupTransferCents)),
        this);
    figures->setObjectName(QStringLiteral("closingFigures"));
    layout->addWidget(figures);

    auto* tables = new QHBoxLayout;
    auto* vatBox = new QVBoxLayout;
    vatBox->addWidget(heading(QStringLiteral("Nach USt-Satz"), this));
    const QStringList vatHeader{QStringLiteral("USt-Satz"), QStringLiteral("Netto"), QStringLiteral("USt"),
                                QStringLiteral("Brutto")};
    // The header cells go in row 0, and every column after the first is right-aligned to match the
    // amounts beneath it.
    for (int c = 0; c < vatHeader.size(); ++c)
        m_vat->addWidget(cell(vatHeader[c], this, c > 0), 0, c);
    // Data row r goes to grid row r + 1, below the header. rowsOf depends on this.
    for (int r = 0; r < m_details.vat.size(); ++r) {
        const ClosingVatRow& row = m_details.vat[r];
        m_vat->addWidget(cell(QStringLiteral("%1 %").arg(row.vatPercent), this), r + 1, 0);
        m_vat->addWidget(cell(money::currencyText(row.netCents), this, true), r + 1, 1);
        m_vat->addWidget(cell(money::currencyText(row.vatCents), this, true), r + 1, 2);
        m_vat->addWidget(cell(money::currencyText(row.grossCents), this, true), r + 1, 3);
    }
    vatBox->addLayout(m_vat);
    vatBox->addStretch(1);
    tables->addLayout(vatBox, 1);

    auto* paymentBox = new QVBoxLayout;
    paymentBox->addWidget(heading(QStringLiteral("Nach Zahlart"), this));
    const QStringList paymentHeader{QStringLiteral("Zahlart"), QStringLiteral("Anzahl"),
                                    QStringLiteral("Betrag")};
    for (int c = 0; c < paymentHeader.size(); ++c)
        m_payments->addWidget(cell(paymentHeader[c], this, c > 0), 0, c);
    for (int r = 0; r < m_details.payments.size(); ++r) {
        const ClosingPaymentRow& row = m_details.payments[r];
        m_payments->addWidget(cell(paymentTypeText(row.paymentType), this), r + 1, 0);
        m_payments->addWidget(cell(QString::number(row.count), this, true), r + 1, 1);
        m_payments->addWidget(cell(money::currencyText(row.amountCents), this, true), r + 1, 2);
    }
    paymentBox->addLayout(m_payments);
    paymentBox->addStretch(1);
    tables->addLayout(paymentBox, 1);
    layout->addLayout(tables);

    // Turnover per hour of the day.
    QList<TurnoverBar> hours;
    // mid(11, 5) takes the five characters starting at index 11. For hour text in ISO date-time
    // form, that is the HH:mm part, which labels each bar.
    for (const ClosingHour& hour : m_details.hours)
        hours.append({hour.hour.mid(11, 5), hour.grossCents});
    showTurnoverChart(m_chart, QStringLiteral("Umsatz je Stunde"), hours);
    m_chart->setMinimumHeight(220);
    // The chart gets a stretch of 1 and a minimum height of 220. It takes the spare vertical space
    // but never shrinks below a readable size.
    layout->addWidget(m_chart, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_print);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    // The view prints and saves nothing itself. It only passes the clicks on for its owner to
    // handle.
    connect(m_print, &QPushButton::clicked, this, &ClosingDetailsView::printRequested);
    connect(m_save, &QPushButton::clicked, this, &ClosingDetailsView::saveRequested);
}

// Returns the VAT data rows without the header, as joined by rowsOf.
QStringList ClosingDetailsView::vatRows() const {
    return rowsOf(m_vat);
}

QStringList ClosingDetailsView::paymentRows() const {
    return rowsOf(m_payments);
}
