// The extension wizard as a full page in a test window, driven with keys and clicks against a real
// backend with the demo data: refusals, the order of new groups, the address rules and their reset when
// going back, the summary, a refused save, and a save that closes the page once with true.

#include "products/api_test_util.h"
#include "shopping_groups/route_client.h"
#include "shopping_groups/test_group_field.h"
#include "shopping_groups/wizard_test_util.h"
#include "support/test_window.h"
#include "support/type_text.h"

#include "service/expand_shopping_group_view.h"
#include "service/shopping_group_parts.h"
#include "ui/alert_dialog.h"
#include "ui/app_bar.h"
#include "ui/chip.h"
#include "ui/modal_host.h"
#include "ui/navigator.h"
#include "ui/stepper.h"

#include <QCheckBox>

using fqtest::PageOutcome;
using pocketbase::Json;
using pocketbase::RecordModel;
using shopping_group_parts::EmailChoiceRow;

namespace {

QStringList emailsOf(const QList<EmailChoiceRow*>& rows) {
    QStringList out;
    for (const EmailChoiceRow* row : rows)
        out.append(row->email() +
                   (row->checkBox()->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]")));
    return out;
}

} // namespace

class TestExpandShoppingGroupView final : public QObject {
    Q_OBJECT

private:
    fqtest::DeskBackend m_backend;
    std::unique_ptr<fqtest::TestWindow> m_window;
    QPointer<ExpandShoppingGroupView> m_view;
    std::shared_ptr<PageOutcome> m_outcome;

    RecordModel shoppingGroup(const QString& id) {
        return fqtest::waitFor(m_backend.service->pb()
                                   .collection(QStringLiteral("shopping_groups"))
                                   .getOne(id, QStringLiteral("responsible_group")));
    }

    QList<RecordModel> members(const QString& shoppingGroupId) {
        return m_backend.service->list(QStringLiteral("groups"),
                                       QStringLiteral("shopping_group = '%1'").arg(shoppingGroupId));
    }

    bool open(const RecordModel& sg, const QList<RecordModel>& memberGroups) {
        m_window = std::make_unique<fqtest::TestWindow>(new QWidget);
        if (!m_window->showAndActivate())
            return false;
        m_view = new ExpandShoppingGroupView(sg, memberGroups, fqtest::testGroupField());
        m_outcome = std::make_shared<PageOutcome>();
        fqtest::awaitPage(m_window->content(), m_view, m_outcome);
        return m_window->navigator()->topPage() == m_view;
    }

    // Types a customer number into the step's lookup field; gives the error toast, if any.
    QString pick(const QString& number) {
        auto* field = dynamic_cast<fqtest::TestGroupField*>(m_view->lookupField());
        if (!field || field->allowsShoppingGroupMembers())
            return QStringLiteral("kein eingeschränktes Suchfeld");
        const qsizetype before = m_view->newGroups().size();
        m_window->toasts()->hideToast();
        field->setFocus();
        fqtest::typeText(field, number);
        QTest::keyClick(field, Qt::Key_Return);
        if (!QTest::qWaitFor([this, before] {
                return m_view->newGroups().size() != before || m_window->toasts()->isShowing();
            }))
            return QStringLiteral("keine Antwort");
        return m_window->toasts()->isShowing() ? m_window->toasts()->text() : QString();
    }

    QList<ui::Chip*> chips() { return m_view->findChildren<ui::Chip*>(); }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(m_backend.start(&error), qPrintable(error));
    }

    void cleanup() { m_window.reset(); }

    // A stray Escape (one more than the field needed to clear itself) does not throw the picked groups
    // away without asking; before anything is picked it leaves at once.
    void escapeAsksBeforeThrowingGroupsAway() {
        const QString sgId = QStringLiteral("sgr000000000002");
        QVERIFY(open(shoppingGroup(sgId), members(sgId)));
        QTest::keyClick(m_view->lookupField(), Qt::Key_Escape);
        QTRY_COMPARE(m_outcome->completions, 1);
        QVERIFY(!m_outcome->value);

        QVERIFY(open(shoppingGroup(sgId), members(sgId)));
        QCOMPARE(pick(QStringLiteral("10142")), QString()); // Jugendorchester Musikverein Harmonie Fulda
        QTest::keyClick(m_view->lookupField(), Qt::Key_Escape);
        auto* ask = qobject_cast<ui::AlertDialog*>(m_window->modalHost()->topDialog());
        QVERIFY(ask);
        QCOMPARE(ask->title(), QStringLiteral("Eingaben verwerfen?"));
        // Escape again is "Weiter bearbeiten": the page and its groups stay, the keyboard is back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->modalHost()->topDialog());
        QCoreApplication::processEvents(); // the question's answer reaches the page
        QCOMPARE(m_outcome->completions, 0);
        QCOMPARE(m_view->newGroups().size(), 1);
        QCOMPARE(QApplication::focusWidget(), m_view->lookupField());
        // "Verwerfen" leaves without a result.
        QTest::keyClick(m_view->lookupField(), Qt::Key_Escape);
        QTRY_VERIFY(m_window->modalHost()->topDialog());
        ask = qobject_cast<ui::AlertDialog*>(m_window->modalHost()->topDialog());
        QTest::keyClick(ask->actionButtons().at(1), Qt::Key_Return);
        QTRY_COMPARE(m_outcome->completions, 1);
        QVERIFY(!m_outcome->value);
    }

