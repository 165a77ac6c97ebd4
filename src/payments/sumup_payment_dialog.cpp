#include "payments/sumup_payment_dialog.h"

#include "common/api.h"
#include "common/helpers.h"
#include "platform/print_service.h"
#include "pocketbase/client_exception.h"
#include "pocketbase/realtime_service.h"
#include "pocketbase/record_service.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/pending_result.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QCoro/QCoroNetworkReply>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

namespace {

using pocketbase::ClientException;
using pocketbase::Json;

constexpr int kStateIconSize = 32;
constexpr int kLoadingHeight = 60;

const QString kTransactions = QStringLiteral("sumup_transactions");
const QString kBookingWarning = QStringLiteral(
    "WARNUNG: Zahlung erfolgte am Terminal, aber interne Verbuchung fehlgeschlagen. Bitte Service "
    "verständigen. Fehler: ");
const QString kPrintFailure = QStringLiteral("Zahlung OK, Rechnungsdruck fehlgeschlagen: ");

PaymentResult failure(QString message) {
    return PaymentResult{false, std::nullopt, std::move(message)};
}

// The text after a German prefix: the body's message, or the error's text form.
QString clientErrorText(const ClientException& e) {
    const QString message = e.message();
    return message.isEmpty() ? e.toString() : message;
}

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

// A download that failed, with the German reason.
class DownloadError final : public std::runtime_error {
public:
    explicit DownloadError(const QString& reason)
        : std::runtime_error(reason.toStdString()) {}
};

// Hands a reply back to the event loop for deletion when the download is over, unless its network
// manager has already taken it down.
class ReplyGuard final {
public:
    explicit ReplyGuard(QNetworkReply* reply)
        : m_reply(reply) {}
    ~ReplyGuard() {
        if (m_reply)
            m_reply->deleteLater();
    }
    Q_DISABLE_COPY_MOVE(ReplyGuard)

private:
    QPointer<QNetworkReply> m_reply;
};

} // namespace

// The wait for the terminal and the booking, carried on without the dialog: it only reports to the
// dialog while that is still open.
class SumupPaymentRun final {
public:
    struct Job {
        std::optional<QString> readerId;
        qint64 totalCents = 0;
        QString cartJson;
        std::optional<QString> tssId;
        std::chrono::milliseconds timeout{};
    };

    static QCoro::Task<void> run(Job job, QPointer<SumupPaymentDialog> dialog) {
        const PaymentResult result =
            co_await SumupPaymentDialog::processEcPayment(job.readerId, job.totalCents, job.timeout);
        if (!result.success) {
            if (dialog)
                dialog->fail(result.message.value_or(QStringLiteral("Unbekannter Fehler")));
            co_return;
        }

        // The money has been taken: the booking goes out whether or not anyone still looks.
        std::optional<QString> refusal;
        api::PaymentOutcome outcome;
        try {
            // Named arguments: g++ 12 destroys temporaries passed to an awaited coroutine twice.
            const QString expectedTotal = api::expectedGrossTotalText(job.totalCents);
            const QString transactionId = result.record ? result.record->id() : QString();
            outcome =
                co_await api::processPaymentWithEc(job.cartJson, expectedTotal, transactionId, job.tssId);
            if (outcome.error)
                refusal = *outcome.error;
        } catch (const ClientException& e) {
            refusal = clientErrorText(e);
        } catch (const std::exception& e) {
            refusal = QString::fromUtf8(e.what());
        }
        if (!dialog)
            co_return;
        if (refusal || !outcome.response) {
            dialog->fail(kBookingWarning + refusal.value_or(QString()));
            co_return;
        }
        const Json response = std::move(*outcome.response);
        co_await dialog->finishBooking(response);
    }
};

SumupPaymentDialog::SumupPaymentDialog(qint64 totalCents, QString cartJson, std::optional<QString> tssId,
                                       bool isTopup, Options options, QWidget* parent)
    : ui::AlertDialog(QStringLiteral("Am Terminal zahlen"), parent)
    , m_totalCents(totalCents)
    , m_isTopup(isTopup)
    , m_options(std::move(options))
    , m_amountFormatted(NumberFormatters::currency(static_cast<double>(totalCents) / 100.0))
    , m_closeTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("sumupPaymentDialog"));
    // One page per state, in the order of PaymentState.
    for (QWidget* page : {buildLoadingPage(), buildSuccessPage(), buildErrorPage()})
        addPage(page);

    m_cancel = addActionButton(QStringLiteral("Abbrechen"));
    m_close = addActionButton(QStringLiteral("Schließen"));
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelPayment(); });
    connect(m_close, &QPushButton::clicked, this, [this] { ui::dismissDialog(this); });

    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, [this] {
        if (m_isTopup)
            ui::closeDialog(this, m_purchaseId);
        else
            ui::closeDialog(this, true);
    });
    render();

    SumupPaymentRun::run(SumupPaymentRun::Job{m_options.readerId, totalCents, std::move(cartJson),
                                              std::move(tssId), m_options.terminalTimeout},
                         QPointer<SumupPaymentDialog>(this));
}

