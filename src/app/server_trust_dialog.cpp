#include "server_trust_dialog.h"

#include "ui/button.h"

#include <QCoro/QCoroSignal>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// "AB:CD:…" in two rows of 16 pairs: easier to compare with the server's output piece by piece.
QString inTwoRows(const QString& fingerprint) {
    const qsizetype half = fingerprint.size() / 2;
    const qsizetype cut = fingerprint.indexOf(QLatin1Char(':'), half);
    if (cut < 0)
        return fingerprint;
    return fingerprint.left(cut + 1) + QLatin1Char('\n') + fingerprint.mid(cut + 1);
}

} // namespace

ServerTrustDialog::ServerTrustDialog(const QString& origin, const QString& fingerprint, QWidget* parent)
    : QDialog(parent)
    , m_fingerprint(new QLabel(inTwoRows(fingerprint), this))
    , m_trust(new ui::Button(QStringLiteral("Vertrauen und verbinden"), ui::ButtonVariant::Filled, this))
    , m_cancel(new ui::Button(QStringLiteral("Abbrechen"), ui::ButtonVariant::Text, this)) {
    setWindowTitle(QString::fromUtf8(kTitle));
    setModal(true);
    auto* intro = new QLabel(
        QStringLiteral("Die Kasse verbindet sich zum ersten Mal mit %1. Der Server zeigt ein selbst "
                       "signiertes Zertifikat mit diesem SHA-256-Fingerabdruck:")
            .arg(origin.toHtmlEscaped()),
        this);
    intro->setWordWrap(true);
    m_fingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fingerprint->setObjectName(QStringLiteral("fingerprint"));
    auto* hint =
        new QLabel(QStringLiteral("Vergleichen Sie ihn Zeichen für Zeichen mit dem Fingerabdruck, den der "
                                  "Server beim Start ausgibt (oder „fennaquist-backend "
                                  "cert-fingerprint“). Nur wenn beide gleich sind, vertrauen Sie ihm. "
                                  "Die Kasse merkt sich das Zertifikat für diese Adresse."),
                   this);
    hint->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_trust);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_fingerprint);
    layout->addWidget(hint);
    layout->addLayout(buttons);

    connect(m_trust, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comparing comes first: Enter must not trust by accident.
    m_cancel->setFocus();
}

QCoro::Task<bool> ServerTrustDialog::ask(QString origin, QString fingerprint) {
    QPointer dialog(new ServerTrustDialog(origin, fingerprint));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    const std::optional<int> result = co_await qCoro(dialog.data(), &QDialog::finished);
    co_return result&&* result == QDialog::Accepted;
}
