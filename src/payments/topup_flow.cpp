#include "payments/topup_flow.h"

#include "common/barcode.h"
#include "common/failure_text.h"
#include "common/money.h"
#include "payments/payment_service.h"
#include "payments/topup_service.h"
#include "pocketbase/client_exception.h"

#include <QPointer>
#include <QUuid>
#include <limits>

namespace {

const QString kTopupBase = QStringLiteral("2499990");

QString newActionKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A transfer whose answer did not arrive may have been booked: only then is repeating it the answer.
bool answerLost(const std::exception& error) {
    const auto* client = dynamic_cast<const pocketbase::ClientException*>(&error);
    return client && (client->statusCode() == 0 || client->statusCode() >= 500);
}

QString refusalText(const std::exception& error) {
    return failureText(error, FailureWording{.bodyMessageFirst = true,
                                             .withoutMessage = std::nullopt,
                                             .otherFailure = std::nullopt});
}

} // namespace

std::optional<QString> TopupFlow::validateAmount(const QString& typed) {
    const QString text = typed.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    if (text.isEmpty())
        return QStringLiteral("Betrag notwendig");
    // Later rules replace the message of earlier ones. The number itself is read by the one money
    // parser; a sign in front is only looked at to say that the amount must be positive.
    static const QString notAnAmount = QStringLiteral("Kein valider Betrag");
    std::optional<QString> message;
    const bool negative = text.startsWith(QLatin1Char('-'));
    const money::Amount amount =
        money::parseAmount(negative ? text.mid(1) : text, money::kMaxParsedCents, notAnAmount);
    // Digits beyond what the parser reads are still a number; the limit refuses them later.
    if (amount.problem == notAnAmount)
        message = notAnAmount;
    else if (negative || amount.cents == qint64(0))
        message = QStringLiteral("Betrag muss positiv sein");
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0 && text.size() - point - 1 > 2)
        message = QStringLiteral("Nur zwei Dezimalstellen erlaubt");
    return message;
}

qint64 TopupFlow::amountCents(const QString& typed) {
    // Far beyond any limit: cents that no longer fit are simply too much.
    return money::parseCents(typed).value_or(std::numeric_limits<qint64>::max());
}

std::optional<QString> TopupFlow::validateNote(const QString& note) {
    if (note.size() > kMaxNoteLength)
        return QStringLiteral("Die Bemerkung darf höchstens %1 Zeichen lang sein.").arg(kMaxNoteLength);
    for (const QChar c : note) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("Die Bemerkung darf keine Zeilenumbrüche oder Steuerzeichen enthalten.");
    }
    return std::nullopt;
}

std::optional<QString> TopupFlow::topupBarcode(qint64 cents) {
    const QString digits = kTopupBase + QStringLiteral("%1").arg(cents, 5, 10, QLatin1Char('0'));
    const std::optional<int> check = helpers::determineEANchecksum(digits);
    if (!check || digits.size() != 12)
        return std::nullopt;
    return digits + QString::number(*check);
}

TopupFlow::Check TopupFlow::check(const QString& typedAmount, const QString& note, Request base) {
    Check out;
    out.amountError = validateAmount(typedAmount);
    // The note is the server's to refuse too, but only before anyone pays: checked here first.
    out.noteError = validateNote(note);
    if (out.amountError || out.noteError)
        return out;
    const qint64 cents = amountCents(typedAmount);
    if (cents >= kLimitCents) {
        out.refusal = QStringLiteral("Eine EC Zahlung kann nicht größer als 999,99 € sein");
        return out;
    }
    if (!base.transfer && !topupBarcode(cents)) {
        out.refusal = QStringLiteral("Interner Fehler bei Berechnung der Prüfziffer");
        return out;
    }
    base.cents = cents;
    base.note = note;
    out.request = std::move(base);
    return out;
}

TopupFlow::TopupFlow(QObject* parent)
    : QObject(parent) {}

