// The service desk driven as a desk clerk drives it, against the real backend with its demo data:
// lookups by name, card and customer number with their refusals, the overview of a group and of a
// shopping group, blocking and issuing cards, topping up by transfer and at the simulated terminal,
// printing, resending and downloading invoices, and the invoice-address editor.

#include "common/money.h"
#include "products/api_test_util.h"
#include "support/smtp_sink.h"
#include "support/test_backend.h"
#include "support/test_window.h"
#include "support/type_text.h"

#include "common/helpers.h"
#include "payments/add_balance_dialog.h"
#include "payments/add_card_dialog.h"
#include "payments/sumup_payment_dialog.h"
#include "platform/print_service.h"
#include "platform/url_opener.h"
#include "pocketbase/record_service.h"
#include "service/email_input_dialog.h"
#include "service/group_emails_editor.h"
#include "service/group_history_model.h"
#include "service/group_lookup_field.h"
#include "service/group_overview_view.h"
#include "service/service_screen.h"
#include "ui/alert_dialog.h"
#include "ui/button.h"
#include "ui/toast_host.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFloat16> // QCOMPARE on JSON values asks whether they convert to qfloat16
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QToolButton>

using pocketbase::Json;
using pocketbase::RecordModel;

namespace {

QString euros(qint64 cents) {
    return money::currencyText(cents);
}

// The shop's admin beside the clerk: decides checkouts, books sales and reads records.
struct StaffClient {
    pocketbase::AuthStore store;
    pocketbase::PocketBase client;

    explicit StaffClient(const QString& url)
        : client(url, &store) {}

    bool login(const fqtest::DemoLogin& who) {
        return fqtest::runTask(
                   client.collection(QStringLiteral("users"))
                       .authWithPassword(QString::fromUtf8(who.email), QString::fromUtf8(who.password)))
            .value.has_value();
    }

    std::optional<Json> send(const QByteArray& method, const QString& path, Json body) {
        pocketbase::SendOptions options;
        options.method = method;
        options.body = std::move(body);
        return fqtest::runTask(client.send(path, std::move(options))).value;
    }

    QList<RecordModel> list(const QString& collection, const QString& filter,
                            const QString& sort = QString()) {
        pocketbase::ListOptions options;
        options.filter = filter;
        if (!sort.isEmpty())
            options.sort = sort;
        return fqtest::runTask(client.collection(collection).getFullList(options))
            .value.value_or(QList<RecordModel>());
    }

    qint64 balance(const QStringList& groupIds) {
        qint64 sum = 0;
        for (const QString& id : groupIds) {
            for (const RecordModel& tx :
                 list(QStringLiteral("account_transactions"), QStringLiteral("group = '%1'").arg(id)))
                sum += tx.getIntValue(QStringLiteral("amount_cents"));
        }
        return sum;
    }
};

} // namespace

