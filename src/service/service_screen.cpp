#include "service/service_screen.h"

#include "common/call_failure.h"
#include "common/invoice_printing.h"
#include "common/toasts.h"
#include "payments/add_card_dialog.h"
#include "payments/topup_service.h"
#include "platform/print_service.h"
#include "platform/url_opener.h"
#include "service/group_lookup_field.h"
#include "service/group_service.h"
#include "statements/statement_service.h"
#include "ui/alert_dialog.h"
#include "ui/app_bar.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/focus_handoff.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using pocketbase::RecordModel;

namespace {

constexpr char16_t kGroupAddIcon = 0xe7f0;
constexpr char16_t kExpandMoreIcon = 0xe5cf;

// Runs a change's follow-up refresh without waiting for it.
void startRefresh(ServiceScreen* screen) {
    screen->refreshOverview();
}

} // namespace

ServiceScreen::ServiceScreen(Config config, QWidget* parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_appBar(new ui::AppBar(QStringLiteral("Service")))
    , m_body(new QStackedWidget)
    , m_loadingPage(new QWidget)
    , m_emptyText(new QLabel(QStringLiteral("Karte scannen oder Gruppe suchen")))
    , m_actions(new QWidget) {
    setObjectName(QStringLiteral("serviceScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    auto* actionsLayout = new QHBoxLayout(m_actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_appBar->addActionWidget(m_actions);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    GroupLookupField::Config lookup;
    lookup.onGroupSelected = [this](const RecordModel& group) {
        onGroupResolved(group);
    };
    lookup.allowShoppingGroupMembers = true;
    m_lookup = new GroupLookupField(std::move(lookup));
    column->addWidget(m_lookup);
    column->addSpacing(16);
    column->addWidget(m_body, 1);
    layout->addWidget(body, 1);

    auto* spinnerLayout = new QVBoxLayout(m_loadingPage);
    spinnerLayout->addWidget(new ui::Spinner(40), 0, Qt::AlignCenter);
    m_emptyText->setAlignment(Qt::AlignCenter);
    ui::Theme::setTextStyle(m_emptyText, ui::TextStyle::Placeholder);
    m_body->addWidget(m_emptyText);
    m_body->addWidget(m_loadingPage);
    render();
}

QCoro::Task<GroupOverview> ServiceScreen::buildGroupOverview(RecordModel group) {
    co_return co_await GroupService::buildOverview(std::move(group));
}

QCoro::Task<void> ServiceScreen::onGroupResolved(RecordModel group) {
    QPointer self(this);
    const quint64 lookup = ++m_lookupGeneration;
    m_loading = true;
    render();
    try {
        GroupOverview built = co_await buildGroupOverview(group);
        if (!self || lookup != m_lookupGeneration)
            co_return; // a newer lookup was asked for: only its group is shown
        m_overview = std::move(built);
        ++m_overviewGeneration;
        m_loading = false;
        render();
    } catch (const std::exception&) {
        // Not reported: the indicator stays until another lookup succeeds.
    }
}

QCoro::Task<void> ServiceScreen::refreshOverview() {
    if (!m_overview)
        co_return;
    QPointer self(this);
    const QString id = m_overview->group.id();
    const quint64 lookup = m_lookupGeneration;
    const quint64 refresh = ++m_refreshGeneration;
    try {
        const QString groupId = id;
        RecordModel group = co_await GroupService::group(groupId);
        if (!self)
            co_return;
        GroupOverview built = co_await buildGroupOverview(group);
        if (!self)
            co_return;
        // Applied only to the group it was asked for, while no lookup has been asked for since, and
        // only the newest refresh: an older one would show older data once more.
        if (lookup != m_lookupGeneration || !m_overview || m_overview->group.id() != id ||
            refresh != m_refreshGeneration)
            co_return;
        m_overview = std::move(built);
        ++m_overviewGeneration;
        render();
    } catch (const std::exception&) {
        // Not reported: the previous overview stays on screen.
    }
}

QCoro::Task<void> ServiceScreen::topUpBalance() {
    if (!m_overview)
        co_return;
    QPointer self(this);
    AddBalanceDialog::Options options = m_config.topup;
    if (m_config.readerId)
        options.terminal.readerId = m_config.readerId();
    auto* dialog = new AddBalanceDialog(m_overview->group, std::move(options));
    const ui::DialogOptions modal{.barrierDismissible = false};
    const std::optional<bool> done = co_await ui::showDialog<bool>(this, dialog, modal);
    if (self && done.value_or(false))
        startRefresh(this);
}

QCoro::Task<void> ServiceScreen::addCard(RecordModel group) {
    QPointer self(this);
    auto* dialog = new AddCardDialog;
    const ui::DialogOptions modal{.barrierDismissible = false};
    const std::optional<QString> code = co_await ui::showDialog<QString>(this, dialog, modal);
    if (!self || !code)
        co_return;
    try {
        const QString groupId = group.id();
        const QString cardCode = *code;
        const QString actionKey = m_addCardAction.forInput(QStringList{groupId, cardCode});
        co_await GroupService::addCard(groupId, cardCode, actionKey);
        if (self) {
            m_addCardAction.finish();
            startRefresh(this);
        }
    } catch (const std::exception& e) {
        if (self)
            SnackBarHelpers::showMessage(this, GroupService::errorText(e));
    }
}

QCoro::Task<void> ServiceScreen::confirmDeactivateCard(RecordModel card) {
    QPointer self(this);
    auto* confirm = new ui::AlertDialog(QStringLiteral("Karte wirklich sperren?"));
    auto* text =
        new QLabel(QStringLiteral("Karte \"") + card.getStringValue(QStringLiteral("code")) +
                   QStringLiteral("\" wird gesperrt und kann nicht mehr zum Bezahlen verwendet werden."));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    confirm->setContent(text);
    ui::Button* cancel = confirm->addActionButton(QStringLiteral("Abbrechen"), ui::ButtonVariant::Text);
    ui::Button* block = confirm->addActionButton(QStringLiteral("Sperren"), ui::ButtonVariant::Filled);
    confirm->addEscapeButton(cancel);
    connect(cancel, &QPushButton::clicked, confirm, [confirm] { ui::closeDialog(confirm, false); });
    connect(block, &QPushButton::clicked, confirm, [confirm] { ui::closeDialog(confirm, true); });
    const ui::DialogOptions modal{.barrierDismissible = false};
    const std::optional<bool> answer = co_await ui::showDialog<bool>(this, confirm, modal);
    if (!self || !answer.value_or(false))
        co_return;
    try {
        const QString cardId = card.id();
        const QString actionKey = m_blockCardAction.forInput(cardId);
        co_await GroupService::deactivateCard(cardId, actionKey);
        if (self)
            m_blockCardAction.finish();
        if (self && m_overview) {
            startRefresh(this);
            SnackBarHelpers::showMessage(this, QStringLiteral("Karte gesperrt"));
        }
    } catch (const std::exception& e) {
        if (self)
            SnackBarHelpers::showMessage(this, QStringLiteral("Sperren fehlgeschlagen: ") +
                                                   GroupService::errorText(e));
    }
}

QCoro::Task<void> ServiceScreen::printInvoice(RecordModel purchase) {
    if (purchase.getStringValue(QStringLiteral("invoice")).isEmpty())
        co_return;
    QPointer self(this);
    try {
        const QUrl url = co_await GroupService::invoiceUrl(purchase);
        if (!self)
            co_return;
        const QString path = invoice_printing::downloadPath(url);
        const invoice_printing::Download invoice = co_await invoice_printing::download(path);
        if (!self)
            co_return;
        if (!invoice.outcome.printed()) {
            // An answer other than the file is reported; no answer at all is not.
            if (invoice.outcome.httpStatus != 0)
                SnackBarHelpers::showError(this, QStringLiteral("Drucken fehlgeschlagen"));
            co_return;
        }
        const invoice_printing::Outcome printed =
            invoice_printing::print(invoice.pdf, purchase.id(), m_config.printService);
        if (!printed.printed())
            SnackBarHelpers::showError(this, QStringLiteral("Drucken fehlgeschlagen: ") + printed.reason);
    } catch (const std::exception&) {
        // A failed token request or download is not reported.
    }
}

QCoro::Task<void> ServiceScreen::resendInvoice(RecordModel purchase) {
    QPointer self(this);
    try {
        const QString purchaseId = purchase.id();
        const QString actionKey = m_resendAction.forInput(purchaseId);
        const bool sent = co_await GroupService::resendInvoice(purchaseId, actionKey);
        // Without a mail server the backend only queues the mail: the desk says so.
        if (self) {
            m_resendAction.finish();
            SnackBarHelpers::showMessage(this, sent ? QStringLiteral("Rechnung versendet")
                                                    : QStringLiteral("Rechnung zum Versand vorgemerkt: kein "
                                                                     "Mailserver eingerichtet"));
        }
    } catch (const std::exception&) {
        if (self)
            SnackBarHelpers::showError(this, QStringLiteral("Versenden fehlgeschlagen"));
    }
}

// Credits a paid terminal top-up that is still open; the server credits it once, however often asked.
QCoro::Task<void> ServiceScreen::creditTopup(QString checkoutId) {
    QPointer self(this);
    try {
        co_await TopupService::creditPaid(checkoutId);
        if (!self)
            co_return;
        SnackBarHelpers::showMessage(this, QStringLiteral("Aufladung gutgeschrieben"));
        startRefresh(this);
    } catch (const std::exception& e) {
        if (self)
            SnackBarHelpers::showError(this, QStringLiteral("Gutschrift fehlgeschlagen: ") +
                                                 GroupService::errorText(e));
    }
}

QCoro::Task<void> ServiceScreen::downloadInvoice(RecordModel purchase) {
    if (purchase.getStringValue(QStringLiteral("invoice")).isEmpty()) {
        SnackBarHelpers::showError(this, QStringLiteral("Keine Rechnung verfügbar"));
        co_return;
    }
    QPointer self(this);
    try {
        const QUrl url = co_await GroupService::invoiceUrl(purchase);
        if (self && m_config.urlOpener && !url.isEmpty())
            m_config.urlOpener->open(url);
    } catch (const std::exception&) {
        // A failed token request is not reported.
    }
}

QMenu* ServiceScreen::statementMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Herunterladen"), this, [this] { downloadStatement(); });
    menu->addAction(QStringLiteral("Drucken"), this, [this] { printStatement(); });
    menu->addAction(QStringLiteral("Senden"), this, [this] { sendStatement(); });
    connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
        for (QAction* action : menu->actions())
            action->setEnabled(!m_statementBusy);
    });
    return menu;
}