QWidget* SumupPaymentDialog::buildLoadingPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_amountText = new QLabel(m_amountFormatted + QStringLiteral(" am EC-Terminal zahlen"), page);
    m_amountText->setObjectName(QStringLiteral("sumupAmountText"));
    m_amountText->setTextFormat(Qt::PlainText);
    m_amountText->setWordWrap(true);
    layout->addWidget(m_amountText);
    layout->addSpacing(16);
    auto* spinnerArea = new QWidget(page);
    spinnerArea->setFixedHeight(kLoadingHeight);
    auto* spinnerLayout = new QVBoxLayout(spinnerArea);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(new ui::Spinner(32, spinnerArea), 0, Qt::AlignCenter);
    layout->addWidget(spinnerArea);
    m_cancelErrorLabel = new QLabel(page);
    m_cancelErrorLabel->setObjectName(QStringLiteral("sumupCancelErrorText"));
    m_cancelErrorLabel->setTextFormat(Qt::PlainText);
    m_cancelErrorLabel->setWordWrap(true);
    m_cancelErrorLabel->setContentsMargins(0, 16, 0, 0);
    m_cancelErrorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(ui::colors::error).name()));
    layout->addWidget(m_cancelErrorLabel);
    return page;
}

QWidget* SumupPaymentDialog::buildSuccessPage() {
    m_successText = new QLabel;
    m_successText->setObjectName(QStringLiteral("sumupSuccessText"));
    return iconLine(ui::icons::checkCircle, kStateIconSize, QColor(ui::colors::success), m_successText);
}

QWidget* SumupPaymentDialog::buildErrorPage() {
    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("sumupErrorText"));
    return iconLine(ui::icons::error, kStateIconSize, QColor(ui::colors::error), m_errorLabel);
}

QString SumupPaymentDialog::titleText() const {
    switch (m_state) {
    case PaymentState::loading:
        return QStringLiteral("Am Terminal zahlen");
    case PaymentState::success:
        return QStringLiteral("Erfolgreich");
    case PaymentState::error:
        return QStringLiteral("Fehler");
    }
    return QString();
}

QString SumupPaymentDialog::contentText() const {
    switch (m_state) {
    case PaymentState::loading:
        return m_amountText->text();
    case PaymentState::success:
        return m_successText->text();
    case PaymentState::error:
        return m_errorLabel->text();
    }
    return QString();
}

QCoro::Task<bool> SumupPaymentDialog::payAtTerminal(QWidget* context, qint64 totalCents, QString cartJson,
                                                    std::optional<QString> tssId, Options options) {
    auto* dialog = new SumupPaymentDialog(totalCents, std::move(cartJson), std::move(tssId), false, options);
    const std::optional<bool> paid =
        co_await ui::showDialog<bool>(context, dialog, ui::DialogOptions{.barrierDismissible = false});
    co_return paid == std::optional<bool>(true);
}

QCoro::Task<std::optional<QString>> SumupPaymentDialog::topUpAtTerminal(QWidget* context, qint64 totalCents,
                                                                        QString cartJson, Options options) {
    auto* dialog = new SumupPaymentDialog(totalCents, std::move(cartJson), std::nullopt, true, options);
    co_return co_await ui::showDialog<QString>(context, dialog,
                                               ui::DialogOptions{.barrierDismissible = false});
}