class TestServiceDesk final : public QObject {
    Q_OBJECT

private:
    fqtest::TestBackend backend{
        fqtest::TestBackend::Options{.demo = true,
                                     .extraArgs = {QStringLiteral("--test-hooks")},
                                     .extraEnv = {QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle")}}};
    fqtest::SmtpSink smtp;
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<StaffClient> staff;
    std::unique_ptr<fqtest::TestWindow> window;
    platform::RecordingPrintService printer;
    platform::RecordingUrlOpener opener;
    QPointer<ServiceScreen> screen;
    int readers = 0;

    void openScreen(std::optional<QString> readerId = std::nullopt) {
        ServiceScreen::Config config;
        config.printService = &printer;
        config.urlOpener = &opener;
        config.topup.terminal.readerId = std::move(readerId);
        config.topup.successCloseDelay = std::chrono::milliseconds(0);
        screen = new ServiceScreen(std::move(config));
        window = std::make_unique<fqtest::TestWindow>(screen);
        QVERIFY(window->showAndActivate());
    }

    // Types into the screen's lookup as a scanner does: the text, then Enter.
    void lookUp(const QString& text) {
        QLineEdit* input = screen->lookupField()->input();
        input->setFocus();
        fqtest::typeText(input, text);
        QTest::keyClick(input, Qt::Key_Return);
    }

    GroupOverviewView* showGroup(const QString& customerNumber, const QString& title) {
        lookUp(customerNumber);
        [&] {
            QTRY_VERIFY(screen->overviewView() && screen->overviewView()->titleLabel()->text() == title);
        }();
        return screen->overviewView();
    }

    template <typename T>
    T* dialog() {
        return window->findChild<T*>();
    }

    QString lastToast() const { return window->toasts()->text(); }

    QString pairFreshReader() {
        const QString code = QStringLiteral("DESK%1").arg(++readers, 3, 10, QLatin1Char('0'));
        const auto answer = staff->send("POST", QStringLiteral("api/fennaquist/sumup/pair-reader"),
                                        Json{{"reader_id", code.toStdString()}, {"reader_name", "Service"}});
        return answer ? QString::fromStdString(answer->value("reader_id", std::string())) : QString();
    }

    // Pays 0,84 € (a water bottle with its deposit) with one of the group's cards; its invoice then
    // sits at the top of the group's history.
    QString bookCardSale(const QString& cardCode) {
        const Json cart =
            Json::array({Json{{"ean", 4174990076188LL}, {"internalProductCode", "100001"}, {"amount", 1.0}}});
        const auto answer =
            staff->send("POST", QStringLiteral("api/fennaquist/payment/") + cardCode,
                        Json{{"cart", cart.dump()}, {"expectedGrossTotal", "0.84"}, {"tss_id", ""}});
        return answer ? QString::fromStdString(answer->value("purchase_id", std::string())) : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
        session = std::make_unique<fqtest::GlobalClient>(backend.url());
        QVERIFY(session->login(fqtest::kDemoService.email, fqtest::kDemoService.password));
        staff = std::make_unique<StaffClient>(backend.url());
        QVERIFY(staff->login(fqtest::kDemoAdmin));
    }

    void init() { openScreen(); }

    void cleanup() {
        window.reset();
        printer.clear();
    }

    void startsEmptyWithoutActions() {
        QVERIFY(screen->emptyText()->isVisible());
        QCOMPARE(screen->emptyText()->text(), QStringLiteral("Karte scannen oder Gruppe suchen"));
        QVERIFY(!screen->topUpButton());
        QVERIFY(!screen->actionsMenuButton());
        QVERIFY(screen->lookupField()->input()->hasFocus());
        QCOMPARE(screen->lookupField()->hintText(),
                 QStringLiteral("Bezahlkarte scannen oder Gruppennamen suchen"));
    }

    void findsAGroupByName() {
        GroupLookupField* field = screen->lookupField();
        field->input()->setFocus();
        fqtest::typeText(field->input(), QStringLiteral("ab"));
        QVERIFY(!field->isSearchPending());
        field->input()->clear();
        fqtest::typeText(field->input(), QStringLiteral("Stamm"));
        QVERIFY(field->isSearchPending());
        QTRY_VERIFY(field->isResultListVisible());
        const int count = static_cast<int>(field->results().size());
        QVERIFY(count > 1);
        QCOMPARE(field->highlightedIndex(), 0);
        QTest::keyClick(field->input(), Qt::Key_Up);
        QCOMPARE(field->highlightedIndex(), count - 1);
        QTest::keyClick(field->input(), Qt::Key_Down);
        QCOMPARE(field->highlightedIndex(), 0);
        QTest::keyClick(field->input(), Qt::Key_Down);
        const QString picked = field->results().at(1).getStringValue(QStringLiteral("name"));
        QTest::keyClick(field->input(), Qt::Key_Return);
        QTRY_VERIFY(screen->overviewView());
        QVERIFY(field->input()->text().isEmpty());
        QVERIFY(!field->isResultListVisible());
        QVERIFY(field->input()->hasFocus());
        const GroupOverview& overview = screen->overviewView()->overview();
        QCOMPARE(overview.group.getStringValue(QStringLiteral("name")), picked);
    }

    // A row picked with the mouse while the next search still waits: the pick ends that search, so no
    // list of hits pops up under the group picked.
    void mousePickEndsTheWaitingSearch() {
        GroupLookupField* field = screen->lookupField();
        field->input()->setFocus();
        fqtest::typeText(field->input(), QStringLiteral("Stamm"));
        QTRY_VERIFY(field->isResultListVisible());
        const QString picked = field->results().at(0).getStringValue(QStringLiteral("name"));
        fqtest::typeText(field->input(), QStringLiteral(" "));
        QVERIFY(field->isSearchPending());
        QListView* list = field->resultList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(0, 0)).center());
        QVERIFY(!field->isSearchPending());
        QVERIFY(!field->isLoading());
        QTRY_VERIFY(screen->overviewView());
        QCOMPARE(screen->overviewView()->overview().group.getStringValue(QStringLiteral("name")), picked);
        QVERIFY(field->input()->text().isEmpty());
        QVERIFY(!field->isResultListVisible());
        QVERIFY(field->results().isEmpty());
    }

    void refusesLookups_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("restricted");
        QTest::addColumn<QString>("fieldError"); // empty: the group is picked
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("pickedName");
        QTest::newRow("unknown card") << "ZYN0000000" << false << "Karte nicht gefunden"
                                      << "Karte nicht gefunden"
                                      << "";
        QTest::newRow("unknown customer number") << "999999" << false << "Karte nicht gefunden"
                                                 << "Karte nicht gefunden"
                                                 << "";
        QTest::newRow("card of a shopping-group member, restricted")
            << "ZYN1972559" << true << "Gruppe bereits in Einkaufsgemeinschaft"
            << "Karte gehört zu einer Gruppe, die bereits in einer Einkaufsgemeinschaft ist"
            << "";
        QTest::newRow("customer number of a member, restricted") << "10002" << true << ""
                                                                 << ""
                                                                 << "DPSG Stamm St. Georg Bamberg";
        QTest::newRow("a blocked card still finds its group") << "ZYN1561413" << false << ""
                                                              << ""
                                                              << "DLRG-Jugend Kiel";
        QTest::newRow("card with blanks around") << "  ZYN8597777 " << false << ""
                                                 << ""
                                                 << "VCP Stamm Greifen Kassel";
    }
    void refusesLookups() {
        QFETCH(QString, typed);
        QFETCH(bool, restricted);
        QFETCH(QString, fieldError);
        QFETCH(QString, toast);
        QFETCH(QString, pickedName);
        QList<RecordModel> picked;
        GroupLookupField::Config config;
        config.allowShoppingGroupMembers = !restricted;
        config.onGroupSelected = [&picked](const RecordModel& group) {
            picked.append(group);
        };
        auto* field = new GroupLookupField(std::move(config));
        window->setContent(field);
        field->input()->setFocus();
        fqtest::typeText(field->input(), typed);
        QTest::keyClick(field->input(), Qt::Key_Return);
        if (fieldError.isEmpty()) {
            QTRY_COMPARE(picked.size(), 1);
            QCOMPARE(picked.first().getStringValue(QStringLiteral("name")), pickedName);
            QVERIFY(field->input()->text().isEmpty());
            return;
        }
        QTRY_COMPARE(field->errorText(), fieldError);
        QCOMPARE(lastToast(), toast);
        QCOMPARE(window->toasts()->kind(), ui::ToastKind::Error);
        QCOMPARE(field->input()->text(), typed);
        QVERIFY(picked.isEmpty());
    }

