#include "main_app.h"

#include "common/pb.h"
#include "home.h"
#include "login_form.h"
#include "ui/theme.h"
#include "ui/window_services.h"

#include <QLabel>
#include <QVBoxLayout>

MainApp::MainApp(bool loggedIn, HomeScreens screens, QWidget* parent)
    : QWidget(parent)
    , m_screens(std::move(screens))
    , m_loggedIn(loggedIn)
    , m_strip(new QLabel(QString::fromUtf8(kTestingText), this))
    , m_services(new ui::WindowServices(this)) {
    setWindowTitle(QString::fromUtf8(kTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_strip->setAlignment(Qt::AlignCenter);
    m_strip->setContentsMargins(4, 4, 4, 4);
    m_strip->setAutoFillBackground(true);
    m_strip->setStyleSheet(QStringLiteral("background: %1;").arg(QColor(ui::colors::testingStrip).name()));
    ui::Theme::setTextStyle(m_strip, ui::TextStyle::Strip);
    layout->addWidget(m_strip);
    layout->addWidget(m_services, 1);

    if (pb)
        m_authSub = connect(pb->authStore(), &pocketbase::AuthStore::changed, this, &MainApp::onAuthChanged);
    render();
}

MainApp::~MainApp() {
    disconnect(m_authSub);
    // Dialogs and pages belong to the screen that is going away.
    m_services->closeAll();
}

QWidget* MainApp::currentScreen() const {
    return m_services->content();
}

void MainApp::onLogin() {
    m_loggedIn = true;
    render();
}

void MainApp::onAuthChanged() {
    const bool valid = pb && pb->authStore()->isValid();
    if (valid != m_loggedIn) {
        m_loggedIn = valid;
        render();
    }
}

void MainApp::render() {
    if (m_rendered && m_showingHome == m_loggedIn)
        return;
    m_rendered = true;
    m_showingHome = m_loggedIn;
    m_services->closeAll();
    if (m_loggedIn)
        m_services->setContent(new Home(m_screens));
    else
        m_services->setContent(new LoginForm([this] { onLogin(); }));
}
