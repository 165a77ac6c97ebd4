#include "service/shopping_group_parts.h"

#include "common/toasts.h"
#include "service/shopping_group_service.h"
#include "ui/chip.h"
#include "ui/dialogs.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace shopping_group_parts {

QLabel* text(const QString& content, ui::TextStyle style) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ui::Theme::setTextStyle(label, style);
    return label;
}

QCoro::Task<void> submit(QWidget* page, bool* submitting, std::function<void()> render,
                         std::function<QCoro::Task<void>()> change) {
    QPointer<QWidget> self(page);
    *submitting = true;
    render();
    std::optional<QString> failure;
    try {
        co_await change();
    } catch (const std::exception& error) {
        failure = ShoppingGroupService::errorText(error);
    }
    if (!self)
        co_return;
    if (!failure) {
        ui::popPage(page, true);
        co_return;
    }
    *submitting = false;
    render();
    SnackBarHelpers::showError(page, *failure);
}

QWidget* groupRow(const QString& name) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(12);
    layout->addWidget(new ui::IconLabel(ui::icons::group, 20, QColor(ui::colors::onSurfaceVariant)));
    layout->addWidget(text(name), 1);
    return row;
}

void addChips(QVBoxLayout* layout, const QList<QWidget*>& chips) {
    // As many chips per line as fit, then the next line: long group names never widen the page.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("chipRow"));
    auto* flow = new ui::FlowLayout(row);
    for (QWidget* chip : chips)
        flow->addWidget(chip);
    layout->addWidget(row);
}

void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* innerItem = inner->takeAt(0)) {
                delete innerItem->widget();
                delete innerItem;
            }
        }
        delete item;
    }
}

EmailChoiceRow::EmailChoiceRow(const QString& email, const QString& groupName, QWidget* parent)
    : QWidget(parent)
    , m_email(email)
    , m_checkBox(new QCheckBox(email, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(0);
    layout->addWidget(m_checkBox);
    if (!groupName.isEmpty()) {
        QLabel* group = text(groupName, ui::TextStyle::Caption);
        group->setContentsMargins(26, 0, 0, 0);
        layout->addWidget(group);
    }
    connect(m_checkBox, &QCheckBox::toggled, this,
            [this](bool checked) { Q_EMIT toggled(m_email, checked); });
}

void EmailChoiceRow::setChecked(bool checked) {
    const QSignalBlocker quiet(m_checkBox);
    m_checkBox->setChecked(checked);
}

EmailChoiceList::EmailChoiceList(EmailSelection* selection, QWidget* parent)
    : QWidget(parent)
    , m_selection(selection) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
}

void EmailChoiceList::addRow(const QString& email, const QString& groupName) {
    auto* row = new EmailChoiceRow(email, groupName, this);
    layout()->addWidget(row);
    m_rows.append(row);
    row->setChecked(m_selection->contains(email));
    connect(row, &EmailChoiceRow::toggled, this, [this](const QString& address, bool checked) {
        m_selection->set(address, checked);
        render();
    });
}

void EmailChoiceList::render() {
    for (EmailChoiceRow* row : std::as_const(m_rows))
        row->setChecked(m_selection->contains(row->email()));
}

QWidget* buildSummary(const Summary& summary) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("shoppingGroupSummary"));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(
        text(QStringLiteral("Einkaufsgemeinschaft ") + summary.responsibleName, ui::TextStyle::Title));
    layout->addSpacing(8);
    layout->addWidget(text(QStringLiteral("Beteiligte Gruppen (%1):").arg(summary.members.size())));
    for (const Summary::Member& member : summary.members) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        QWidget* mark = member.responsible
                            ? static_cast<QWidget*>(new ui::IconLabel(ui::icons::star, ui::Chip::kStarSize,
                                                                      QColor(ui::colors::primary)))
                            : new QWidget;
        mark->setObjectName(member.responsible ? QStringLiteral("responsibleStar") : QString());
        mark->setFixedSize(ui::Chip::kStarSize, ui::Chip::kStarSize);
        line->addWidget(mark);
        line->addWidget(text(member.name), 1);
        layout->addLayout(line);
    }
    layout->addSpacing(8);
    layout->addWidget(text(QStringLiteral("Rechnungs-E-Mails (%1)").arg(summary.emails.size()) +
                           (summary.colonAfterEmailCount ? QStringLiteral(":") : QString())));
    for (const QString& email : summary.emails)
        layout->addWidget(text(QStringLiteral("• ") + email));
    return widget;
}

} // namespace shopping_group_parts