    void showsAShoppingGroupAsAWhole() {
        GroupOverviewView* view =
            showGroup(QStringLiteral("10037"), QStringLiteral("Einkaufsgemeinschaft DLRG-Jugend Kiel"));
        QCOMPARE(view->chips().size(), 2);
        QCOMPARE(window->findChildren<QWidget*>(QStringLiteral("responsibleStar")).size(), 1);
        const QStringList members{QStringLiteral("grp000000000009"), QStringLiteral("grp000000000010")};
        QCOMPARE(view->balanceLabel()->text(), euros(staff->balance(members)));
        // Active cards of both members; the blocked one is left out.
        QCOMPARE(view->blockButtons().size(), 4);
        QCOMPARE(view->emailsEditor()->route(),
                 QStringLiteral("/api/fennaquist/shopping-groups/sgr000000000002/emails"));
        QCOMPARE(view->emailsEditor()->emails(), QStringList{QStringLiteral("kasse@dlrg-kiel.example")});
        QCOMPARE(screen->shoppingGroupButton()->text(), QStringLiteral("Einkaufsgemeinschaft erweitern"));
        QVERIFY(view->reminderSlot());
    }

    void switchesTheActionsAtTheBreakpoint() {
        showGroup(QStringLiteral("10006"), QStringLiteral("VCP Stamm Greifen Kassel"));
        QCOMPARE(screen->shoppingGroupButton()->text(), QStringLiteral("Einkaufsgemeinschaft bilden"));
        window->resize(899, 800);
        QTRY_VERIFY(screen->actionsMenuButton());
        QVERIFY(!screen->topUpButton());
        const QList<QAction*> entries = screen->actionsMenuButton()->menu()->actions();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(1)->text(), QStringLiteral("Guthaben aufladen"));
        QCOMPARE(entries.at(2)->text(), QStringLiteral("Abrechnung"));
        QVERIFY(entries.at(2)->menu());
        QCOMPARE(entries.at(2)->menu()->actions().size(), 3);
        window->resize(900, 800);
        QTRY_VERIFY(screen->topUpButton());
    }

    void blocksACard() {
        GroupOverviewView* view =
            showGroup(QStringLiteral("10008"), QStringLiteral("BdP Stamm Wikinger Göttingen"));
        const int before = static_cast<int>(view->blockButtons().size());
        const QString code = view->overview().activeCards.first().getStringValue(QStringLiteral("code"));
        // "Abbrechen" sends nothing.
        QTest::mouseClick(view->blockButtons().first(), Qt::LeftButton);
        QTRY_VERIFY(dialog<ui::AlertDialog>());
        QCOMPARE(dialog<ui::AlertDialog>()->title(), QStringLiteral("Karte wirklich sperren?"));
        QTest::mouseClick(dialog<ui::AlertDialog>()->actionButtons().at(0), Qt::LeftButton);
        QTRY_VERIFY(!dialog<ui::AlertDialog>());
        QTest::mouseClick(view->blockButtons().first(), Qt::LeftButton);
        QTRY_VERIFY(dialog<ui::AlertDialog>());
        QTest::mouseClick(dialog<ui::AlertDialog>()->actionButtons().at(1), Qt::LeftButton);
        QTRY_COMPARE(lastToast(), QStringLiteral("Karte gesperrt"));
        QTRY_VERIFY(screen->overviewView() != view && screen->overviewView());
        QCOMPARE(screen->overviewView()->blockButtons().size(), before - 1);
        // The till refuses the blocked card.
        QVERIFY(bookCardSale(code).isEmpty());
    }

    void issuesACardAndRefusesADuplicate() {
        GroupOverviewView* view =
            showGroup(QStringLiteral("10012"), QStringLiteral("Pfadfinderstamm Sturmvogel Lüneburg"));
        for (const bool duplicate : {false, true}) {
            QTest::mouseClick(screen->overviewView()->addCardButton(), Qt::LeftButton);
            QTRY_VERIFY(dialog<AddCardDialog>());
            QTRY_VERIFY(dialog<AddCardDialog>()->input()->hasFocus());
            fqtest::typeText(dialog<AddCardDialog>()->input(), QStringLiteral("  ZYN5550001 "));
            QTest::keyClick(dialog<AddCardDialog>()->input(), Qt::Key_Return);
            QTRY_VERIFY(!dialog<AddCardDialog>());
            if (!duplicate) {
                QTRY_VERIFY(screen->overviewView() != view);
                const auto& cards = screen->overviewView()->overview().activeCards;
                QVERIFY(std::any_of(cards.begin(), cards.end(), [](const RecordModel& card) {
                    return card.getStringValue(QStringLiteral("code")) == QLatin1String("ZYN5550001");
                }));
            } else {
                QTRY_VERIFY(lastToast().contains(QStringLiteral("Diese Karte ist bereits vergeben.")));
            }
        }
    }

    void topsUpByTransfer() {
        showGroup(QStringLiteral("10015"), QStringLiteral("KjG St. Marien Münster"));
        const qint64 before = staff->balance({QStringLiteral("grp000000000005")});
        QTest::mouseClick(screen->topUpButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog<AddBalanceDialog>());
        AddBalanceDialog* topup = dialog<AddBalanceDialog>();
        QCOMPARE(topup->titleText(), QStringLiteral("Guthaben von KjG St. Marien Münster aufladen"));
        // The validation message sits under the field and the dialog stays.
        QTest::mouseClick(topup->confirmButton(), Qt::LeftButton);
        QCOMPARE(topup->fieldErrorText().value_or(QString()), QStringLiteral("Betrag notwendig"));
        QCOMPARE(topup->state(), AddBalanceDialog::TopupState::confirm);
        QTest::mouseClick(topup->transferSegment(), Qt::LeftButton);
        QVERIFY(topup->isTransfer());
        fqtest::typeText(topup->amountInput(), QStringLiteral("1000"));
        QVERIFY(!topup->fieldErrorText());
        QTest::mouseClick(topup->confirmButton(), Qt::LeftButton);
        QCOMPARE(topup->state(), AddBalanceDialog::TopupState::error);
        QCOMPARE(topup->errorText(), QStringLiteral("Eine EC Zahlung kann nicht größer als 999,99 € sein"));
        QVERIFY(!topup->retryButton()->isVisible());
        QTest::mouseClick(topup->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog<AddBalanceDialog>());

        QTest::mouseClick(screen->topUpButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog<AddBalanceDialog>());
        topup = dialog<AddBalanceDialog>();
        QTest::mouseClick(topup->transferSegment(), Qt::LeftButton);
        fqtest::typeText(topup->amountInput(), QStringLiteral("12,345"));
        QCOMPARE(topup->amountInput()->text(), QStringLiteral("12,34"));
        fqtest::typeText(topup->noteInput(), QStringLiteral("Überweisung vom 23.05"));
        QTest::mouseClick(topup->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog<AddBalanceDialog>());
        QTRY_COMPARE(screen->overviewView()->balanceLabel()->text(), euros(before + 1234));
        QCOMPARE(staff->balance({QStringLiteral("grp000000000005")}), before + 1234);
        const RecordModel newest = screen->overviewView()->overview().transactions.first();
        QCOMPARE(newest.getStringValue(QStringLiteral("type")), QStringLiteral("topup_transfer"));
        QCOMPARE(newest.getStringValue(QStringLiteral("note")), QStringLiteral("Überweisung vom 23.05"));
        QCOMPARE(screen->overviewView()->historyModel()->index(0).data().toString(),
                 QStringLiteral("Aufladung"));
    }

    // The pending checkout the desk's top-up started on the terminal.
    QString pendingCheckout(qint64 cents) {
        QList<RecordModel> pending;
        const auto started = [&] {
            pending = staff->list(QStringLiteral("sumup_transactions"), QStringLiteral("status = 'pending'"),
                                  QStringLiteral("-created"));
            return !pending.isEmpty();
        };
        if (!QTest::qWaitFor(started, 5000) || pending.first().getIntValue(QStringLiteral("amount")) != cents)
            return QString();
        return pending.first().id();
    }

    bool setTopupProductActive(bool active) {
        const QList<RecordModel> found =
            staff->list(QStringLiteral("products"), QStringLiteral("internal_product_no = '900011'"));
        if (found.size() != 1)
            return false;
        Json body = found.first().data();
        body["is_active"] = active;
        body["deposits"] = Json::array();
        return staff->send("PUT", QStringLiteral("api/fennaquist/products/") + found.first().id(), body)
            .has_value();
    }

    bool settle(const QString& checkoutId, const char* status) {
        return staff
            ->send("POST", QStringLiteral("api/fennaquist/sumup/settle"),
                   Json{{"transaction_id", checkoutId.toStdString()}, {"status", status}})
            .has_value();
    }

    void topsUpAtTheTerminal() {
        const QString reader = pairFreshReader();
        QVERIFY(!reader.isEmpty());
        window.reset();
        openScreen(reader);
        showGroup(QStringLiteral("10019"), QStringLiteral("Evangelische Jugend Tübingen"));
        const qint64 before = staff->balance({QStringLiteral("grp000000000006")});
        QTest::mouseClick(screen->topUpButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog<AddBalanceDialog>());
        fqtest::typeText(dialog<AddBalanceDialog>()->amountInput(), QStringLiteral("13,12"));
        QTest::mouseClick(dialog<AddBalanceDialog>()->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog<AddBalanceDialog>()->state(), AddBalanceDialog::TopupState::terminal);
        QCOMPARE(dialog<AddBalanceDialog>()->terminalText(),
                 euros(1312) + QStringLiteral(" am EC-Terminal zahlen"));
        const QString checkout = pendingCheckout(1312);
        QVERIFY(!checkout.isEmpty());
        QVERIFY(settle(checkout, "success"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog<AddBalanceDialog>(), 15000);
        QTRY_COMPARE(screen->overviewView()->balanceLabel()->text(), euros(before + 1312));
        const RecordModel newest = screen->overviewView()->overview().transactions.first();
        QCOMPARE(newest.getStringValue(QStringLiteral("type")), QStringLiteral("topup_ec"));
        // The terminal purchase is the top-up product, sold with its price-coded barcode.
        const QString purchaseId = newest.getStringValue(QStringLiteral("purchase"));
        const auto purchases =
            staff->list(QStringLiteral("purchases"), QStringLiteral("id = '%1'").arg(purchaseId));
        QCOMPARE(purchases.size(), 1);
        QCOMPARE(purchases.first().getIntValue(QStringLiteral("cart.0.ean")), 2499990013127LL);
        QCOMPARE(staff->balance({QStringLiteral("grp000000000006")}), before + 1312);
    }

    // While the customer pays, a click beside the dialog does not end the wait; "Abbrechen" (and
    // Escape, which is "Abbrechen" there) asks the terminal to stop and brings the form back with what
    // was typed and why nothing was paid.
    void theTerminalWaitEndsOnlyAtTheTerminal() {
        window.reset();
        openScreen(pairFreshReader());
        showGroup(QStringLiteral("10025"), QStringLiteral("CVJM Siegen Jungschar"));
        const qint64 before = staff->balance({QStringLiteral("grp000000000007")});
        QTest::mouseClick(screen->topUpButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog<AddBalanceDialog>());
        fqtest::typeText(dialog<AddBalanceDialog>()->amountInput(), QStringLiteral("5"));
        QTest::mouseClick(dialog<AddBalanceDialog>()->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog<AddBalanceDialog>()->state(), AddBalanceDialog::TopupState::terminal);
        QTest::mouseClick(window->window(), Qt::LeftButton, {}, QPoint(2, 2));
        QCoreApplication::processEvents();
        QVERIFY(dialog<AddBalanceDialog>());
        QCOMPARE(dialog<AddBalanceDialog>()->state(), AddBalanceDialog::TopupState::terminal);
        QVERIFY(!pendingCheckout(500).isEmpty());

        QTest::keyClick(dialog<AddBalanceDialog>(), Qt::Key_Escape);
        QTRY_COMPARE(dialog<AddBalanceDialog>()->state(), AddBalanceDialog::TopupState::confirm);
        QCOMPARE(dialog<AddBalanceDialog>()->amountInput()->text(), QStringLiteral("5"));
        QVERIFY(
            dialog<AddBalanceDialog>()->formMessage().startsWith(QStringLiteral("Keine Zahlung erfolgt: ")));
        QCOMPARE(staff->balance({QStringLiteral("grp000000000007")}), before);
        // Escape on the form is "Abbrechen".
        QTest::keyClick(dialog<AddBalanceDialog>()->amountInput(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog<AddBalanceDialog>());
    }

    // The credit of a paid top-up is the server's: a desk that is gone before the customer pays finds
    // the group credited all the same, once.
    void aPaidTopupIsCreditedWithoutTheDesk() {
        window.reset();
        openScreen(pairFreshReader());
        showGroup(QStringLiteral("10025"), QStringLiteral("CVJM Siegen Jungschar"));
        const qint64 before = staff->balance({QStringLiteral("grp000000000007")});
        QTest::mouseClick(screen->topUpButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog<AddBalanceDialog>());
        fqtest::typeText(dialog<AddBalanceDialog>()->amountInput(), QStringLiteral("7"));
        fqtest::typeText(dialog<AddBalanceDialog>()->noteInput(), QStringLiteral("bar"));
        QTest::mouseClick(dialog<AddBalanceDialog>()->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog<AddBalanceDialog>()->state(), AddBalanceDialog::TopupState::terminal);
        const QString checkout = pendingCheckout(700);
        QVERIFY(!checkout.isEmpty());
        window.reset();
        QVERIFY(settle(checkout, "success"));
        QTRY_COMPARE(staff->balance({QStringLiteral("grp000000000007")}), before + 700);
        const QList<RecordModel> credits =
            staff->list(QStringLiteral("account_transactions"),
                        QStringLiteral("group = 'grp000000000007' && note = 'bar'"));
        QCOMPARE(credits.size(), 1);
        QCOMPARE(credits.first().getStringValue(QStringLiteral("type")), QStringLiteral("topup_ec"));
    }

    // What the server would refuse is refused before anyone is charged, under its field.
    void aTopupNoteIsCheckedBeforeTheTerminal() {
        window.reset();
        openScreen(pairFreshReader());
        showGroup(QStringLiteral("10025"), QStringLiteral("CVJM Siegen Jungschar"));
        QTest::mouseClick(screen->topUpButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog<AddBalanceDialog>());
        AddBalanceDialog* topup = dialog<AddBalanceDialog>();
        fqtest::typeText(topup->amountInput(), QStringLiteral("5"));
        topup->noteInput()->setText(QStringLiteral("Zeile\tzwei"));
        QTest::mouseClick(topup->confirmButton(), Qt::LeftButton);
        QCOMPARE(topup->state(), AddBalanceDialog::TopupState::confirm);
        QCOMPARE(topup->noteErrorText().value_or(QString()),
                 QStringLiteral("Die Bemerkung darf keine Zeilenumbrüche oder Steuerzeichen enthalten."));
        QTest::mouseClick(topup->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog<AddBalanceDialog>());
    }

    // A paid top-up whose credit failed is shown with the group until a clerk credits it: once.
    void anOpenTopupIsCreditedFromTheOverview() {
        window.reset();
        openScreen();
        const QString group = QStringLiteral("grp000000000008");
        const QString reader = pairFreshReader();
        const auto started =
            staff->send("POST", QStringLiteral("api/fennaquist/sumup/initiate"),
                        Json{{"total_cents", 1500},
                             {"reader_id", reader.toStdString()},
                             {"topup", Json{{"group", group.toStdString()}, {"note", "Abend"}}}});
        QVERIFY(started);
        const QString checkout = QString::fromStdString(started->value("transaction_id", std::string()));
        QVERIFY(setTopupProductActive(false));
        QVERIFY(settle(checkout, "success"));
        // The server tried to credit it and kept why it could not.
        QTRY_VERIFY([&] {
            const auto open =
                staff->send("GET", QStringLiteral("api/fennaquist/terminal-topups/open"), Json());
            return open && !open->value("items", Json::array()).empty() &&
                   !open->at("items").at(0).value("error", std::string()).empty();
        }());
        QVERIFY(setTopupProductActive(true));
        const qint64 before = staff->balance({group});
        const QString number = staff->list(QStringLiteral("groups"), QStringLiteral("id = '%1'").arg(group))
                                   .first()
                                   .getStringValue(QStringLiteral("customer_number"));
        const QString name = staff->list(QStringLiteral("groups"), QStringLiteral("id = '%1'").arg(group))
                                 .first()
                                 .getStringValue(QStringLiteral("name"));
        GroupOverviewView* view = showGroup(number, name);
        QCOMPARE(view->overview().openTopups.size(), 1);
        QCOMPARE(view->overview().openTopups.first().amountCents, 1500);
        QCOMPARE(view->creditTopupButtons().size(), 1);
        QTest::mouseClick(static_cast<QPushButton*>(view->creditTopupButtons().first()), Qt::LeftButton);
        QTRY_COMPARE(lastToast(), QStringLiteral("Aufladung gutgeschrieben"));
        QTRY_VERIFY(screen->overviewView() != view && screen->overviewView()->creditTopupButtons().isEmpty());
        QCOMPARE(screen->overviewView()->balanceLabel()->text(), euros(before + 1500));
        QCOMPARE(staff->balance({group}), before + 1500);
    }

    // Without a mail server the backend only queues the invoice: the desk says so, not "versendet".
    void resendWithoutMailServerSaysQueued() {
        const QString purchase = bookCardSale(QStringLiteral("ZYN5092850"));
        QVERIFY(!purchase.isEmpty());
        showGroup(QStringLiteral("10041"), QStringLiteral("Kolpingjugend Paderborn"));
        QMenu* menu = screen->overviewView()->invoiceMenu(0);
        menu->actions().at(1)->trigger(); // "Erneut senden"
        menu->close();
        QTRY_COMPARE(lastToast(),
                     QStringLiteral("Rechnung zum Versand vorgemerkt: kein Mailserver eingerichtet"));
        QCOMPARE(window->toasts()->kind(), ui::ToastKind::Plain);
    }

    void printsResendsAndDownloadsInvoices() {
        const QString purchase = bookCardSale(QStringLiteral("ZYN5092850"));
        QVERIFY(!purchase.isEmpty());
        QFile settings(QDir(backend.dataDir()).filePath(QStringLiteral("shop.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("{\"smtp\": {\"host\": \"127.0.0.1\", \"port\": " + QByteArray::number(smtp.port()) +
                       ", \"security\": \"none\", \"from\": \"laden@lager.example\"}}");
        settings.close();
        GroupOverviewView* view =
            showGroup(QStringLiteral("10041"), QStringLiteral("Kolpingjugend Paderborn"));
        QVERIFY(view->historyModel()->index(0).data(GroupHistoryModel::HasInvoiceRole).toBool());
        // The start balance has no invoice and no menu.
        const int last = view->historyModel()->rowCount() - 1;
        QVERIFY(!view->historyModel()->index(last).data(GroupHistoryModel::HasInvoiceRole).toBool());

        const auto choose = [&](int entry) {
            QMenu* menu = screen->overviewView()->invoiceMenu(0);
            QCOMPARE(menu->actions().size(), 3);
            QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Herunterladen"));
            QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Erneut senden"));
            QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("Drucken"));
            menu->actions().at(entry)->trigger();
            menu->close();
        };
        choose(2);
        QTRY_COMPARE(printer.jobCount(), qsizetype(1));
        QCOMPARE(printer.jobs().first().jobName, QStringLiteral("Rechnung_") + purchase);
        QVERIFY(printer.jobs().first().pdf.startsWith("%PDF"));

        choose(0);
        QTRY_COMPARE(opener.opened().size(), 1);
        const QUrl url = opener.opened().first();
        QVERIFY(url.toString().startsWith(backend.url() + QStringLiteral("/api/files/")));
        QVERIFY(url.path().contains(purchase));
        QVERIFY(url.query().startsWith(QStringLiteral("token=")));

        const qsizetype mailsBefore = smtp.messages().size();
        choose(1);
        QTRY_COMPARE(lastToast(), QStringLiteral("Rechnung versendet"));
        QTRY_VERIFY_WITH_TIMEOUT(smtp.messages().size() > mailsBefore, 20000);
        const fqtest::SmtpSink::Message mail = smtp.messages().last();
        QCOMPARE(mail.envelopeRecipients, QStringList{QStringLiteral("kolpingjugend@kolping-pb.example")});
        QVERIFY(mail.part("application/pdf").startsWith("%PDF"));

        // Without an invoice: printing does nothing at all, downloading says so.
        const RecordModel noInvoice(
            Json{{"id", purchase.toStdString()}, {"invoice", ""}, {"collectionName", "purchases"}});
        screen->printInvoice(noInvoice);
        screen->downloadInvoice(noInvoice);
        QCOMPARE(lastToast(), QStringLiteral("Keine Rechnung verfügbar"));
        QCOMPARE(printer.jobCount(), qsizetype(1));
        QCOMPARE(opener.opened().size(), 1);
    }

    // "Abrechnung" beside the other actions: printed, downloaded and queued for mail; a group without
    // invoice addresses gets the server's reason.
    void printsDownloadsAndSendsTheStatement() {
        showGroup(QStringLiteral("10041"), QStringLiteral("Kolpingjugend Paderborn"));
        const QString groupId = screen->overview()->group.id();
        QVERIFY(screen->statementButton());
        QCOMPARE(screen->statementButton()->text(), QStringLiteral("Abrechnung"));
        QMenu* menu = screen->statementButton()->menu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Herunterladen"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Drucken"));
        QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("Senden"));

        menu->actions().at(1)->trigger();
        QTRY_COMPARE(printer.jobCount(), qsizetype(1));
        QCOMPARE(printer.jobs().first().jobName, QStringLiteral("Abrechnung_") + groupId);
        QVERIFY(printer.jobs().first().pdf.startsWith("%PDF"));
        QTRY_VERIFY(screen->statementButton()->isEnabled());

        const qsizetype openedBefore = opener.opened().size();
        menu->actions().at(0)->trigger();
        QTRY_COMPARE(opener.opened().size(), openedBefore + 1);
        const QUrl url = opener.opened().last();
        QVERIFY(url.isLocalFile());
        const QString opened = url.toLocalFile();
        QFile pdf(opened);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.readAll().startsWith("%PDF"));
        pdf.close();
        // In a folder of the screen's own, not loose in the temporary folder.
        const QString folder = QFileInfo(opened).absolutePath();
        QVERIFY(folder != QFileInfo(QDir::tempPath()).absoluteFilePath());
        QTRY_VERIFY(screen->statementButton()->isEnabled());
        // Downloaded again: the same file, written anew.
        menu->actions().at(0)->trigger();
        QTRY_COMPARE(opener.opened().size(), openedBefore + 2);
        QCOMPARE(opener.opened().last().toLocalFile(), opened);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(opened).fileName()});
        QTRY_VERIFY(screen->statementButton()->isEnabled());

        menu->actions().at(2)->trigger();
        QTRY_COMPARE(lastToast(), QStringLiteral("Abrechnung wird gesendet."));
        QCOMPARE(window->toasts()->kind(), ui::ToastKind::Plain);
        // The server has it queued: asked again without a booking since, it answers the same entry.
        const auto repeat = staff->send(
            "POST", QStringLiteral("api/fennaquist/statements/%1/send").arg(groupId), Json::object());
        QVERIFY(repeat.has_value());
        QCOMPARE(repeat->value("repeated", false), true);

        // The viewer had it while the screen was open; closing the screen takes the file along.
        QVERIFY(QFileInfo::exists(opened));
        window.reset();
        QVERIFY(!QFileInfo::exists(opened));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void aStatementWithoutAddressesIsRefused() {
        QVERIFY(staff->send("PUT", QStringLiteral("api/fennaquist/groups/grp000000000005/emails"),
                            Json{{"emails", Json::array()}}));
        showGroup(QStringLiteral("10015"), QStringLiteral("KjG St. Marien Münster"));
        QVERIFY(screen->overview()->emails().isEmpty());
        QMenu* menu = screen->statementButton()->menu();
        menu->actions().at(2)->trigger();
        QTRY_COMPARE(
            lastToast(),
            QStringLiteral("Für diese Gruppe sind keine E-Mail-Adressen für Rechnungen hinterlegt."));
        QCOMPARE(window->toasts()->kind(), ui::ToastKind::Error);
    }

    void editsInvoiceAddresses() {
        GroupOverviewView* view =
            showGroup(QStringLiteral("10047"), QStringLiteral("Malteser Jugend Würzburg"));
        const QStringList start = view->emailsEditor()->emails();
        QTest::mouseClick(view->emailsEditor()->addButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog<EmailInputDialog>());
        EmailInputDialog* input = dialog<EmailInputDialog>();
        QCOMPARE(input->title(), QStringLiteral("E-Mail hinzufügen"));
        QVERIFY(!input->okButton()->isEnabled());
        fqtest::typeText(input->input(), QStringLiteral("kein-at"));
        QTRY_COMPARE(input->error().value_or(QString()), QStringLiteral("Ungültige E-Mail Adresse"));
        QTest::keyClick(input->input(), Qt::Key_Return);
        QCOMPARE(input->error().value_or(QString()), QStringLiteral("Ungültige E-Mail-Adresse"));
        input->input()->clear();
        fqtest::typeText(input->input(), QStringLiteral(" neu@malteser.example "));
        QVERIFY(input->okButton()->isEnabled());
        QTest::mouseClick(input->okButton(), Qt::LeftButton);
        QTRY_COMPARE(lastToast(), QStringLiteral("E-Mails gespeichert"));
        QTRY_VERIFY(screen->overviewView() != view);
        QCOMPARE(screen->overviewView()->emailsEditor()->emails(),
                 start + QStringList{QStringLiteral("neu@malteser.example")});

        // Cancelling the edit dialog sends nothing; an unchanged address cannot be confirmed with "OK".
        view = screen->overviewView();
        window->toasts()->hideToast();
        QTest::mouseClick(view->emailsEditor()->editButton(0), Qt::LeftButton);
        QTRY_VERIFY(dialog<EmailInputDialog>());
        QCOMPARE(dialog<EmailInputDialog>()->title(), QStringLiteral("E-Mail bearbeiten"));
        QVERIFY(!dialog<EmailInputDialog>()->okButton()->isEnabled());
        QTest::mouseClick(dialog<EmailInputDialog>()->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog<EmailInputDialog>());
        QVERIFY(!window->toasts()->isShowing());

        // Deleting the last address saves an empty list.
        const int count = static_cast<int>(view->emailsEditor()->emails().size());
        for (int i = count - 1; i >= 0; --i) {
            GroupEmailsEditor* editor = screen->overviewView()->emailsEditor();
            QTest::mouseClick(editor->deleteButton(i), Qt::LeftButton);
            QTRY_VERIFY(screen->overviewView()->emailsEditor() != editor);
        }
        const auto group = staff->list(QStringLiteral("groups"), QStringLiteral("id = 'grp000000000012'"));
        QCOMPARE(group.first().data()["emails"], Json::array());
    }

    void keepsAnAddressChangeThatFailedToSave() {
        auto* editor =
            new GroupEmailsEditor(QStringLiteral("/api/fennaquist/groups/nosuchgroup0000/emails"),
                                  {QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}, [] {});
        window->setContent(editor);
        QTest::mouseClick(editor->deleteButton(0), Qt::LeftButton);
        QTRY_VERIFY(lastToast().startsWith(QStringLiteral("Änderung fehlgeschlagen: ")));
        QCOMPARE(window->toasts()->kind(), ui::ToastKind::Plain);
        QCOMPARE(editor->emails(), QStringList{QStringLiteral("b@example.org")});
        QTRY_VERIFY(!editor->isSaving());
    }
};

QTEST_MAIN(TestServiceDesk)
#include "tst_service_desk.moc"
