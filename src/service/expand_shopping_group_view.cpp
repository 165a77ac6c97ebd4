#include "service/expand_shopping_group_view.h"

#include "common/toasts.h"
#include "service/shopping_group_parts.h"
#include "service/shopping_group_service.h"
#include "ui/chip.h"
#include "ui/dialogs.h"
#include "ui/focus_handoff.h"
#include "ui/wizard_frame.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <array>

using pocketbase::RecordModel;
namespace parts = shopping_group_parts;

namespace {

QString nameOf(const RecordModel& group) {
    return group.getStringValue(QStringLiteral("name"));
}

QVBoxLayout* addSection(QVBoxLayout* parent) {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(4);
    parent->addLayout(layout);
    return layout;
}

} // namespace

ExpandShoppingGroupView::ExpandShoppingGroupView(RecordModel shoppingGroup, QList<RecordModel> memberGroups,
                                                 GroupFieldFactory groupField, QWidget* parent)
    : QWidget(parent)
    , m_shoppingGroup(std::move(shoppingGroup))
    , m_memberGroups(std::move(memberGroups))
    , m_oldEmails(parseEmails(m_shoppingGroup))
    , m_emailsToSave(m_oldEmails)
    , m_frame(new ui::WizardFrame(QStringLiteral("Einkaufsgemeinschaft erweitern"),
                                  {QStringLiteral("Gruppen hinzufügen"),
                                   QStringLiteral("E-Mails für Rechnungen"), QStringLiteral("Bestätigen")},
                                  this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    auto* groupsStep = new QWidget;
    auto* groupsLayout = new QVBoxLayout(groupsStep);
    groupsLayout->setContentsMargins(0, 0, 0, 0);
    groupsLayout->setSpacing(8);
    groupsLayout->addWidget(parts::text(QStringLiteral("Welche Gruppen hinzufügen?")));
    m_lookupField = groupField(false, [this](RecordModel group) { pickGroup(group); });
    groupsLayout->addWidget(m_lookupField);
    groupsLayout->addWidget(parts::text(QStringLiteral("Gruppen bereits in der Einkaufsgemeinschaft:"),
                                        ui::TextStyle::TitleSmall));
    QList<QWidget*> memberChips;
    for (const RecordModel& member : m_memberGroups) {
        auto* chip = new ui::Chip(nameOf(member));
        chip->setStarred(isResponsible(member));
        memberChips.append(chip);
    }
    parts::addChips(addSection(groupsLayout), memberChips);
    groupsLayout->addWidget(parts::text(QStringLiteral("Gruppen hinzufügen:"), ui::TextStyle::TitleSmall));
    m_newGroupChips = addSection(groupsLayout);
    m_frame->setStepWidget(0, groupsStep);

    auto* emailsStep = new QWidget;
    m_emailsContent = new QVBoxLayout(emailsStep);
    m_emailsContent->setContentsMargins(0, 0, 0, 0);
    m_frame->setStepWidget(1, emailsStep);
    auto* confirmStep = new QWidget;
    m_confirmContent = new QVBoxLayout(confirmStep);
    m_confirmContent->setContentsMargins(0, 0, 0, 0);
    m_frame->setStepWidget(2, confirmStep);

    // Groups picked or addresses changed are not thrown away by a stray Escape.
    m_frame->setHasChanges([this] { return !m_newGroups.isEmpty() || m_currentStep > 0; });
    connect(m_frame, &ui::WizardFrame::primaryClicked, this, [this] {
        if (m_currentStep < 2)
            next();
        else
            submit();
    });
    connect(m_frame, &ui::WizardFrame::backClicked, this, &ExpandShoppingGroupView::back);
    render();
}

bool ExpandShoppingGroupView::isResponsible(const RecordModel& group) const {
    return group.id() == m_shoppingGroup.getStringValue(QStringLiteral("responsible_group"));
}

void ExpandShoppingGroupView::next() {
    if (m_submitting)
        return;
    if (m_currentStep == 0 && m_newGroups.isEmpty()) {
        showError(QStringLiteral("Keine Gruppe hinzugefügt"));
        return;
    }
    enterStep(m_currentStep + 1);
}

void ExpandShoppingGroupView::back() {
    if (m_submitting || m_currentStep == 0)
        return;
    // Leaving the addresses for the groups discards their ticks: the new groups may change.
    if (m_currentStep == 1)
        m_emailsToSave = m_oldEmails;
    enterStep(m_currentStep - 1);
}

void ExpandShoppingGroupView::enterStep(int step) {
    m_currentStep = step;
    if (step == 1)
        buildEmailsStep();
    else if (step == 2)
        buildConfirmStep();
    render();
}

void ExpandShoppingGroupView::submit() {
    if (m_submitting)
        return;
    const QString shoppingGroupId = m_shoppingGroup.id();
    QStringList newGroupIds;
    for (const RecordModel& group : std::as_const(m_newGroups))
        newGroupIds.append(group.id());
    const QStringList emails = m_emailsToSave.addresses();
    const QString actionKey = m_submitAction.forInput(QVariantList{shoppingGroupId, newGroupIds, emails});
    parts::submit(
        this, &m_submitting, [this] { render(); },
        [shoppingGroupId, newGroupIds, emails, actionKey] {
            return ShoppingGroupService::addMembers(shoppingGroupId, newGroupIds, emails, actionKey);
        });
}

// The members are not compared: the backend has the last word on a group that is already in a
// shopping group (a customer number finds any group).
void ExpandShoppingGroupView::pickGroup(const RecordModel& group) {
    for (const RecordModel& added : std::as_const(m_newGroups)) {
        if (added.id() == group.id()) {
            showError(QStringLiteral("Gruppe bereits hinzugefügt"));
            return;
        }
    }
    m_newGroups.prepend(group);
    buildNewGroupChips();
}

void ExpandShoppingGroupView::removeNewGroup(const QString& id) {
    m_newGroups.removeIf([&id](const RecordModel& g) { return g.id() == id; });
    buildNewGroupChips();
}

void ExpandShoppingGroupView::showError(const QString& text) {
    SnackBarHelpers::showError(this, text);
}

QList<EmailCandidate> ExpandShoppingGroupView::allNewEmails() const {
    return emailCandidates(m_newGroups);
}

void ExpandShoppingGroupView::buildNewGroupChips() {
    // The keyboard on a chip's delete button moves to the next chip's, or back to the lookup field.
    QWidget* section = m_newGroupChips->parentWidget();
    const ui::FocusHandOff focus(section);
    parts::clear(m_newGroupChips);
    QList<QWidget*> chips;
    for (const RecordModel& group : std::as_const(m_newGroups)) {
        auto* chip = new ui::Chip(nameOf(group));
        chip->setDeletable(QStringLiteral("Gruppe doch nicht hinzufügen"));
        const QString id = group.id();
        connect(chip, &ui::Chip::deleteRequested, this, [this, id] { removeNewGroup(id); });
        chips.append(chip);
    }
    parts::addChips(m_newGroupChips, chips);
    focus.restore(section, m_lookupField);
}

void ExpandShoppingGroupView::buildEmailsStep() {
    parts::clear(m_emailsContent);
    m_oldChoices = nullptr;
    m_newChoices = nullptr;
    m_emailsContent->addWidget(
        parts::text(QStringLiteral("E-Mail Adressen für Rechnungen:"), ui::TextStyle::TitleMedium));
    m_emailsContent->addWidget(
        parts::text(QStringLiteral("Bisherige E-Mail Adressen:"), ui::TextStyle::TitleSmall));
    if (m_oldEmails.isEmpty()) {
        m_emailsContent->addWidget(parts::text(QStringLiteral("Keine E-Mail Adressen")));
    } else {
        m_oldChoices = new parts::EmailChoiceList(&m_emailsToSave);
        for (const QString& email : m_oldEmails.addresses())
            m_oldChoices->addRow(email, QString());
        m_emailsContent->addWidget(m_oldChoices);
    }
    m_emailsContent->addWidget(
        parts::text(QStringLiteral("Neue E-Mail Addressen:"), ui::TextStyle::TitleSmall));
    const QList<EmailCandidate> candidates = allNewEmails();
    if (candidates.isEmpty()) {
        m_emailsContent->addWidget(parts::text(QStringLiteral("Keine neuen E-Mail Adressen zum Hinzufügen")));
    } else {
        m_newChoices = new parts::EmailChoiceList(&m_emailsToSave);
        for (const EmailCandidate& candidate : candidates)
            m_newChoices->addRow(candidate.email, nameOf(candidate.group));
        m_emailsContent->addWidget(m_newChoices);
    }
    // Rows of one address in both lists tick together.
    for (parts::EmailChoiceList* list : {m_oldChoices, m_newChoices}) {
        for (parts::EmailChoiceList* other : {m_oldChoices, m_newChoices}) {
            if (list && other && list != other) {
                for (parts::EmailChoiceRow* row : list->rows())
                    connect(row, &parts::EmailChoiceRow::toggled, other, &parts::EmailChoiceList::render);
            }
        }
    }
}

void ExpandShoppingGroupView::buildConfirmStep() {
    parts::clear(m_confirmContent);
    parts::Summary summary;
    summary.responsibleName = m_shoppingGroup.getStringValue(QStringLiteral("expand.responsible_group.name"));
    const std::array<const QList<RecordModel>*, 2> lists{&m_memberGroups, &m_newGroups};
    for (const QList<RecordModel>* list : lists) {
        for (const RecordModel& group : *list)
            summary.members.append({nameOf(group), isResponsible(group)});
    }
    summary.emails = m_emailsToSave.addresses();
    summary.colonAfterEmailCount = true;
    m_confirmContent->addWidget(parts::buildSummary(summary));
}

void ExpandShoppingGroupView::render() {
    m_frame->showStep(m_currentStep,
                      m_currentStep < 2 ? QStringLiteral("Weiter") : QStringLiteral("Speichern"));
    m_frame->setSubmitting(m_submitting);
}