// One statement call at a time: the button is greyed out (and the menu's entries) while one runs.
void ServiceScreen::setStatementBusy(bool busy) {
    m_statementBusy = busy;
    if (m_statementButton)
        m_statementButton->setEnabled(!busy);
}

// The shown group's statement as PDF, the statement button busy meanwhile: none when it failed (the
// failure has been shown) or the screen went away.
QCoro::Task<std::optional<QByteArray>> ServiceScreen::fetchStatementPdf(QString id) {
    QPointer self(this);
    setStatementBusy(true);
    QCoro::Task<QByteArray> call = StatementService::pdf(std::move(id));
    CallFailure failure{this, [this] { setStatementBusy(false); }, QString(), &StatementService::errorText};
    std::optional<QByteArray> pdf = co_await awaitCall(std::move(call), std::move(failure));
    if (self && pdf)
        setStatementBusy(false);
    co_return pdf;
}

QCoro::Task<void> ServiceScreen::downloadStatement() {
    if (!m_overview || m_statementBusy)
        co_return;
    const QString id = m_overview->group.id();
    QPointer self(this);
    const std::optional<QByteArray> pdf = co_await fetchStatementPdf(id);
    if (!self || !pdf)
        co_return;
    // The route needs the desk's login, so the PDF is fetched here and opened from a file.
    const QString path = m_viewerFiles.write(QStringLiteral("Abrechnung_%1.pdf").arg(id), *pdf);
    if (path.isEmpty()) {
        SnackBarHelpers::showError(this, QStringLiteral("Die Abrechnung konnte nicht gespeichert werden."));
        co_return;
    }
    if (m_config.urlOpener)
        m_config.urlOpener->open(QUrl::fromLocalFile(path));
}

