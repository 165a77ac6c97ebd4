#include "service/create_shopping_group_view.h"

#include "common/toasts.h"
#include "service/shopping_group_parts.h"
#include "service/shopping_group_service.h"
#include "ui/alert_dialog.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/focus_handoff.h"
#include "ui/icons.h"
#include "ui/wizard_frame.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

using pocketbase::RecordModel;
namespace parts = shopping_group_parts;

namespace {

constexpr int kLookupWidth = 400;

QStringList idsOf(const QList<RecordModel>& groups) {
    QStringList ids;
    for (const RecordModel& group : groups)
        ids.append(group.id());
    return ids;
}

// A step's widget with a layout for what it lists.
QWidget* stepWidget(QVBoxLayout** content) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    *content = new QVBoxLayout;
    (*content)->setSpacing(4);
    layout->addLayout(*content);
    return widget;
}

} // namespace

CreateShoppingGroupView::CreateShoppingGroupView(RecordModel group, GroupFieldFactory groupField,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_group(std::move(group))
    , m_groupField(std::move(groupField))
    , m_groups{m_group}
    , m_frame(new ui::WizardFrame(QStringLiteral("Einkaufsgemeinschaft erstellen"),
                                  {QStringLiteral("Gruppen"), QStringLiteral("Verantwortliche Gruppe"),
                                   QStringLiteral("E-Mails für Rechnungen"), QStringLiteral("Bestätigen")},
                                  this))
    , m_responsibleChoice(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    QWidget* groupsStep = stepWidget(&m_groupRows);
    groupsStep->layout()->addWidget(
        m_addGroup =
            new ui::Button(ui::icons::add, QStringLiteral("Gruppe hinzufügen"), ui::ButtonVariant::Text));
    static_cast<QBoxLayout*>(groupsStep->layout())
        ->insertWidget(0, parts::text(QStringLiteral("Welche Gruppen sollen dazugehören?")));
    connect(m_addGroup, &QPushButton::clicked, this, [this] { addGroup(); });
    m_frame->setStepWidget(0, groupsStep);

    QWidget* responsibleStep = stepWidget(&m_responsibleRows);
    static_cast<QBoxLayout*>(responsibleStep->layout())
        ->insertWidget(0, parts::text(QStringLiteral(
                              "Welche Gruppe ist nach dem Lager für die Bezahlung verantwortlich?")));
    m_frame->setStepWidget(1, responsibleStep);
    m_responsibleChoice->setExclusive(true);
    connect(m_responsibleChoice, &QButtonGroup::idToggled, this, [this](int index, bool checked) {
        if (checked && index >= 0 && index < m_groups.size())
            m_responsibleGroup = m_groups[index];
    });

    m_frame->setStepWidget(2, stepWidget(&m_emailsContent));
    m_frame->setStepWidget(3, stepWidget(&m_confirmContent));
    // Groups picked or a choice made are not thrown away by a stray Escape.
    m_frame->setHasChanges([this] { return m_groups.size() > 1 || m_currentStep > 0; });
    connect(m_frame, &ui::WizardFrame::primaryClicked, this, [this] {
        if (m_currentStep < 3)
            next();
        else
            submit();
    });
    connect(m_frame, &ui::WizardFrame::backClicked, this, &CreateShoppingGroupView::back);

    buildGroupsStep();
    render();
}

void CreateShoppingGroupView::next() {
    if (m_submitting)
        return;
    if (m_currentStep == 0 && m_groups.size() < 2) {
        showError(QStringLiteral("Mindestens zwei Gruppen erforderlich"));
        return;
    }
    if (m_currentStep == 1) {
        if (!m_responsibleGroup) {
            showError(QStringLiteral("Bitte verantwortliche Gruppe wählen"));
            return;
        }
        // Every address starts ticked; ticks of an earlier visit are discarded.
        m_selectedEmails = EmailSelection();
        for (const EmailCandidate& candidate : allCandidateEmails())
            m_selectedEmails.insert(candidate.email);
    }
    enterStep(m_currentStep + 1);
}

void CreateShoppingGroupView::back() {
    if (m_currentStep > 0 && !m_submitting)
        enterStep(m_currentStep - 1);
}

void CreateShoppingGroupView::enterStep(int step) {
    m_currentStep = step;
    switch (step) {
    case 0:
        buildGroupsStep();
        break;
    case 1:
        buildResponsibleStep();
        break;
    case 2:
        buildEmailsStep();
        break;
    default:
        buildConfirmStep();
        break;
    }
    render();
}

void CreateShoppingGroupView::submit() {
    if (m_submitting || !m_responsibleGroup)
        return;
    const QStringList groupIds = idsOf(m_groups);
    const QString responsibleId = m_responsibleGroup->id();
    const QStringList emails = m_selectedEmails.addresses();
    // Another choice of groups, responsible group or addresses is another shopping group.
    const QString actionKey = m_submitAction.forInput(QVariantList{groupIds, responsibleId, emails});
    parts::submit(
        this, &m_submitting, [this] { render(); },
        [groupIds, responsibleId, emails, actionKey] {
            return ShoppingGroupService::create(groupIds, responsibleId, emails, actionKey);
        });
}

QCoro::Task<void> CreateShoppingGroupView::addGroup() {
    QPointer<CreateShoppingGroupView> self(this);
    auto* dialog = new ui::AlertDialog(QStringLiteral("Gruppe hinzufügen"));
    QPointer<ui::AlertDialog> guard(dialog);
    auto* box = new QWidget;
    box->setFixedWidth(kLookupWidth);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(m_groupField(true, [guard](RecordModel picked) {
        if (guard)
            ui::closeDialog(guard.data(), std::move(picked));
    }));
    dialog->setContent(box);
    connect(dialog->addActionButton(QStringLiteral("Abbrechen")), &QPushButton::clicked, dialog,
            [dialog] { ui::dismissDialog(dialog); });
    const ui::DialogOptions options{.barrierDismissible = true};
    const std::optional<RecordModel> picked = co_await ui::showDialog<RecordModel>(this, dialog, options);
    if (!self || !picked)
        co_return;
    for (const RecordModel& group : std::as_const(m_groups)) {
        if (group.id() == picked->id()) {
            showError(QStringLiteral("Diese Gruppe ist bereits in der Auswahl"));
            co_return;
        }
    }
    if (!picked->getStringValue(QStringLiteral("shopping_group")).isEmpty()) {
        showError(QStringLiteral("Diese Gruppe ist bereits in einer Einkaufsgemeinschaft"));
        co_return;
    }
    m_groups.append(*picked);
    buildGroupsStep();
    render();
}

void CreateShoppingGroupView::removeGroup(const RecordModel& group) {
    const QString id = group.id();
    if (id == m_group.id())
        return;
    m_groups.removeIf([&id](const RecordModel& g) { return g.id() == id; });
    if (m_responsibleGroup && m_responsibleGroup->id() == id)
        m_responsibleGroup.reset();
    buildGroupsStep();
    render();
}

void CreateShoppingGroupView::showError(const QString& text) {
    SnackBarHelpers::showError(this, text);
}

QList<EmailCandidate> CreateShoppingGroupView::allCandidateEmails() const {
    return emailCandidates(m_groups);
}

void CreateShoppingGroupView::buildGroupsStep() {
    // The keyboard on a row's remove button moves to the next row's, or to "Gruppe hinzufügen".
    QWidget* step = m_groupRows->parentWidget();
    const ui::FocusHandOff focus(step);
    parts::clear(m_groupRows);
    for (const RecordModel& group : std::as_const(m_groups)) {
        QWidget* row = parts::groupRow(group.getStringValue(QStringLiteral("name")));
        if (group.id() != m_group.id()) {
            auto* remove = new ui::IconButton(ui::icons::close, QStringLiteral("Entfernen"));
            remove->setObjectName(QStringLiteral("removeGroup"));
            connect(remove, &QToolButton::clicked, this, [this, group] { removeGroup(group); });
            row->layout()->addWidget(remove);
        }
        m_groupRows->addWidget(row);
    }
    focus.restore(step, m_addGroup);
}

void CreateShoppingGroupView::buildResponsibleStep() {
    for (QAbstractButton* button : m_responsibleChoice->buttons())
        m_responsibleChoice->removeButton(button);
    parts::clear(m_responsibleRows);
    for (qsizetype i = 0; i < m_groups.size(); ++i) {
        auto* radio = new QRadioButton(m_groups[i].getStringValue(QStringLiteral("name")));
        m_responsibleChoice->addButton(radio, static_cast<int>(i));
        radio->setChecked(m_responsibleGroup && m_responsibleGroup->id() == m_groups[i].id());
        m_responsibleRows->addWidget(radio);
    }
}

void CreateShoppingGroupView::buildEmailsStep() {
    parts::clear(m_emailsContent);
    m_emailChoices = nullptr;
    const QList<EmailCandidate> candidates = allCandidateEmails();
    if (candidates.isEmpty()) {
        m_emailsContent->addWidget(
            parts::text(QStringLiteral("Keine E-Mail-Adressen in den gewählten Gruppen")));
        return;
    }
    m_emailsContent->addWidget(
        parts::text(QStringLiteral("Welche E-Mail-Adressen sollen Rechnungen erhalten?")));
    m_emailChoices = new parts::EmailChoiceList(&m_selectedEmails);
    for (const EmailCandidate& candidate : candidates)
        m_emailChoices->addRow(candidate.email, candidate.group.getStringValue(QStringLiteral("name")));
    m_emailsContent->addWidget(m_emailChoices);
}

void CreateShoppingGroupView::buildConfirmStep() {
    parts::clear(m_confirmContent);
    if (!m_responsibleGroup)
        return;
    parts::Summary summary;
    summary.responsibleName = m_responsibleGroup->getStringValue(QStringLiteral("name"));
    for (const RecordModel& group : std::as_const(m_groups))
        summary.members.append(
            {group.getStringValue(QStringLiteral("name")), group.id() == m_responsibleGroup->id()});
    summary.emails = m_selectedEmails.addresses();
    m_confirmContent->addWidget(parts::buildSummary(summary));
}

void CreateShoppingGroupView::render() {
    m_frame->showStep(m_currentStep,
                      m_currentStep < 3 ? QStringLiteral("Weiter") : QStringLiteral("Erstellen"));
    m_frame->setSubmitting(m_submitting);
}
