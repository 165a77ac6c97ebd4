#pragma once

// Helpers for driving the shopping-group wizards in a test window against a real backend.

#include "products/api_test_util.h"
#include "shopping_groups/route_client.h"
#include "support/test_backend.h"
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

// The backend of a wizard test: a real server with the demo data, the global client the wizard talks
// through and a route client for the test's own reads, both signed in as the service desk.
struct DeskBackend {
    TestBackend server;
    std::unique_ptr<GlobalClient> session;
    std::unique_ptr<RouteClient> service;

    // Starts the server and signs both clients in; false with the reason in *error.
    bool start(QString* error) {
        if (!server.start()) {
            *error = server.errorString();
            return false;
        }
        session = std::make_unique<GlobalClient>(server.url());
        service = loggedIn(server, kDemoService);
        if (!session->login(kDemoService.email, kDemoService.password) || !service) {
            *error = QStringLiteral("Anmeldung als Service-Desk abgelehnt");
            return false;
        }
        return true;
    }
};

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