QCoro::Task<PaymentResult> SumupPaymentDialog::processEcPayment(std::optional<QString> readerId,
                                                                qint64 totalCents,
                                                                std::chrono::milliseconds timeout) {
    if (!readerId)
        co_return failure(QStringLiteral("Kein Terminal gekoppelt. Bitte zunächst Terminal koppeln."));

    Json answer;
    try {
        pocketbase::SendOptions options;
        options.method = "POST";
        options.body = Json{{"total_cents", totalCents}, {"reader_id", readerId->toStdString()}};
        const QString path = QStringLiteral("/api/fennaquist/sumup/initiate");
        answer = co_await api::backend().send(path, std::move(options));
    } catch (const ClientException& e) {
        const QString message = e.message();
        co_return failure(message.isEmpty() ? QStringLiteral("Zahlung konnte nicht gestartet werden")
                                            : message);
    } catch (const std::exception&) {
        co_return failure(QStringLiteral("Netzwerkfehler beim Starten der Zahlung"));
    }
    if (!answer.is_object())
        co_return failure(QStringLiteral("Netzwerkfehler beim Starten der Zahlung"));
    const auto id = answer.find("transaction_id");
    if (id == answer.end() || !id->is_string())
        co_return failure(QStringLiteral("Ungültige Antwort vom Server"));
    const QString transactionId = QString::fromStdString(id->get<std::string>());

    // Settled once: by the first deciding event or by the time limit, whichever comes first.
    const auto outcome = std::make_shared<ui::PendingResult<PaymentResult>>();
    // The timer is also the listener's context, so the listener goes when the wait is over.
    const auto limit = std::make_unique<QTimer>();
    limit->setSingleShot(true);
    limit->setInterval(timeout);
    QObject::connect(limit.get(), &QTimer::timeout, limit.get(), [outcome] {
        outcome->complete(
            failure(QStringLiteral("Zeitüberschreitung. Bitte am Terminal prüfen, ob Zahlung erfolgt ist")));
    });
    const pocketbase::SubscriptionListener listener =
        [outcome](const pocketbase::RecordSubscriptionEvent& event) {
            if (!event.record)
                return;
            const QString status = event.record->getStringValue(QStringLiteral("status"));
            if (status == QLatin1String("success"))
                outcome->complete(PaymentResult{true, event.record, std::nullopt});
            else if (status == QLatin1String("failed"))
                outcome->complete(failure(event.record->getStringValue(QStringLiteral("error_message"))));
        };

    pocketbase::UnsubscribeFunc unsubscribe;
    try {
        const QString topic = kTransactions + QLatin1Char('/') + transactionId;
        unsubscribe = co_await api::backend().realtime().subscribe(topic, limit.get(), listener);
    } catch (const std::exception&) {
        co_return failure(QStringLiteral("Verbindung zum Server unterbrochen"));
    }
    limit->start();
    // A terminal that decided before the subscription was in place sent its event to nobody: read the
    // record once, so such a decision is not mistaken for a timeout.
    try {
        const pocketbase::RecordModel current =
            co_await api::backend().collection(kTransactions).getOne(transactionId);
        listener(pocketbase::RecordSubscriptionEvent{QStringLiteral("update"), current, Json()});
    } catch (const std::exception&) {
        // The live events still decide.
    }
    std::optional<PaymentResult> result = co_await outcome->wait();
    limit->stop();
    try {
        if (unsubscribe)
            co_await unsubscribe();
    } catch (const std::exception&) {
        // The listener is gone with the timer anyway; the server drops the topic with the stream.
    }
    co_return result.value_or(failure(QStringLiteral("Unbekannter Fehler")));
}

