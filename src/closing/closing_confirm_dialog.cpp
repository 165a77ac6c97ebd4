/*
 * Builds the confirmation shown before a day closing is created. The constructor turns a
 * ClosingPreview into one wrapped summary label through summaryText, then adds the cancel and
 * confirm buttons, whose clicks end the dialog through the ui helpers.
 */
#include "closing_confirm_dialog.h"

#include "common/money.h"
#include "ui/button.h"
#include "ui/dialogs.h"

#include <QLabel>
#include <QTimeZone>

namespace {

// Converts a UTC instant to the shop's Berlin time, daylight saving included, so 22:30 UTC in
// summer shows as 00:30.
QString shopTime(const QDateTime& utc) {
    return utc.toTimeZone(QTimeZone("Europe/Berlin")).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace

ClosingConfirmDialog::ClosingConfirmDialog(const ClosingPreview& preview, QWidget* parent)
    : ui::AlertDialog(QStringLiteral("Tagesabschluss erstellen?"), parent)
    , m_summary(new QLabel(summaryText(preview)))
    , m_cancel(addActionButton(QStringLiteral("Abbrechen")))
    , m_confirm(addActionButton(QStringLiteral("Tagesabschluss erstellen"), ui::ButtonVariant::Filled)) {
    m_summary->setObjectName(QStringLiteral("closingSummary"));
    m_summary->setWordWrap(true);
    setContent(m_summary);
    connect(m_cancel, &QPushButton::clicked, this, [this] { ui::dismissDialog(this); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { ui::closeDialog(this, true); });
    // The safe choice has the keyboard first.
    setFocusProxy(m_cancel);
}

QString ClosingConfirmDialog::summaryText(const ClosingPreview& preview) {
    // An invalid start has no time to show, so it reads as the start of recording.
    const QString from =
        preview.from.isValid() ? shopTime(preview.from) : QStringLiteral("Beginn der Aufzeichnung");
    // Aborted fiscal transactions are receipts the closing takes too: counted in, and named.
    QString receipts = preview.receiptCount == 1 ? QStringLiteral("1 Beleg")
                                                 : QStringLiteral("%1 Belege").arg(preview.receiptCount);
    // The aborted count is added only when above zero, so 5 receipts with 2 aborted read "5 Belege
    // (2 abgebrochen)".
    if (preview.abortedCount > 0)
        receipts += QStringLiteral(" (%1 abgebrochen)").arg(preview.abortedCount);
    // A single multi-argument arg fills %1 to %4 in one pass, so a percent sign inside a filled-in
    // value is never read as a placeholder.
    return QStringLiteral(
               "Zeitraum: %1 bis %2\n%3, Umsatz %4\n\nDanach kann keine dieser Buchungen mehr geändert "
               "werden.")
        .arg(from, shopTime(preview.to), receipts, money::currencyText(preview.grossCents));
}
