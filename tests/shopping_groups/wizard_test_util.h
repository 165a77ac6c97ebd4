#pragma once

// Helpers for driving the shopping-group wizards in a test window.

#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/toast_host.h"
#include "ui/wizard_frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace fqtest {

// How a page was left: how often its awaiter completed, and with what.
struct PageOutcome {
    int completions = 0;
    std::optional<bool> value;
};

inline QCoro::Task<void> awaitPage(QWidget* context, QWidget* page, std::shared_ptr<PageOutcome> outcome) {
    outcome->value = co_await ui::pushPage<bool>(context, page);
    ++outcome->completions;
}

// The visible texts of the labels under widget (icons left out), in the order they were made.
inline QStringList visibleTexts(const QWidget* widget) {
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->isVisibleTo(widget) && !label->text().isEmpty() &&
            !qobject_cast<const ui::IconLabel*>(label))
            texts.append(label->text());
    }
    return texts;
}

// Clicks a radio button or checkbox on its indicator, as a user does (the widget itself may be
// stretched far wider than its text).
inline void clickIndicator(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

// Presses the primary button ("Weiter", "Erstellen", "Speichern") from the keyboard.
inline void pressPrimary(ui::WizardFrame* frame) {
    frame->primaryButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(frame->primaryButton(), Qt::Key_Return);
}

// The error toast a step shows after action, or an empty text when none appears.
template <typename Action>
QString errorToastAfter(ui::ToastHost* toasts, Action action) {
    toasts->hideToast();
    action();
    if (!toasts->isShowing() || toasts->kind() != ui::ToastKind::Error)
        return QString();
    return toasts->text();
}

} // namespace fqtest
