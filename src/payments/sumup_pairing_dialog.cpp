#include "payments/sumup_pairing_dialog.h"

#include "payments/payment_service.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kGap = 16;

const QString kMissingReaderId = QStringLiteral("Keine Reader ID in Antwort");

QWidget* gap() {
    auto* spacer = new QWidget;
    spacer->setFixedHeight(kGap);
    return spacer;
}

} // namespace

SumupPairingDialog::SumupPairingDialog(QWidget* parent)
    : ui::AlertDialog(QStringLiteral("Kasse benennen, EC-Terminal koppeln"), parent)
    , m_nameField(new ui::TextField(QStringLiteral("Name der Kasse")))
    , m_codeField(new ui::TextField(QStringLiteral("Pairing Code vom Sumup Terminal")))
    , m_intro(new QLabel(QStringLiteral(
          "Um ein Sumup Terminal zu pairen, das Terminal in den Pairing Modus versetzen. Den angezeigten "
          "Code hier eingeben und auf das Beste hoffen")))
    , m_messageGap(gap())
    , m_message(new QLabel) {
    setObjectName(QStringLiteral("sumupPairingDialog"));

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_intro->setWordWrap(true);
    m_intro->setTextFormat(Qt::PlainText);
    layout->addWidget(m_intro);
    layout->addWidget(gap());
    m_nameField->setObjectName(QStringLiteral("tillNameField"));
    m_nameField->edit()->setPlaceholderText(QStringLiteral("Bspw. Kasse 1"));
    layout->addWidget(m_nameField);
    layout->addWidget(gap());
    m_codeField->setObjectName(QStringLiteral("pairingCodeField"));
    m_codeField->edit()->setPlaceholderText(
        QStringLiteral("Wird auf dem Terminal angezeigt, wenn im Pairing Mode"));
    layout->addWidget(m_codeField);
    layout->addWidget(m_messageGap);
    m_message->setObjectName(QStringLiteral("pairingMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    ui::Theme::setTextStyle(m_message, ui::TextStyle::Error);
    layout->addWidget(m_message);
    setContent(content);

    m_decline = addActionButton(QStringLiteral("Kein Terminal für diese Kasse"));
    m_pair = addActionButton(QStringLiteral("Koppeln"), ui::ButtonVariant::Filled);
    connect(m_decline, &QPushButton::clicked, this, [this] {
        ui::closeDialog(this, PairingResult{std::nullopt, true});
    });
    connect(m_pair, &QPushButton::clicked, this, [this] { pairSumupTerminal(); });

    connect(m_nameField->edit(), &QLineEdit::returnPressed, this,
            [this] { m_codeField->setFocus(Qt::TabFocusReason); });
    connect(m_codeField->edit(), &QLineEdit::returnPressed, this, [this] { pairSumupTerminal(); });
    connect(m_nameField->edit(), &QLineEdit::textChanged, this, [this] {
        if (m_nameErrorText) {
            m_nameErrorText.reset();
            render();
        }
    });
    connect(m_codeField->edit(), &QLineEdit::textChanged, this, [this] {
        if (m_codeErrorText) {
            m_codeErrorText.reset();
            render();
        }
    });

    // The till's name is asked first.
    setFocusProxy(m_nameField);
    setTabOrder(m_nameField->edit(), m_codeField->edit());
    render();
}

QSize SumupPairingDialog::sizeHint() const {
    // Wider only when the buttons or the fields' hints need it; the height is the one for that width.
    const int width = qMax(kWidth, minimumSizeHint().width());
    return {width, heightForWidth(width)};
}

void SumupPairingDialog::render() {
    m_nameField->setErrorText(m_nameErrorText.value_or(QString()));
    m_codeField->setErrorText(m_codeErrorText.value_or(QString()));
    m_message->setText(m_messageText.value_or(QString()));
    m_messageGap->setVisible(m_messageText.has_value());
    m_message->setVisible(m_messageText.has_value());
    m_pair->setBusy(m_busy);
    m_decline->setEnabled(!m_busy);
}

QCoro::Task<void> SumupPairingDialog::pairSumupTerminal() {
    QPointer<SumupPairingDialog> self(this);
    if (m_busy)
        co_return;
    m_messageText.reset();
    // The code as typed: a code of blanks is sent (and refused by the backend) rather than taken as missing.
    if (m_codeField->text().isEmpty()) {
        m_codeErrorText = QStringLiteral("Pairing Code notwendig");
        render();
        co_return;
    }
    if (m_nameField->text().isEmpty()) {
        m_nameErrorText = QStringLiteral("Zum Koppeln ist eine Bezeichnung notwendig");
        render();
        co_return;
    }
    m_busy = true;
    render();

    std::optional<QString> readerId;
    QString failure;
    try {
        const QString code = m_codeField->text().trimmed();
        const QString name = m_nameField->text().trimmed();
        readerId = co_await PaymentService::pairReader(code, name);
        if (!readerId)
            failure = QStringLiteral("Fehler: ") + kMissingReaderId;
    } catch (const std::exception& e) {
        failure = PaymentService::errorText(e, PaymentService::Step::pairing);
    }
    if (!self)
        co_return;
    if (readerId) {
        ui::closeDialog(this, PairingResult{readerId, false});
        co_return;
    }
    m_messageText = failure;
    m_busy = false;
    render();
}
