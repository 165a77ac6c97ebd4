#include "payments/add_balance_dialog.h"

#include "common/api.h"
#include "common/barcode.h"
#include "common/custom_input_formatter.h"
#include "service/group_service.h"
#include "till/cart.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/text_field.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

using pocketbase::RecordModel;

namespace {

constexpr int kLoadingHeight = 60;
constexpr char16_t kCurrencyExchangeIcon = 0xeb70;
const QString kTopupBase = QStringLiteral("2499990");

} // namespace

AddBalanceDialog::AddBalanceDialog(RecordModel group, Options options, QWidget* parent)
    : ui::AlertDialog(QString(), parent)
    , m_group(std::move(group))
    , m_options(std::move(options))
    , m_terminalSegment(
          new ui::Button(ui::icons::creditCard, QStringLiteral("EC-Zahlung"), ui::ButtonVariant::Tonal))
    , m_transferSegment(
          new ui::Button(kCurrencyExchangeIcon, QStringLiteral("Überweisung"), ui::ButtonVariant::Tonal))
    , m_amount(new ui::TextField(QStringLiteral("Betrag in €")))
    , m_note(new ui::TextField(QStringLiteral("Bemerkung")))
    , m_errorLabel(new QLabel) {
    setObjectName(QStringLiteral("addBalanceDialog"));
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto* choice = new QButtonGroup(this);
    choice->setExclusive(true);
    for (ui::Button* segment : {m_terminalSegment, m_transferSegment}) {
        segment->setCheckable(true);
        choice->addButton(segment);
        segments->addWidget(segment);
    }
    m_terminalSegment->setChecked(true);
    connect(m_transferSegment, &QPushButton::toggled, this, [this](bool on) {
        m_isTransfer = on;
        render();
    });
    formLayout->addLayout(segments);
    formLayout->addSpacing(8);
    m_amount->edit()->setPlaceholderText(QStringLiteral("13,12"));
    setInputFormatter(m_amount->edit(), std::make_unique<PriceTextInputFormatter>());
    connect(m_amount->edit(), &QLineEdit::textEdited, this, [this] {
        m_fieldErrorText.reset();
        render();
    });
    formLayout->addWidget(m_amount);
    formLayout->addSpacing(8);
    m_note->edit()->setPlaceholderText(QStringLiteral("z.B. Überweisung vom 23.05"));
    formLayout->addWidget(m_note);

    auto* loading = new QWidget;
    loading->setFixedHeight(kLoadingHeight);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new ui::Spinner(32), 0, Qt::AlignCenter);

    // One page per state, in the order of TopupState.
    addPage(form);
    addPage(loading);
    addPage(iconLine(ui::icons::checkCircle, 32, QColor(ui::colors::success),
                     new QLabel(QStringLiteral("Aufladen erfolgreich"))));
    addPage(iconLine(ui::icons::error, 32, QColor(ui::colors::error), m_errorLabel));

    m_cancel = addActionButton(QStringLiteral("Abbrechen"), ui::ButtonVariant::Text);
    m_confirm = addActionButton(QStringLiteral("Bestätigen"), ui::ButtonVariant::Filled);
    m_retry = addActionButton(QStringLiteral("Erneut versuchen"), ui::ButtonVariant::Filled);
    m_close = addActionButton(QStringLiteral("Schließen"), ui::ButtonVariant::Text);
    connect(m_cancel, &QPushButton::clicked, this, [this] { ui::dismissDialog(this); });
    connect(m_close, &QPushButton::clicked, this, [this] { ui::dismissDialog(this); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_retry, &QPushButton::clicked, this, [this] { credit(); });
    m_closeTimer.setSingleShot(true);
    m_closeTimer.setInterval(m_options.successCloseDelay);
    connect(&m_closeTimer, &QTimer::timeout, this, [this] { ui::closeDialog(this, true); });
    setFocusProxy(m_amount->edit());
    render();
}

QLineEdit* AddBalanceDialog::amountInput() const {
    return m_amount->edit();
}

QLineEdit* AddBalanceDialog::noteInput() const {
    return m_note->edit();
}

QString AddBalanceDialog::titleText() const {
    switch (m_state) {
    case TopupState::confirm:
        return QStringLiteral("Guthaben von ") + m_group.getStringValue(QStringLiteral("name")) +
               QStringLiteral(" aufladen");
    case TopupState::loading:
        return QStringLiteral("Verarbeitung...");
    case TopupState::success:
        return QStringLiteral("Erfolgreich");
    case TopupState::error:
        return QStringLiteral("Fehler");
    }
    return QString();
}

