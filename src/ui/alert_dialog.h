#pragma once

#include "theme.h"

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ui {

class Button;

// The frame of a dialog shown by the modal host: a rounded card with a title, optional content and
// a row of action buttons at its end.
class AlertDialog : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertDialog)

public:
    static constexpr int kMinWidth = 280;
    static constexpr int kMaxWidth = 560;

    explicit AlertDialog(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void setContent(QWidget* content);
    Button* addActionButton(const QString& text, ButtonVariant variant = ButtonVariant::Text);
    QList<Button*> actionButtons() const { return m_buttons; }

    QSize sizeHint() const override;

private:
    QVBoxLayout* m_layout;
    QLabel* m_title;
    QWidget* m_content = nullptr;
    QHBoxLayout* m_actions;
    QList<Button*> m_buttons;
};

} // namespace ui
