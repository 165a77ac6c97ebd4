#pragma once

#include "common/action_key.h"
#include "service/email_candidates.h"
#include "service/group_picker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

class QButtonGroup;
class QVBoxLayout;

namespace ui {
class Button;
class WizardFrame;
} // namespace ui

namespace shopping_group_parts {
class EmailChoiceList;
}

// Forms a shopping group around the group of the overview, as a full page in four steps: the member
// groups (at least two; the starting group stays), the group responsible for payment, the addresses
// that receive invoices (all ticked when the step is entered), and a summary whose "Erstellen" sends
// everything in one request. Closes with true once the shopping group exists; the back button leaves
// it without a result.
class CreateShoppingGroupView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CreateShoppingGroupView)

public:
    CreateShoppingGroupView(pocketbase::RecordModel group, GroupFieldFactory groupField,
                            QWidget* parent = nullptr);

    int currentStep() const { return m_currentStep; }
    const QList<pocketbase::RecordModel>& groups() const { return m_groups; }
    const std::optional<pocketbase::RecordModel>& responsibleGroup() const { return m_responsibleGroup; }
    const EmailSelection& selectedEmails() const { return m_selectedEmails; }
    bool isSubmitting() const { return m_submitting; }

    ui::WizardFrame* frame() const { return m_frame; }
    ui::Button* addGroupButton() const { return m_addGroup; }
    QButtonGroup* responsibleChoice() const { return m_responsibleChoice; }
    shopping_group_parts::EmailChoiceList* emailChoices() const { return m_emailChoices; }

private:
    void next();
    void back();
    void submit();
    QCoro::Task<void> addGroup();
    void removeGroup(const pocketbase::RecordModel& group);
    void showError(const QString& text);
    QList<EmailCandidate> allCandidateEmails() const;

    // Each step's content is built when the step is entered and when what it lists changes.
    void buildGroupsStep();
    void buildResponsibleStep();
    void buildEmailsStep();
    void buildConfirmStep();
    void enterStep(int step);
    void render();

    const pocketbase::RecordModel m_group;
    GroupFieldFactory m_groupField;

    int m_currentStep = 0;
    QList<pocketbase::RecordModel> m_groups;
    std::optional<pocketbase::RecordModel> m_responsibleGroup;
    EmailSelection m_selectedEmails;
    bool m_submitting = false;
    ActionKey m_submitAction; // a resubmit of the same choices repeats the same action

    ui::WizardFrame* m_frame;
    QVBoxLayout* m_groupRows = nullptr;
    ui::Button* m_addGroup = nullptr;
    QVBoxLayout* m_responsibleRows = nullptr;
    QButtonGroup* m_responsibleChoice;
    QVBoxLayout* m_emailsContent = nullptr;
    shopping_group_parts::EmailChoiceList* m_emailChoices = nullptr;
    QVBoxLayout* m_confirmContent = nullptr;
};
