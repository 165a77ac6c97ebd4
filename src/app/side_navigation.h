#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QList>
#include <QWidget>
#include <functional>

namespace ui {
class Button;
}

// One destination of the navigation: icon and label; the selected one sits on a tinted pill.
class NavigationDestination final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NavigationDestination)

public:
    NavigationDestination(char16_t icon, const QString& label, QWidget* parent = nullptr);

    char16_t iconCodepoint() const { return m_icon; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    char16_t m_icon;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
};

// "Version: " and the application's version, in small type. Empty, taking no space, until the
// version is known.
class VersionText final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VersionText)

public:
    explicit VersionText(QWidget* parent = nullptr);
};

// The navigation of the home shell: "Kasse", "Service", "Produkte", then "Ausloggen" and the version.
class SideNavigation final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SideNavigation)

public:
    SideNavigation(int selectedIndex, std::function<void(int)> onDestinationSelected,
                   QWidget* parent = nullptr);

    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);

    QList<NavigationDestination*> destinations() const { return m_destinations; }
    ui::Button* logoutButton() const { return m_logout; }
    VersionText* versionText() const { return m_version; }

private:
    QCoro::Task<void> openLogoutDialog();

    int m_selectedIndex;
    std::function<void(int)> m_onDestinationSelected;
    QList<NavigationDestination*> m_destinations;
    ui::Button* m_logout;
    VersionText* m_version;
};
