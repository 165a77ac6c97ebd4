#include "service/group_emails_editor.h"

#include "common/toasts.h"
#include "service/email_input_dialog.h"
#include "service/group_service.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

GroupEmailsEditor::GroupEmailsEditor(QString route, QStringList addresses, std::function<void()> onSaved,
                                     QWidget* parent)
    : QWidget(parent)
    , m_route(std::move(route))
    , m_onSaved(std::move(onSaved))
    , m_emails(std::move(addresses))
    , m_addButton(
          new ui::Button(ui::icons::add, QStringLiteral("E-Mail hinzufügen"), ui::ButtonVariant::Text)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    layout->addWidget(rows);
    layout->addWidget(m_addButton, 0, Qt::AlignLeft);
    connect(m_addButton, &QPushButton::clicked, this, [this] { add(); });
    render();
}

QWidget* GroupEmailsEditor::editButton(int index) const {
    return m_editButtons.value(index);
}

QWidget* GroupEmailsEditor::deleteButton(int index) const {
    return m_deleteButtons.value(index);
}

QCoro::Task<std::optional<QString>> GroupEmailsEditor::showEmailInput(std::optional<QString> initial) {
    auto* dialog = new EmailInputDialog(std::move(initial));
    co_return co_await ui::showDialog<QString>(this, dialog);
}

QCoro::Task<void> GroupEmailsEditor::add() {
    QPointer self(this);
    std::optional<QString> none;
    const std::optional<QString> address = co_await showEmailInput(none);
    if (!self)
        co_return;
    if (address) {
        m_emails.append(*address);
        render();
    }
    // A cancelled dialog saves the unchanged list once more.
    co_await save();
}

QCoro::Task<void> GroupEmailsEditor::edit(int index) {
    QPointer self(this);
    if (index < 0 || index >= m_emails.size())
        co_return;
    std::optional<QString> initial = m_emails.at(index);
    const std::optional<QString> address = co_await showEmailInput(initial);
    if (!self || !address || index >= m_emails.size())
        co_return;
    m_emails[index] = *address;
    render();
    co_await save();
}

void GroupEmailsEditor::remove(int index) {
    if (index < 0 || index >= m_emails.size())
        return;
    m_emails.removeAt(index);
    render();
    save();
}

QCoro::Task<void> GroupEmailsEditor::save() {
    QPointer self(this);
    m_saving = true;
    render();
    try {
        const QString route = m_route;
        const QStringList emails = m_emails;
        const QString actionKey = m_saveAction.forInput(emails);
        co_await GroupService::saveEmails(route, emails, actionKey);
        if (!self)
            co_return;
        m_saveAction.finish();
        // The refresh replaces the overview later, not while this runs.
        if (m_onSaved)
            m_onSaved();
        SnackBarHelpers::showMessage(this, QStringLiteral("E-Mails gespeichert"));
    } catch (const std::exception& e) {
        if (self)
            SnackBarHelpers::showMessage(this, QStringLiteral("Änderung fehlgeschlagen: ") +
                                                   GroupService::errorText(e));
    }
    if (!self)
        co_return;
    m_saving = false;
    render();
}

void GroupEmailsEditor::render() {
    // Rows are rebuilt: a handful of addresses, and none of them holds the keyboard focus.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    m_editButtons.clear();
    m_deleteButtons.clear();
    for (int i = 0; i < m_emails.size(); ++i) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->addWidget(new ui::IconLabel(ui::icons::email, 20, QColor(ui::colors::outlineVariant)));
        auto* address = new QLabel(m_emails.at(i));
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(address, 1);
        auto* edit = new ui::IconButton(ui::icons::edit, QStringLiteral("Bearbeiten"));
        auto* remove = new ui::IconButton(ui::icons::deleteIcon, QStringLiteral("Löschen"));
        edit->setIconSize(QSize(20, 20));
        remove->setIconSize(QSize(20, 20));
        connect(edit, &QToolButton::clicked, this, [this, i] { this->edit(i); });
        connect(remove, &QToolButton::clicked, this, [this, i] { this->remove(i); });
        line->addWidget(edit);
        line->addWidget(remove);
        auto* slot = new QWidget;
        slot->setFixedSize(20, 20);
        if (m_saving) {
            auto* spinner = new ui::Spinner(16, slot);
            spinner->move(2, 2);
        }
        line->addWidget(slot);
        m_rows->addWidget(row);
        m_editButtons.append(edit);
        m_deleteButtons.append(remove);
    }
}
