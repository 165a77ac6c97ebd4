#pragma once

#include "home.h"

#include <QMetaObject>
#include <QWidget>

class QLabel;

namespace ui {
class WindowServices;
}

// The root of the window: the orange testing strip, and below it the login form or the home shell
// with the window's services (dialogs, pages, toasts) over them. Which of the two is shown follows
// the auth store from creation on, so a logout returns to the login form.
class MainApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainApp)

public:
    static constexpr const char* kTitle = "ZyN Fennaquist - Die Kasse";
    static constexpr const char* kTestingText = "TESTING - Nicht für Produktivbetrieb!";

    // screens: what the home shell shows behind its destinations.
    explicit MainApp(bool loggedIn, HomeScreens screens = {}, QWidget* parent = nullptr);
    ~MainApp() override;

    // Called by the login form after a successful login.
    void onLogin();

    bool isLoggedIn() const { return m_loggedIn; }
    ui::WindowServices* services() const { return m_services; }
    // The login form or the home shell.
    QWidget* currentScreen() const;
    QLabel* testingStrip() const { return m_strip; }

private:
    void onAuthChanged();
    void render();

    const HomeScreens m_screens;
    bool m_loggedIn;
    bool m_showingHome = false;
    bool m_rendered = false;
    QMetaObject::Connection m_authSub;
    QLabel* m_strip;
    ui::WindowServices* m_services;
};