void TopupFlow::setStage(Stage stage, QString message) {
    m_stage = stage;
    m_message = std::move(message);
    if (stage != Stage::atTerminal)
        m_cancelling = false;
    Q_EMIT changed();
}

QCoro::Task<void> TopupFlow::run(Request request) {
    if (m_stage != Stage::idle && m_stage != Stage::notCharged)
        co_return;
    m_request = std::move(request);
    m_checkoutId.clear();
    m_actionKey = newActionKey();
    if (m_request.transfer) {
        co_await creditTransfer();
        co_return;
    }

    QPointer self(this);
    if (!m_request.readerId) {
        setStage(Stage::notCharged,
                 QStringLiteral("Kein Terminal gekoppelt. Bitte zunächst Terminal koppeln."));
        co_return;
    }
    setStage(Stage::starting);
    const QString reader = *m_request.readerId;
    QString checkoutId;
    std::optional<QString> refused;
    try {
        // Named arguments: docs/coroutines.md, rule 2.
        const QString groupId = m_request.groupId;
        const QString note = m_request.note;
        checkoutId = co_await TopupService::startAtTerminal(reader, m_request.cents, groupId, note);
        if (checkoutId.isEmpty())
            refused = QStringLiteral("Ungültige Antwort vom Server");
    } catch (const std::exception& e) {
        refused = refusalText(e);
    }
    if (!self)
        co_return;
    if (refused) {
        setStage(Stage::notCharged, *refused);
        co_return;
    }
    m_checkoutId = checkoutId;
    setStage(Stage::atTerminal);
    const std::chrono::milliseconds timeout = m_request.terminalTimeout;
    const PaymentResult paid = co_await PaymentService::followCheckout(reader, checkoutId, timeout);
    if (!self)
        co_return;
    if (!paid.success) {
        setStage(Stage::notCharged, paid.message.value_or(QStringLiteral("Unbekannter Fehler")));
        co_return;
    }
    co_await creditTerminal();
}

QCoro::Task<void> TopupFlow::retry() {
    if (m_stage == Stage::failed)
        co_await creditTransfer();
    else if (m_stage == Stage::uncredited)
        co_await creditTerminal();
}

QCoro::Task<void> TopupFlow::creditTransfer() {
    QPointer self(this);
    setStage(Stage::crediting);
    try {
        const QString groupId = m_request.groupId;
        const QString note = m_request.note;
        const QString key = m_actionKey;
        co_await TopupService::transfer(groupId, m_request.cents, note, key);
        if (self)
            setStage(Stage::credited);
    } catch (const std::exception& e) {
        if (self)
            setStage(answerLost(e) ? Stage::failed : Stage::notCharged, refusalText(e));
    }
}

QCoro::Task<void> TopupFlow::creditTerminal() {
    QPointer self(this);
    setStage(Stage::crediting);
    try {
        const QString checkoutId = m_checkoutId;
        co_await TopupService::creditPaid(checkoutId);
        if (self)
            setStage(Stage::credited);
    } catch (const std::exception& e) {
        if (self)
            setStage(Stage::uncredited, refusalText(e));
    }
}

QCoro::Task<void> TopupFlow::cancel() {
    if (m_stage != Stage::atTerminal || m_cancelling || !m_request.readerId)
        co_return;
    QPointer self(this);
    m_cancelling = true;
    m_message.clear();
    Q_EMIT changed();
    std::optional<QString> failed;
    try {
        const QString reader = *m_request.readerId;
        co_await PaymentService::cancelCheckout(reader);
    } catch (const std::exception& e) {
        failed = PaymentService::errorText(e, PaymentService::Step::terminal);
    }
    if (!self || m_stage != Stage::atTerminal)
        co_return;
    // A cancelled checkout ends the wait through its record; only a failed cancel is told here.
    if (failed) {
        m_cancelling = false;
        m_message = QStringLiteral("Abbrechen fehlgeschlagen: ") + *failed;
        Q_EMIT changed();
    }
}
