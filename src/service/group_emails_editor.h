#pragma once

#include "common/action_key.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace ui {
class Button;
}

// The invoice addresses of a group or shopping group: one row per address with edit and delete
// buttons, and "E-Mail hinzufügen" below. Every change is saved at once (PUT of the whole list to
// `route`); the editor works on its own copy of the list, which keeps a change that failed to save.
class GroupEmailsEditor final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupEmailsEditor)

public:
    GroupEmailsEditor(QString route, QStringList addresses, std::function<void()> onSaved,
                      QWidget* parent = nullptr);

    const QStringList& emails() const { return m_emails; }
    bool isSaving() const { return m_saving; }
    QString route() const { return m_route; }
    ui::Button* addButton() const { return m_addButton; }
    // The edit and delete buttons of row `index`.
    QWidget* editButton(int index) const;
    QWidget* deleteButton(int index) const;

private:
    QCoro::Task<void> add();
    QCoro::Task<void> edit(int index);
    void remove(int index);
    QCoro::Task<void> save();
    QCoro::Task<std::optional<QString>> showEmailInput(std::optional<QString> initial);
    void render();

    const QString m_route;
    const std::function<void()> m_onSaved;
    QStringList m_emails;
    ActionKey m_saveAction; // a save of the same list is the same action
    bool m_saving = false;
    QVBoxLayout* m_rows;
    ui::Button* m_addButton;
    QList<QWidget*> m_editButtons;
    QList<QWidget*> m_deleteButtons;
};
