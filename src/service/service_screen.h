#pragma once

#include "common/action_key.h"
#include "payments/add_balance_dialog.h"
#include "pocketbase/record_model.h"
#include "service/group_overview.h"
#include "service/group_overview_view.h"
#include "statements/viewer_files.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;
class GroupLookupField;

namespace platform {
class PrintService;
class UrlOpener;
} // namespace platform

namespace ui {
class AppBar;
class Button;
} // namespace ui

// The service desk: the group lookup at the top, the overview of the group found below it, and the
// actions for the whole group in the title bar (the shopping-group wizard and "Guthaben aufladen").
// Every change the overview offers is carried out here, and the overview is reloaded in place after
// each one. Answers are applied only to what they were asked for: a lookup's overview only while no
// newer lookup has been asked for, a reload only onto the group it reloads and only the newest one.
class ServiceScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceScreen)

public:
    struct Config {
        platform::PrintService* printService = nullptr; // must outlive the screen
        platform::UrlOpener* urlOpener = nullptr;       // must outlive the screen
        AddBalanceDialog::Options topup;
        // Reads the paired terminal's reader id when a top-up starts (a terminal paired while the
        // screen is open is used for the next top-up); without it topup.terminal.readerId holds.
        std::function<std::optional<QString>()> readerId;
        // The shopping-group wizards, as full pages that close with true after saving; without them
        // the title-bar entry is shown but opens nothing.
        std::function<QWidget*(const GroupOverview&)> createShoppingGroupPage;
        std::function<QWidget*(const GroupOverview&)> expandShoppingGroupPage;
        // The overview's reminder section (see GroupOverviewView::Callbacks).
        std::function<QWidget*(const GroupOverview&, std::function<void()>)> reminderSection;
    };

    explicit ServiceScreen(Config config, QWidget* parent = nullptr);

    const std::optional<GroupOverview>& overview() const { return m_overview; }
    bool isLoading() const { return m_loading; }
    GroupLookupField* lookupField() const { return m_lookup; }
    GroupOverviewView* overviewView() const { return m_view; }
    ui::AppBar* appBar() const { return m_appBar; }
    // The title-bar actions: the two buttons (wide) or the menu button (narrow); null while hidden.
    ui::Button* shoppingGroupButton() const { return m_shoppingGroupButton; }
    ui::Button* topUpButton() const { return m_topUpButton; }
    QToolButton* actionsMenuButton() const { return m_menuButton; }
    // "Abrechnung" beside the other actions (wide); narrow, it is a submenu of the actions menu.
    ui::Button* statementButton() const { return m_statementButton; }
    // The statement's menu ("Herunterladen", "Drucken", "Senden"), not yet shown.
    QMenu* statementMenu(QWidget* parent);
    QLabel* emptyText() const { return m_emptyText; }

    // The operations behind the overview's callbacks.
    QCoro::Task<void> onGroupResolved(pocketbase::RecordModel group);
    QCoro::Task<void> refreshOverview();
    QCoro::Task<void> topUpBalance();
    QCoro::Task<void> addCard(pocketbase::RecordModel group);
    QCoro::Task<void> confirmDeactivateCard(pocketbase::RecordModel card);
    QCoro::Task<void> printInvoice(pocketbase::RecordModel purchase);
    QCoro::Task<void> resendInvoice(pocketbase::RecordModel purchase);
    QCoro::Task<void> creditTopup(QString checkoutId);
    QCoro::Task<void> downloadInvoice(pocketbase::RecordModel purchase);
    // The statement of the shown group (its shopping group's while it belongs to one): the PDF opened
    // from a temporary file, printed as "Abrechnung_<id>", or queued for mail.
    QCoro::Task<std::optional<QByteArray>> fetchStatementPdf(QString id);
    QCoro::Task<void> downloadStatement();
    QCoro::Task<void> printStatement();
    QCoro::Task<void> sendStatement();
    QCoro::Task<void> startShoppingGroupWizard();
    QCoro::Task<void> startShoppingGroupExtensionWizard();

    QString shoppingGroupActionText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<GroupOverview> buildGroupOverview(pocketbase::RecordModel group);
    QCoro::Task<void> runWizard(QWidget* page);
    void render();
    void buildActions();
    void setStatementBusy(bool busy);
    static void keepScrollPosition(GroupOverviewView* view, int scroll);

    const Config m_config;
    std::optional<GroupOverview> m_overview;
    bool m_loading = false;
    // Each built overview gets a new number; the view shows the one with m_viewGeneration.
    quint64 m_overviewGeneration = 0;
    quint64 m_viewGeneration = 0;
    quint64 m_lookupGeneration = 0;  // the newest lookup asked for
    quint64 m_refreshGeneration = 0; // the newest refresh started
    bool m_actionsWide = false;
    bool m_actionsShown = false;
    QString m_actionsText;
    // The desk's writes: a repeat with the same card, code or purchase is the same action.
    ActionKey m_addCardAction;
    ActionKey m_blockCardAction;
    ActionKey m_resendAction;
    ActionKey m_statementSendAction;
    bool m_statementBusy = false;
    // Statements opened in the viewer; removed when the screen closes.
    ViewerFiles m_viewerFiles;

    ui::AppBar* m_appBar;
    GroupLookupField* m_lookup;
    QStackedWidget* m_body;
    QWidget* m_loadingPage;
    QLabel* m_emptyText;
    QPointer<GroupOverviewView> m_view;
    QWidget* m_actions;
    ui::Button* m_shoppingGroupButton = nullptr;
    ui::Button* m_topUpButton = nullptr;
    ui::Button* m_statementButton = nullptr;
    QToolButton* m_menuButton = nullptr;
};