QCoro::Task<void> ServiceScreen::printStatement() {
    if (!m_overview || m_statementBusy)
        co_return;
    const QString id = m_overview->group.id();
    QPointer self(this);
    const std::optional<QByteArray> pdf = co_await fetchStatementPdf(id);
    if (!self || !pdf)
        co_return;
    if (!m_config.printService) {
        SnackBarHelpers::showError(this, QStringLiteral("Kein Drucker eingerichtet."));
        co_return;
    }
    const platform::PrintResult printed =
        m_config.printService->printPdf(*pdf, QStringLiteral("Abrechnung_") + id);
    if (!printed.succeeded())
        SnackBarHelpers::showError(this, QStringLiteral("Drucken fehlgeschlagen: ") +
                                             printed.error.value_or(QString()));
}

QCoro::Task<void> ServiceScreen::sendStatement() {
    if (!m_overview || m_statementBusy)
        co_return;
    const QString id = m_overview->group.id();
    const QString actionKey = m_statementSendAction.forInput(id);
    QPointer self(this);
    setStatementBusy(true);
    try {
        co_await StatementService::send(id, actionKey);
        if (!self)
            co_return;
        setStatementBusy(false);
        m_statementSendAction.finish();
        SnackBarHelpers::showMessage(this, QStringLiteral("Abrechnung wird gesendet."));
    } catch (const std::exception& e) {
        if (self) {
            setStatementBusy(false);
            SnackBarHelpers::showError(this, StatementService::errorText(e));
        }
    }
}

