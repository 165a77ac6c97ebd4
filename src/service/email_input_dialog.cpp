#include "service/email_input_dialog.h"

#include "shared/email_address.h"
#include "ui/button.h"
#include "ui/dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

EmailInputDialog::EmailInputDialog(std::optional<QString> initial, QWidget* parent)
    : ui::AlertDialog(initial ? QStringLiteral("E-Mail bearbeiten") : QStringLiteral("E-Mail hinzufügen"),
                      parent)
    , m_initial(std::move(initial))
    , m_controller(new QLineEdit)
    , m_errorLabel(new QLabel) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_controller->setText(m_initial.value_or(QString()));
    m_controller->setPlaceholderText(QStringLiteral("rechnung@beispiel.de"));
    m_controller->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    ui::Theme::setTextStyle(m_controller, ui::TextStyle::BodyLarge);
    layout->addWidget(m_controller);
    ui::Theme::setTextStyle(m_errorLabel, ui::TextStyle::Error);
    layout->addWidget(m_errorLabel);
    setContent(content);
    m_cancel = addActionButton(QStringLiteral("Abbrechen"), ui::ButtonVariant::Text);
    m_ok = addActionButton(QStringLiteral("OK"), ui::ButtonVariant::Filled);
    connect(m_cancel, &QPushButton::clicked, this, [this] { ui::dismissDialog(this); });
    connect(m_ok, &QPushButton::clicked, this, &EmailInputDialog::submit);
    connect(m_controller, &QLineEdit::textChanged, this, &EmailInputDialog::onChanged);
    connect(m_controller, &QLineEdit::returnPressed, this, &EmailInputDialog::submit);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        const QString text = m_controller->text().trimmed();
        if (!text.isEmpty() && !isValid(text))
            m_error = QStringLiteral("Ungültige E-Mail Adresse");
        else
            m_error.reset();
        render();
    });
    setFocusProxy(m_controller);
    render();
}

bool EmailInputDialog::isValid(const QString& text) {
    return email_address::isValid(text.trimmed());
}

void EmailInputDialog::onChanged() {
    if (m_error) {
        m_error.reset();
    }
    m_debounce.start();
    render();
}

void EmailInputDialog::submit() {
    m_debounce.stop();
    const QString text = m_controller->text().trimmed();
    if (isValid(text)) {
        ui::closeDialog<QString>(this, text);
        return;
    }
    m_error = QStringLiteral("Ungültige E-Mail-Adresse");
    render();
}

void EmailInputDialog::render() {
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    ui::Theme::setErrorState(m_controller, m_error.has_value());
    const QString text = m_controller->text().trimmed();
    m_ok->setEnabled(isValid(text) && text != m_initial.value_or(QString()));
}
