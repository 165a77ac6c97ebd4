#pragma once

#include "common/action_key.h"
#include "service/email_candidates.h"
#include "service/group_picker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace ui {
class WizardFrame;
}

namespace shopping_group_parts {
class EmailChoiceList;
}

// Adds groups to an existing shopping group and revises its invoice addresses, as a full page in three
// steps: the groups to add (found with a lookup field that leaves out groups of shopping groups), the
// addresses (the current ones ticked, the new groups' ones not), and a summary whose "Speichern" sends
// the new members and the complete address list. Closes with true after the save; the back button
// leaves it without a result.
class ExpandShoppingGroupView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExpandShoppingGroupView)

public:
    // shoppingGroup with "responsible_group" expanded; memberGroups its current members.
    ExpandShoppingGroupView(pocketbase::RecordModel shoppingGroup,
                            QList<pocketbase::RecordModel> memberGroups, GroupFieldFactory groupField,
                            QWidget* parent = nullptr);

    int currentStep() const { return m_currentStep; }
    const QList<pocketbase::RecordModel>& newGroups() const { return m_newGroups; }
    const EmailSelection& oldEmails() const { return m_oldEmails; }
    const EmailSelection& emailsToSave() const { return m_emailsToSave; }
    bool isSubmitting() const { return m_submitting; }

    ui::WizardFrame* frame() const { return m_frame; }
    QWidget* lookupField() const { return m_lookupField; }
    shopping_group_parts::EmailChoiceList* oldEmailChoices() const { return m_oldChoices; }
    shopping_group_parts::EmailChoiceList* newEmailChoices() const { return m_newChoices; }

private:
    void next();
    void back();
    void submit();
    void pickGroup(const pocketbase::RecordModel& group);
    void removeNewGroup(const QString& id);
    void showError(const QString& text);
    QList<EmailCandidate> allNewEmails() const;
    bool isResponsible(const pocketbase::RecordModel& group) const;

    void buildNewGroupChips();
    void buildEmailsStep();
    void buildConfirmStep();
    void enterStep(int step);
    void render();

    const pocketbase::RecordModel m_shoppingGroup;
    const QList<pocketbase::RecordModel> m_memberGroups;

    int m_currentStep = 0;
    bool m_submitting = false;
    ActionKey m_submitAction; // a resubmit of the same choices repeats the same action
    QList<pocketbase::RecordModel> m_newGroups;
    const EmailSelection m_oldEmails;
    EmailSelection m_emailsToSave;

    ui::WizardFrame* m_frame;
    QWidget* m_lookupField = nullptr;
    QVBoxLayout* m_newGroupChips = nullptr;
    QVBoxLayout* m_emailsContent = nullptr;
    shopping_group_parts::EmailChoiceList* m_oldChoices = nullptr;
    shopping_group_parts::EmailChoiceList* m_newChoices = nullptr;
    QVBoxLayout* m_confirmContent = nullptr;
};