QCoro::Task<void> ServiceScreen::startShoppingGroupWizard() {
    if (m_overview && m_config.createShoppingGroupPage)
        co_await runWizard(m_config.createShoppingGroupPage(*m_overview));
}

QCoro::Task<void> ServiceScreen::startShoppingGroupExtensionWizard() {
    if (m_overview && m_overview->hasShoppingGroup() && m_config.expandShoppingGroupPage)
        co_await runWizard(m_config.expandShoppingGroupPage(*m_overview));
}

QCoro::Task<void> ServiceScreen::runWizard(QWidget* page) {
    if (!page)
        co_return;
    QPointer self(this);
    const std::optional<bool> saved = co_await ui::pushPage<bool>(this, page);
    if (self && saved.value_or(false))
        startRefresh(this);
}

QString ServiceScreen::shoppingGroupActionText() const {
    return m_overview && m_overview->hasShoppingGroup() ? QStringLiteral("Einkaufsgemeinschaft erweitern")
                                                        : QStringLiteral("Einkaufsgemeinschaft bilden");
}

// The new page grows while its parts arrive (the reminders load after it): the place is taken again
// as the page gets taller, until it is reached or the clerk scrolls.
void ServiceScreen::keepScrollPosition(GroupOverviewView* view, int scroll) {
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(scroll);
    if (scroll <= 0 || bar->value() >= scroll)
        return;
    auto* keeper = new QObject(view);
    connect(bar, &QScrollBar::rangeChanged, keeper, [bar, scroll, keeper](int, int maximum) {
        bar->setValue(std::min(scroll, maximum));
        if (bar->value() >= scroll)
            keeper->deleteLater();
    });
    connect(bar, &QScrollBar::actionTriggered, keeper, [keeper] { keeper->deleteLater(); });
}

void ServiceScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render();
}