std::optional<QString> AddBalanceDialog::validateAmount(const QString& typed) {
    const QString text = typed.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    if (text.isEmpty())
        return QStringLiteral("Betrag notwendig");
    // Later rules replace the message of earlier ones.
    std::optional<QString> message;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        message = QStringLiteral("Kein valider Betrag");
    else if (value <= 0)
        message = QStringLiteral("Betrag muss positiv sein");
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0 && text.size() - point - 1 > 2)
        message = QStringLiteral("Nur zwei Dezimalstellen erlaubt");
    return message;
}

qint64 AddBalanceDialog::amountCents(const QString& typed) {
    const QString text = typed.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    return std::llround(text.toDouble() * 100.0);
}

std::optional<QString> AddBalanceDialog::topupBarcode(qint64 cents) {
    const QString digits = kTopupBase + QStringLiteral("%1").arg(cents, 5, 10, QLatin1Char('0'));
    const std::optional<int> check = helpers::determineEANchecksum(digits);
    if (!check || digits.size() != 12)
        return std::nullopt;
    return digits + QString::number(*check);
}

QCoro::Task<void> AddBalanceDialog::submit() {
    QPointer self(this);
    setState(TopupState::loading);
    const QString typed = m_amount->text();
    if (const std::optional<QString> problem = validateAmount(typed)) {
        m_fieldErrorText = problem;
        setState(TopupState::confirm);
        co_return;
    }
    const qint64 cents = amountCents(typed);
    if (cents >= kLimitCents) {
        fail(QStringLiteral("Eine EC Zahlung kann nicht größer als 999,99 € sein"));
        co_return;
    }
    std::optional<QString> purchaseId;
    if (!m_isTransfer) {
        const std::optional<QString> barcode = topupBarcode(cents);
        if (!barcode) {
            fail(QStringLiteral("Interner Fehler bei Berechnung der Prüfziffer"));
            co_return;
        }
        std::optional<Product> product;
        try {
            const QString code = *barcode;
            product = co_await api::lookupProductByBarcode(code);
        } catch (const std::exception&) {
            product.reset();
        }
        if (!self)
            co_return;
        if (!product) {
            fail(QStringLiteral("Interner Fehler bei Ermittlung des Produkts"));
            co_return;
        }
        Cart cart;
        cart.scan(*product, 1.0);
        // A click beside the terminal dialog closes it without a result; the checkout goes on.
        auto* terminal = new SumupPaymentDialog(cents, cart.cartJson().value_or(QString()), std::nullopt,
                                                true, m_options.terminal);
        const ui::DialogOptions dismissible{.barrierDismissible = true};
        purchaseId = co_await ui::showDialog<QString>(this, terminal, dismissible);
        if (!self)
            co_return;
        if (!purchaseId) {
            setState(TopupState::confirm);
            co_return;
        }
    }
    m_pendingCredit = Credit{cents, m_note->text(), purchaseId};
    co_await credit();
}

QCoro::Task<void> AddBalanceDialog::credit() {
    if (!m_pendingCredit)
        co_return;
    QPointer self(this);
    setState(TopupState::loading);
    const Credit request = *m_pendingCredit;
    try {
        const QString groupId = m_group.id();
        co_await GroupService::topUp(groupId, request.cents, request.note, request.purchaseId);
        if (!self)
            co_return;
        m_pendingCredit.reset();
        setState(TopupState::success);
        m_closeTimer.start();
    } catch (const std::exception& e) {
        if (self)
            fail(GroupService::errorText(e));
    }
}

void AddBalanceDialog::fail(const QString& text) {
    m_errorText = text;
    setState(TopupState::error);
}

void AddBalanceDialog::setState(TopupState state) {
    m_state = state;
    render();
}

void AddBalanceDialog::render() {
    setTitle(titleText());
    showPage(static_cast<int>(m_state));
    m_amount->setErrorText(m_fieldErrorText.value_or(QString()));
    m_errorLabel->setText(m_errorText);
    m_cancel->setVisible(m_state == TopupState::confirm);
    m_confirm->setVisible(m_state == TopupState::confirm);
    m_close->setVisible(m_state == TopupState::error);
    // Only a paid terminal top-up is offered again: the backend credits its purchase at most once.
    m_retry->setVisible(m_state == TopupState::error && m_pendingCredit && m_pendingCredit->purchaseId);
}
