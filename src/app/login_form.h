#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QAction;
class QLineEdit;

namespace ui {
class Button;
class TextField;
} // namespace ui

// The login screen: e-mail and password of a user of the backend's users collection. Messages
// under the fields appear only when the form is submitted; one login request is in flight at most.
class LoginForm final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginForm)

public:
    static constexpr const char* kWrongLogin = "Falscher Benutzername oder Passwort";
    static constexpr const char* kUnknownError = "Unbekannter Fehler, bitte erneut versuchen";

    explicit LoginForm(std::function<void()> onLogin, QWidget* parent = nullptr);

    ui::TextField* emailField() const { return m_emailField; }
    ui::TextField* passwordField() const { return m_passwordField; }
    ui::Button* loginButton() const { return m_loginButton; }
    QAction* showPasswordAction() const { return m_showPasswordAction; }
    bool isLoading() const { return m_loading; }
    bool isPasswordShown() const { return m_showPassword; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void submitForm();
    bool validateForm();
    QCoro::Task<void> login(QString email, QString password);
    void sendErrorToast(const QString& text);
    void toggleShowPassword();
    void render();

    std::function<void()> m_onLogin;
    ui::TextField* m_emailField;
    ui::TextField* m_passwordField;
    // The fields' text holders; the password's is also the focus target of Enter in the e-mail field.
    QLineEdit* m_emailController;
    QLineEdit* m_passwordController;
    QAction* m_showPasswordAction;
    ui::Button* m_loginButton;
    bool m_showPassword = false;
    bool m_loading = false;
    bool m_focusedOnce = false;
};