    // A chip's delete button pressed by keyboard hands the keyboard on instead of losing it.
    void deletingAChipKeepsTheKeyboard() {
        const QString sgId = QStringLiteral("sgr000000000002");
        QVERIFY(open(shoppingGroup(sgId), members(sgId)));
        QCOMPARE(pick(QStringLiteral("10142")), QString());
        QCOMPARE(pick(QStringLiteral("10149")), QString()); // Pfadfinderstamm Graf Zeppelin Konstanz
        QList<ui::IconButton*> deletes;
        for (ui::Chip* chip : chips()) {
            if (chip->deleteButton())
                deletes.append(chip->deleteButton());
        }
        QCOMPARE(deletes.size(), 2);
        deletes.first()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(deletes.first(), Qt::Key_Return);
        QTRY_COMPARE(m_view->newGroups().size(), 1);
        QWidget* now = QApplication::focusWidget();
        QVERIFY(now && now->isVisible());
        QCOMPARE(now->toolTip(), QStringLiteral("Gruppe doch nicht hinzufügen"));
        QTest::keyClick(now, Qt::Key_Return);
        QTRY_VERIFY(m_view->newGroups().isEmpty());
        QCOMPARE(QApplication::focusWidget(), m_view->lookupField());
    }

    void extendingAShoppingGroup() {
        const QString sgId = QStringLiteral("sgr000000000002"); // DLRG-Jugend Kiel (responsible), Ahrensburg
        QVERIFY(open(shoppingGroup(sgId), members(sgId)));
        ui::WizardFrame* frame = m_view->frame();
        QCOMPARE(frame->appBar()->title(), QStringLiteral("Einkaufsgemeinschaft erweitern"));
        QCOMPARE(frame->stepper()->stepCount(), 3);
        QCOMPARE(frame->stepper()->stepTitle(0), QStringLiteral("Gruppen hinzufügen"));

        // The current members, the responsible one starred.
        QList<ui::Chip*> memberChips = chips();
        QCOMPARE(memberChips.size(), 2);
        for (const ui::Chip* chip : memberChips)
            QCOMPARE(chip->isStarred(), chip->text() == QStringLiteral("DLRG-Jugend Kiel"));

        QCOMPARE(fqtest::errorToastAfter(m_window->toasts(), [frame] { fqtest::pressPrimary(frame); }),
                 QStringLiteral("Keine Gruppe hinzugefügt"));
        QCOMPARE(pick(QStringLiteral("10065")), QString()); // JDAV Sektion Augsburg
        QCOMPARE(pick(QStringLiteral("10069")), QString()); // THW-Jugend Bremen-Nord
        QCOMPARE(pick(QStringLiteral("10065")), QStringLiteral("Gruppe bereits hinzugefügt"));
        QCOMPARE(m_view->newGroups().size(), 2);
        QCOMPARE(m_view->newGroups().first().getStringValue(QStringLiteral("name")),
                 QStringLiteral("THW-Jugend Bremen-Nord"));

        // Deleting a new group's chip takes it out; picking it again puts it in front.
        ui::Chip* augsburg = nullptr;
        for (ui::Chip* chip : chips()) {
            if (chip->text() == QStringLiteral("JDAV Sektion Augsburg"))
                augsburg = chip;
        }
        QVERIFY(augsburg && augsburg->deleteButton());
        QCOMPARE(augsburg->deleteButton()->toolTip(), QStringLiteral("Gruppe doch nicht hinzufügen"));
        QTest::mouseClick(augsburg->deleteButton(), Qt::LeftButton);
        QCOMPARE(m_view->newGroups().size(), 1);
        QCOMPARE(pick(QStringLiteral("10065")), QString());
        QStringList order;
        for (const RecordModel& g : m_view->newGroups())
            order.append(g.id());
        QCOMPARE(order, (QStringList{"grp000000000016", "grp000000000017"}));

        // Addresses: the current ones ticked, the new groups' ones not.
        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->currentStep(), 1);
        const QStringList texts = fqtest::visibleTexts(m_view);
        for (const char* heading :
             {"E-Mail Adressen für Rechnungen:", "Bisherige E-Mail Adressen:", "Neue E-Mail Addressen:"})
            QVERIFY2(texts.contains(QString::fromUtf8(heading)), heading);
        QCOMPARE(emailsOf(m_view->oldEmailChoices()->rows()), QStringList{"kasse@dlrg-kiel.example [x]"});
        QCOMPARE(
            emailsOf(m_view->newEmailChoices()->rows()),
            (QStringList{"jugend@alpenverein-augsburg.example [ ]", "jugend@thw-bremen-nord.example [ ]"}));

