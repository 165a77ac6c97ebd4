#pragma once

#include <QFrame>

class QLabel;

namespace ui {

class IconButton;

// A rounded label for one item of a set (a member group): an optional small star in front, and an
// optional delete button at the end that emits deleteRequested().
class Chip final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Chip)

public:
    static constexpr int kStarSize = 16;

    explicit Chip(const QString& text, QWidget* parent = nullptr);

    QString text() const;
    void setStarred(bool starred);
    bool isStarred() const;
    // Adds the delete button with its tooltip.
    void setDeletable(const QString& toolTip);
    IconButton* deleteButton() const { return m_delete; }

Q_SIGNALS:
    void deleteRequested();

private:
    QWidget* m_star;
    QLabel* m_text;
    IconButton* m_delete = nullptr;
};

} // namespace ui