QCoro::Task<void> SumupPaymentDialog::finishBooking(Json response) {
    QPointer<SumupPaymentDialog> self(this);
    if (m_isTopup) {
        m_purchaseId = pocketbase::RecordModel(response).getStringValue(QStringLiteral("purchase_id"));
        succeed(kSuccessCloseDelay);
        co_return;
    }

    std::optional<QString> printFailure;
    const auto path = response.find("invoice_url");
    const auto purchaseId = pocketbase::RecordModel(response).getStringValue(QStringLiteral("purchase_id"));
    if (path == response.end() || !path->is_string()) {
        printFailure = QStringLiteral("Die Antwort des Servers enthält keine Rechnung.");
    } else {
        try {
            const QUrl url =
                invoiceUrl(api::backend().baseUrl(), QString::fromStdString(path->get<std::string>()));
            const QByteArray pdf = co_await downloadInvoice(url);
            if (!self)
                co_return;
            if (!m_options.printService)
                throw DownloadError(QStringLiteral("Kein Drucker eingerichtet."));
            const platform::PrintResult printed =
                m_options.printService->printPdf(pdf, QStringLiteral("Rechnung_") + purchaseId);
            if (!printed.succeeded())
                printFailure = printed.error.value_or(QString());
        } catch (const ClientException& e) {
            printFailure = clientErrorText(e);
        } catch (const std::exception& e) {
            printFailure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
    }
    if (printFailure) {
        m_errorText = kPrintFailure + *printFailure;
        succeed(kPrintFailureCloseDelay);
        co_return;
    }
    succeed(kSuccessCloseDelay);
}

QCoro::Task<QByteArray> SumupPaymentDialog::downloadInvoice(QUrl url) {
    if (!url.isValid())
        throw DownloadError(QStringLiteral("Ungültige Adresse der Rechnung."));
    pocketbase::PocketBase& backend = api::backend();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const QString token = backend.authStore() ? backend.authStore()->token() : QString();
    // The token never leaves the configured backend, not even through a redirect.
    if (!token.isEmpty() && isBackendOrigin(url, backend.baseUrl())) {
        request.setRawHeader("Authorization", token.toUtf8());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
    }
    // The reply belongs to the client's network manager, which may go away while this waits.
    const QPointer<QNetworkReply> reply = backend.network()->get(request);
    const ReplyGuard guard(reply.data());
    co_await reply.data();
    if (!reply)
        throw DownloadError(QStringLiteral("Verbindung zum Server unterbrochen"));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        throw DownloadError(reply->errorString());
    if (status < 200 || status >= 300)
        throw DownloadError(QStringLiteral("Rechnung nicht abrufbar (HTTP %1).").arg(status));
    co_return reply->readAll();
}

QUrl SumupPaymentDialog::invoiceUrl(const QString& baseUrl, const QString& invoicePath) {
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + invoicePath);
    url.setUserInfo(QString());
    return url;
}

bool SumupPaymentDialog::isBackendOrigin(const QUrl& url, const QString& baseUrl) {
    const QUrl base(baseUrl);
    if (!url.isValid() || !base.isValid() || base.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString baseScheme = base.scheme().toLower();
    return scheme == baseScheme && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort(scheme)) == base.port(defaultPort(baseScheme));
}

QCoro::Task<void> SumupPaymentDialog::cancelPayment() {
    QPointer<SumupPaymentDialog> self(this);
    if (m_cancelling || m_state != PaymentState::loading)
        co_return;
    m_cancelling = true;
    m_cancelErrorText.reset();
    render();
    if (!m_options.readerId)
        co_return;

    std::optional<QString> failed;
    try {
        pocketbase::SendOptions options;
        options.method = "POST";
        options.body = Json{{"reader_id", m_options.readerId->toStdString()}};
        const QString path = QStringLiteral("api/fennaquist/sumup/cancel");
        co_await api::backend().send(path, std::move(options));
    } catch (const ClientException& e) {
        failed = clientErrorText(e);
    } catch (const std::exception& e) {
        failed = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failed) {
        // The wait goes on in the background; a checkout that still succeeds is booked unseen.
        ui::dismissDialog(this);
        co_return;
    }
    m_cancelErrorText = QStringLiteral("Abbrechen fehlgeschlagen: ") + *failed;
    m_cancelling = false;
    render();
}

void SumupPaymentDialog::fail(const QString& text) {
    m_closeTimer->stop();
    m_errorText = text;
    m_state = PaymentState::error;
    render();
}

void SumupPaymentDialog::succeed(std::chrono::milliseconds closeDelay) {
    m_state = PaymentState::success;
    render();
    m_closeTimer->start(closeDelay);
}

void SumupPaymentDialog::render() {
    setTitle(titleText());
    showPage(static_cast<int>(m_state));
    m_cancelErrorLabel->setText(m_cancelErrorText.value_or(QString()));
    m_cancelErrorLabel->setVisible(m_cancelErrorText.has_value());
    // After a failed print the success page tells so instead of the plain success line.
    m_successText->setText(m_state == PaymentState::success && !m_errorText.isEmpty()
                               ? m_errorText
                               : QStringLiteral("Zahlung erfolgreich."));
    m_errorLabel->setText(m_errorText);

    const bool waiting = m_state == PaymentState::loading;
    const bool failed = m_state == PaymentState::error;
    m_cancel->setEnabled(!m_cancelling);
    // The keyboard moves on inside the dialog before the button it was on goes away.
    if (!waiting && m_cancel->hasFocus()) {
        if (failed)
            m_close->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
    m_cancel->setVisible(waiting);
    m_close->setVisible(failed);
    updateGeometry();
}