        // Ticks made here are dropped when going back to the groups.
        fqtest::clickIndicator(m_view->oldEmailChoices()->rows()[0]->checkBox());
        fqtest::clickIndicator(m_view->newEmailChoices()->rows()[1]->checkBox());
        QTest::mouseClick(frame->backButton(), Qt::LeftButton);
        QCOMPARE(m_view->currentStep(), 0);
        QCOMPARE(m_view->emailsToSave().addresses(), QStringList{"kasse@dlrg-kiel.example"});
        fqtest::pressPrimary(frame);
        QCOMPARE(emailsOf(m_view->oldEmailChoices()->rows()), QStringList{"kasse@dlrg-kiel.example [x]"});
        QCOMPARE(
            emailsOf(m_view->newEmailChoices()->rows()),
            (QStringList{"jugend@alpenverein-augsburg.example [ ]", "jugend@thw-bremen-nord.example [ ]"}));

        // One current address off, one new one on; the summary keeps the ticks when going back to them.
        QCheckBox* current = m_view->oldEmailChoices()->rows()[0]->checkBox();
        current->setFocus();
        QTest::keyClick(current, Qt::Key_Space);
        fqtest::clickIndicator(m_view->newEmailChoices()->rows()[1]->checkBox());
        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->currentStep(), 2);
        QTest::mouseClick(frame->backButton(), Qt::LeftButton);
        QCOMPARE(m_view->emailsToSave().addresses(), QStringList{"jugend@thw-bremen-nord.example"});
        fqtest::pressPrimary(frame);
        QCOMPARE(frame->primaryButton()->text(), QStringLiteral("Speichern"));
        auto* summary = m_view->findChild<QWidget*>(QStringLiteral("shoppingGroupSummary"));
        QVERIFY(summary);
        QCOMPARE(fqtest::visibleTexts(summary),
                 (QStringList{"Einkaufsgemeinschaft DLRG-Jugend Kiel",
                              "Beteiligte Gruppen (4):", "Jugendfeuerwehr Ahrensburg", "DLRG-Jugend Kiel",
                              "JDAV Sektion Augsburg", "THW-Jugend Bremen-Nord",
                              "Rechnungs-E-Mails (1):", "• jugend@thw-bremen-nord.example"}));
        QCOMPARE(summary->findChildren<QWidget*>(QStringLiteral("responsibleStar")).size(), 1);

        fqtest::pressPrimary(frame);
        QTRY_COMPARE(m_outcome->completions, 1);
        QCOMPARE(m_outcome->value, std::optional<bool>(true));
        QCOMPARE(shoppingGroup(sgId).data()["emails"], Json::array({"jugend@thw-bremen-nord.example"}));
        QCOMPARE(members(sgId).size(), 4);
    }

    // A shopping group without addresses and new groups without any say so; a refused save stays on the
    // summary with its buttons and reports the backend's reason.
    void withoutAddressesAndARefusedSave() {
        Json data = shoppingGroup(QStringLiteral("sgr000000000001")).data();
        data["id"] = "sgr999999999999"; // gone by the time it is saved
        data["emails"] = Json::array();
        QVERIFY(open(RecordModel(data), members(QStringLiteral("sgr000000000001"))));
        ui::WizardFrame* frame = m_view->frame();
        QCOMPARE(pick(QStringLiteral("10170")), QString()); // BUNDjugend Saarbrücken: no addresses
        fqtest::pressPrimary(frame);
        const QStringList texts = fqtest::visibleTexts(m_view);
        QVERIFY(texts.contains(QStringLiteral("Keine E-Mail Adressen")));
        QVERIFY(texts.contains(QStringLiteral("Keine neuen E-Mail Adressen zum Hinzufügen")));
        fqtest::pressPrimary(frame);
        QVERIFY(fqtest::visibleTexts(m_view).contains(QStringLiteral("Rechnungs-E-Mails (0):")));

        m_window->toasts()->hideToast();
        fqtest::pressPrimary(frame);
        QVERIFY(m_view->isSubmitting());
        QVERIFY(!frame->leaveButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(m_window->toasts()->isShowing(), 10000);
        QVERIFY(m_window->toasts()->text().contains(
            QStringLiteral("Die Einkaufsgemeinschaft wurde nicht gefunden.")));
        QCOMPARE(m_view->currentStep(), 2);
        QVERIFY(!m_view->isSubmitting());
        QVERIFY(frame->primaryButton()->isEnabled() && frame->primaryButton()->isVisible());
        QCOMPARE(m_outcome->completions, 0);
        QCOMPARE(m_backend.service->record(QStringLiteral("groups"), QStringLiteral("grp000000000039"))
                     .getStringValue(QStringLiteral("shopping_group")),
                 QString());

        // The back button leaves without a result.
        QTest::mouseClick(frame->leaveButton(), Qt::LeftButton);
        QTRY_COMPARE(m_outcome->completions, 1);
        QVERIFY(!m_outcome->value);
    }
};

QTEST_MAIN(TestExpandShoppingGroupView)
#include "tst_expand_shopping_group_view.moc"
