#pragma once

#include "theme.h"

#include <QPushButton>
#include <QToolButton>

namespace ui {

class Spinner;

// A Material-like push button. It takes focus from the keyboard only (a click leaves the focus where
// the user was typing, as a scanner-driven till needs), and Enter activates it like Space.
// While busy it shows a small progress indicator instead of its text and cannot be pressed.
class Button final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Button)

public:
    explicit Button(const QString& text, ButtonVariant variant = ButtonVariant::Filled,
                    QWidget* parent = nullptr);
    Button(char16_t iconCodepoint, const QString& text, ButtonVariant variant = ButtonVariant::Filled,
           QWidget* parent = nullptr);

    ButtonVariant variant() const { return m_variant; }

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateIcon();
    QColor contentColor() const;

    ButtonVariant m_variant;
    char16_t m_iconCodepoint = 0;
    bool m_busy = false;
    QString m_text;
    Spinner* m_spinner = nullptr;
};

// A round icon button (app bar actions, the drawer button, the eye in the password field).
class IconButton final : public QToolButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconButton)

public:
    IconButton(char16_t codepoint, const QString& toolTip, QWidget* parent = nullptr);

    void setCodepoint(char16_t codepoint);
    char16_t codepoint() const { return m_codepoint; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    char16_t m_codepoint;
};

} // namespace ui
