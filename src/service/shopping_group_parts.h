#pragma once

#include "service/email_candidates.h"
#include "ui/theme.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QVBoxLayout;

// Pieces both shopping-group wizards show.
namespace shopping_group_parts {

// A text in one of the theme's styles.
QLabel* text(const QString& content, ui::TextStyle style = ui::TextStyle::Body);

// A row with a group icon and the group's name.
QWidget* groupRow(const QString& name);

// Lays chips into layout in lines that wrap at its width.
void addChips(QVBoxLayout* layout, const QList<QWidget*>& chips);

// Removes and deletes every item and widget of layout.
void clear(QVBoxLayout* layout);

// Saves what a wizard collected: *submitting is true while change runs (render shows it), and the page
// closes with true when the backend took it; a refusal clears *submitting and shows its German text on
// the page. Once the page is gone, nothing of it is touched.
QCoro::Task<void> submit(QWidget* page, bool* submitting, std::function<void()> render,
                         std::function<QCoro::Task<void>()> change);

// A checkbox row for one address: the address as title, the group it comes from (if any) below it.
class EmailChoiceRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EmailChoiceRow)

public:
    EmailChoiceRow(const QString& email, const QString& groupName, QWidget* parent = nullptr);

    const QString& email() const { return m_email; }
    QCheckBox* checkBox() const { return m_checkBox; }
    void setChecked(bool checked);

Q_SIGNALS:
    void toggled(const QString& email, bool checked);

private:
    QString m_email;
    QCheckBox* m_checkBox;
};

// Rows for addresses whose ticks follow one selection: ticking a row adds its address, unticking
// removes it, and every row of the same address follows.
class EmailChoiceList final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EmailChoiceList)

public:
    EmailChoiceList(EmailSelection* selection, QWidget* parent = nullptr);

    void addRow(const QString& email, const QString& groupName);
    QList<EmailChoiceRow*> rows() const { return m_rows; }
    void render();

private:
    EmailSelection* m_selection;
    QList<EmailChoiceRow*> m_rows;
};

// The summary of a shopping group before it is saved.
struct Summary {
    struct Member {
        QString name;
        bool responsible = false;
    };
    QString responsibleName;
    QList<Member> members;
    QStringList emails;
    bool colonAfterEmailCount = false; // the extension wizard writes "Rechnungs-E-Mails (n):"
};
QWidget* buildSummary(const Summary& summary);

} // namespace shopping_group_parts