void ServiceScreen::buildActions() {
    // The breakpoint is the window's: beside the side navigation the screen has only part of it.
    const bool wide = window()->width() >= ui::Theme::kWideBreakpoint;
    const bool show = m_overview.has_value();
    const QString shoppingText = shoppingGroupActionText();
    if (show == m_actionsShown && wide == m_actionsWide && shoppingText == m_actionsText)
        return;
    // The keyboard on an action stays on that action when the actions are built anew.
    const ui::FocusHandOff focus(m_actions);
    m_actionsShown = show;
    m_actionsWide = wide;
    m_actionsText = shoppingText;
    while (QLayoutItem* item = m_actions->layout()->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    m_shoppingGroupButton = nullptr;
    m_topUpButton = nullptr;
    m_statementButton = nullptr;
    m_menuButton = nullptr;
    if (!show)
        return;
    const auto shopping = [this] {
        if (m_overview && m_overview->hasShoppingGroup())
            startShoppingGroupExtensionWizard();
        else
            startShoppingGroupWizard();
    };
    if (wide) {
        m_shoppingGroupButton = new ui::Button(kGroupAddIcon, shoppingText, ui::ButtonVariant::Text);
        m_topUpButton = new ui::Button(ui::icons::creditCard, QStringLiteral("Guthaben aufladen"),
                                       ui::ButtonVariant::Text);
        connect(m_shoppingGroupButton, &QPushButton::clicked, this, shopping);
        connect(m_topUpButton, &QPushButton::clicked, this, [this] { topUpBalance(); });
        m_statementButton = new ui::Button(QStringLiteral("Abrechnung"), ui::ButtonVariant::Text);
        m_statementButton->setMenu(statementMenu(m_statementButton));
        m_statementButton->setEnabled(!m_statementBusy);
        m_actions->layout()->addWidget(m_shoppingGroupButton);
        m_actions->layout()->addWidget(m_topUpButton);
        m_actions->layout()->addWidget(m_statementButton);
        focus.restore(m_actions, m_lookup->input());
        return;
    }
    m_menuButton = new ui::IconButton(kExpandMoreIcon, QStringLiteral("Aktionen"));
    auto* menu = new QMenu(m_menuButton);
    menu->addAction(ui::icons::icon(kGroupAddIcon, Qt::black), shoppingText, this, shopping);
    menu->addAction(ui::icons::icon(ui::icons::creditCard, Qt::black), QStringLiteral("Guthaben aufladen"),
                    this, [this] { topUpBalance(); });
    QMenu* statement = statementMenu(menu);
    statement->setTitle(QStringLiteral("Abrechnung"));
    menu->addMenu(statement);
    m_menuButton->setMenu(menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_actions->layout()->addWidget(m_menuButton);
    focus.restore(m_actions, m_lookup->input());
}

void ServiceScreen::render() {
    buildActions();
    if (m_loading || !m_overview) {
        // The overview goes out of sight: a keyboard inside it goes back to the lookup field first,
        // or Qt would hand it to the next widget of the window (the navigation).
        if (m_view)
            ui::FocusHandOff(m_view).restore(nullptr, m_lookup->input());
        m_body->setCurrentWidget(m_loading ? m_loadingPage : static_cast<QWidget*>(m_emptyText));
        return;
    }
    if (!m_view || m_viewGeneration != m_overviewGeneration) {
        m_viewGeneration = m_overviewGeneration;
        GroupOverviewView::Callbacks callbacks;
        callbacks.onDeactivateCard = [this](const RecordModel& card) {
            confirmDeactivateCard(card);
        };
        callbacks.onAddCard = [this](const RecordModel& group) {
            addCard(group);
        };
        callbacks.onRefresh = [this] {
            startRefresh(this);
        };
        callbacks.onDownloadInvoice = [this](const RecordModel& purchase) {
            downloadInvoice(purchase);
        };
        callbacks.onPrintInvoice = [this](const RecordModel& purchase) {
            printInvoice(purchase);
        };
        callbacks.onResendInvoice = [this](const RecordModel& purchase) {
            resendInvoice(purchase);
        };
        callbacks.onCreditTopup = [this](const QString& checkoutId) {
            creditTopup(checkoutId);
        };
        callbacks.reminderSection = m_config.reminderSection;
        auto* view = new GroupOverviewView(*m_overview, std::move(callbacks));
        // A reload of the group shown keeps the place on the page and the keyboard's place in it; the
        // overview of another group starts at its top.
        const bool sameGroup = m_view && m_view->overview().group.id() == m_overview->group.id();
        const int scroll = sameGroup ? m_view->verticalScrollBar()->value() : 0;
        const ui::FocusHandOff focus(m_view);
        QPointer<GroupOverviewView> old = m_view;
        m_view = view;
        m_body->addWidget(view);
        m_body->setCurrentWidget(view);
        focus.restore(sameGroup ? view : nullptr, m_lookup->input());
        if (old) {
            m_body->removeWidget(old);
            old->deleteLater();
        }
        keepScrollPosition(view, scroll);
    }
    m_body->setCurrentWidget(m_view);
}
