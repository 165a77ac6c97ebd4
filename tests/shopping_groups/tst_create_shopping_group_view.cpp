// The creation wizard as a full page in a test window, driven with keys and clicks against a real
// backend with the demo data: every refusal, going back, the address rules, the summary, a failed save
// that keeps the last step, and a save that closes the page once with true.

#include "products/api_test_util.h"
#include "shopping_groups/route_client.h"
#include "shopping_groups/test_group_field.h"
#include "shopping_groups/wizard_test_util.h"
#include "support/test_window.h"
#include "support/type_text.h"

#include "service/create_shopping_group_view.h"
#include "service/group_lookup_field.h"
#include "service/shopping_group_parts.h"
#include "ui/alert_dialog.h"
#include "ui/app_bar.h"
#include "ui/modal_host.h"
#include "ui/navigator.h"
#include "ui/spinner.h"
#include "ui/stepper.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

using fqtest::PageOutcome;
using pocketbase::Json;
using pocketbase::RecordModel;

class TestCreateShoppingGroupView final : public QObject {
    Q_OBJECT

private:
    fqtest::DeskBackend m_backend;
    std::unique_ptr<fqtest::TestWindow> m_window;
    QPointer<CreateShoppingGroupView> m_view;
    std::shared_ptr<PageOutcome> m_outcome;

    RecordModel group(const QString& id) { return m_backend.service->record(QStringLiteral("groups"), id); }

    bool open(const RecordModel& start, QSize size = QSize(1280, 800)) {
        m_window = std::make_unique<fqtest::TestWindow>(new QWidget, size);
        if (!m_window->showAndActivate())
            return false;
        m_view = new CreateShoppingGroupView(start, fqtest::testGroupField());
        m_outcome = std::make_shared<PageOutcome>();
        fqtest::awaitPage(m_window->content(), m_view, m_outcome);
        return m_window->navigator()->topPage() == m_view;
    }

    QString toastAfterNext() {
        return fqtest::errorToastAfter(m_window->toasts(), [this] { fqtest::pressPrimary(m_view->frame()); });
    }

    // Opens the add dialog, types a customer number and Enter; gives the error toast, if any.
    QString addByCustomerNumber(const QString& number) {
        QTest::mouseClick(m_view->addGroupButton(), Qt::LeftButton);
        auto* dialog = qobject_cast<ui::AlertDialog*>(m_window->modalHost()->topDialog());
        if (!dialog || dialog->title() != QStringLiteral("Gruppe hinzufügen"))
            return QStringLiteral("kein Dialog");
        auto* field = dialog->findChild<fqtest::TestGroupField*>();
        if (!field || !field->allowsShoppingGroupMembers())
            return QStringLiteral("kein Suchfeld");
        const int before = static_cast<int>(m_view->groups().size());
        m_window->toasts()->hideToast();
        field->setFocus();
        fqtest::typeText(field, number);
        QTest::keyClick(field, Qt::Key_Return);
        if (!QTest::qWaitFor([this, before] {
                return !m_window->modalHost()->topDialog() &&
                       (m_view->groups().size() != before || m_window->toasts()->isShowing());
            }))
            return QStringLiteral("keine Antwort");
        return m_window->toasts()->isShowing() ? m_window->toasts()->text() : QString();
    }

    QRadioButton* radio(const QString& name) {
        for (QAbstractButton* button : m_view->responsibleChoice()->buttons()) {
            if (button->text() == name)
                return qobject_cast<QRadioButton*>(button);
        }
        return nullptr;
    }

    QList<shopping_group_parts::EmailChoiceRow*> emailRows() {
        return m_view->emailChoices() ? m_view->emailChoices()->rows()
                                      : QList<shopping_group_parts::EmailChoiceRow*>();
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(m_backend.start(&error), qPrintable(error));
    }

    void cleanup() { m_window.reset(); }

    // Every refusal of the groups and the responsible step, going back keeps the choices, removing the
    // responsible group clears it, and the back button leaves without a result and without a request.
    // By keyboard alone with the desk's real lookup field: Enter on "Gruppe hinzufügen", a customer
    // number and Enter in the dialog, and the keyboard is back on "Gruppe hinzufügen" (not in the field
    // of the dialog that went away), also after a refusal's error toast, so the next Enter opens the
    // dialog again.
    void keyboardStaysAfterTheAddDialog() {
        m_window = std::make_unique<fqtest::TestWindow>(new QWidget);
        QVERIFY(m_window->showAndActivate());
        const GroupFieldFactory realField = [](bool allow, std::function<void(RecordModel)> onGroupSelected) {
            GroupLookupField::Config config;
            config.allowShoppingGroupMembers = allow;
            config.onGroupSelected = std::move(onGroupSelected);
            return static_cast<QWidget*>(new GroupLookupField(std::move(config)));
        };
        m_view = new CreateShoppingGroupView(group(QStringLiteral("grp000000000023")), realField);
        m_outcome = std::make_shared<PageOutcome>();
        fqtest::awaitPage(m_window->content(), m_view, m_outcome);
        QTRY_COMPARE(m_window->navigator()->topPage(), static_cast<QWidget*>(m_view));

        QWidget* add = m_view->addGroupButton();
        const auto addByKeyboard = [&](const QString& number) {
            add->setFocus(Qt::TabFocusReason);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTRY_VERIFY(m_window->modalHost()->topDialog());
            auto* field = m_window->modalHost()->topDialog()->findChild<GroupLookupField*>();
            QVERIFY(field);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field->input()));
            fqtest::typeText(field->input(), number);
            QTest::keyClick(field->input(), Qt::Key_Return);
            QTRY_VERIFY(!m_window->modalHost()->topDialog());
        };
        addByKeyboard(QStringLiteral("10157")); // Turnerjugend TV Jahn Lübeck
        QCOMPARE(m_view->groups().size(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), add);

        m_window->toasts()->hideToast();
        addByKeyboard(QStringLiteral("10157"));
        QTRY_COMPARE(m_window->toasts()->text(), QStringLiteral("Diese Gruppe ist bereits in der Auswahl"));
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), add);
        // Escape in the dialog's empty field closes it; the keyboard is on the button again.
        QTest::keyClick(add, Qt::Key_Return);
        QTRY_VERIFY(m_window->modalHost()->topDialog());
        QTRY_VERIFY(QApplication::focusWidget() != add);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->modalHost()->topDialog());
        QCOMPARE(QApplication::focusWidget(), add);

        // The dialog at 800×600: its field and list stay inside it.
        m_window->resize(800, 600);
        QTest::keyClick(add, Qt::Key_Return);
        QTRY_VERIFY(m_window->modalHost()->topDialog());
        QWidget* dialog = m_window->modalHost()->topDialog();
        auto* field = dialog->findChild<GroupLookupField*>();
        const QRect inDialog(field->input()->mapTo(dialog, QPoint(0, 0)), field->input()->size());
        QVERIFY2(dialog->rect().contains(inDialog), "the field sticks out of its dialog");
        QTest::keyClick(field->input(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->modalHost()->topDialog());
    }

    void refusalsAndGoingBack() {
        QVERIFY(open(group(QStringLiteral("grp000000000005"))));
        ui::WizardFrame* frame = m_view->frame();
        QCOMPARE(frame->appBar()->title(), QStringLiteral("Einkaufsgemeinschaft erstellen"));
        QCOMPARE(frame->stepper()->stepCount(), 4);
        QCOMPARE(frame->stepper()->stepTitle(2), QStringLiteral("E-Mails für Rechnungen"));
        QCOMPARE(frame->primaryButton()->text(), QStringLiteral("Weiter"));
        QVERIFY(!frame->backButton()->isVisible());
        QVERIFY(m_view->findChildren<ui::IconButton*>(QStringLiteral("removeGroup")).isEmpty());

        QCOMPARE(toastAfterNext(), QStringLiteral("Mindestens zwei Gruppen erforderlich"));
        QCOMPARE(m_view->currentStep(), 0);
        QCOMPARE(addByCustomerNumber(QStringLiteral("10015")),
                 QStringLiteral("Diese Gruppe ist bereits in der Auswahl"));
        QCOMPARE(addByCustomerNumber(QStringLiteral("10002")),
                 QStringLiteral("Diese Gruppe ist bereits in einer Einkaufsgemeinschaft"));
        QCOMPARE(m_view->groups().size(), 1);
        QCOMPARE(addByCustomerNumber(QStringLiteral("10019")), QString());
        QCOMPARE(addByCustomerNumber(QStringLiteral("10025")), QString());
        QCOMPARE(m_view->findChildren<ui::IconButton*>(QStringLiteral("removeGroup")).size(), 2);

        // "Abbrechen" in the add dialog adds nothing.
        QTest::mouseClick(m_view->addGroupButton(), Qt::LeftButton);
        auto* dialog = qobject_cast<ui::AlertDialog*>(m_window->modalHost()->topDialog());
        QVERIFY(dialog);
        QTest::mouseClick(dialog->actionButtons().first(), Qt::LeftButton);
        QTRY_VERIFY(!m_window->modalHost()->topDialog());
        QCOMPARE(m_view->groups().size(), 3);

        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->currentStep(), 1);
        QVERIFY(frame->stepper()->isStepActive(1));
        QVERIFY(!frame->stepper()->isStepActive(2));
        QVERIFY(frame->backButton()->isVisible());
        QCOMPARE(toastAfterNext(), QStringLiteral("Bitte verantwortliche Gruppe wählen"));
        QCOMPARE(m_view->responsibleChoice()->buttons().size(), 3);
        QRadioButton* jungschar = radio(QStringLiteral("CVJM Siegen Jungschar"));
        QVERIFY(jungschar);
        jungschar->setFocus();
        QTest::keyClick(jungschar, Qt::Key_Space);
        QCOMPARE(m_view->responsibleGroup()->id(), QStringLiteral("grp000000000007"));

        // Back to the groups: the choice stays until its group is removed.
        QTest::mouseClick(frame->backButton(), Qt::LeftButton);
        QCOMPARE(m_view->currentStep(), 0);
        QCOMPARE(m_view->responsibleGroup()->id(), QStringLiteral("grp000000000007"));
        const QList<ui::IconButton*> removes =
            m_view->findChildren<ui::IconButton*>(QStringLiteral("removeGroup"));
        QTest::mouseClick(removes.last(), Qt::LeftButton);
        QCOMPARE(m_view->groups().size(), 2);
        QVERIFY(!m_view->responsibleGroup());
        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->currentStep(), 1);
        QVERIFY(!m_view->responsibleChoice()->checkedButton());
        QCOMPARE(toastAfterNext(), QStringLiteral("Bitte verantwortliche Gruppe wählen"));

        // Leaving by the back button: no result, nothing created.
        const qsizetype shoppingGroups =
            m_backend.service->list(QStringLiteral("shopping_groups"), QString()).size();
        QTest::mouseClick(frame->leaveButton(), Qt::LeftButton);
        QTRY_COMPARE(m_outcome->completions, 1);
        QVERIFY(!m_outcome->value);
        QCOMPARE(m_backend.service->list(QStringLiteral("shopping_groups"), QString()).size(),
                 shoppingGroups);
        QCOMPARE(group(QStringLiteral("grp000000000005")).getStringValue(QStringLiteral("shopping_group")),
                 QString());
    }

    // All addresses start ticked when the step is entered, one address of two groups is two rows that
    // tick together and is sent once, going back and on ticks everything anew, and the summary counts
    // the addresses without a colon.
    void addressesAndSummary() {
        // The starting group as the overview read it: it shares an address with the Jungschar.
        RecordModel start = group(QStringLiteral("grp000000000008"));
        Json data = start.data();
        data["emails"] =
            Json::array({" freiburg@naturfreundejugend.example ", "", "jungschar@cvjm-siegen.example"});
        start = RecordModel(data);
        QVERIFY(open(start, QSize(800, 700)));
        ui::WizardFrame* frame = m_view->frame();
        QCOMPARE(frame->stepper()->orientation(), Qt::Vertical);
        QCOMPARE(addByCustomerNumber(QStringLiteral("10025")), QString());
        QCOMPARE(addByCustomerNumber(QStringLiteral("10113")), QString()); // no addresses
        fqtest::pressPrimary(frame);
        fqtest::clickIndicator(radio(QStringLiteral("Naturfreundejugend Freiburg")));
        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->currentStep(), 2);

        const QList<shopping_group_parts::EmailChoiceRow*> rows = emailRows();
        QCOMPARE(rows.size(), 3);
        QStringList shown;
        for (auto* row : rows) {
            shown.append(row->email());
            QVERIFY(row->checkBox()->isChecked());
        }
        QCOMPARE(shown, (QStringList{"freiburg@naturfreundejugend.example", "jungschar@cvjm-siegen.example",
                                     "jungschar@cvjm-siegen.example"}));
        QVERIFY(fqtest::visibleTexts(rows[2]).contains(QStringLiteral("CVJM Siegen Jungschar")));
        rows[1]->checkBox()->setFocus();
        QTest::keyClick(rows[1]->checkBox(), Qt::Key_Space);
        QVERIFY(!rows[2]->checkBox()->isChecked());
        QCOMPARE(m_view->selectedEmails().addresses(), QStringList{"freiburg@naturfreundejugend.example"});

        QTest::mouseClick(frame->backButton(), Qt::LeftButton);
        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->selectedEmails().addresses(),
                 (QStringList{"freiburg@naturfreundejugend.example", "jungschar@cvjm-siegen.example"}));
        QVERIFY(emailRows()[2]->checkBox()->isChecked());
        fqtest::clickIndicator(emailRows()[0]->checkBox());

        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->currentStep(), 3);
        QCOMPARE(frame->primaryButton()->text(), QStringLiteral("Erstellen"));
        auto* summary = m_view->findChild<QWidget*>(QStringLiteral("shoppingGroupSummary"));
        QVERIFY(summary);
        QCOMPARE(fqtest::visibleTexts(summary),
                 (QStringList{"Einkaufsgemeinschaft Naturfreundejugend Freiburg",
                              "Beteiligte Gruppen (3):", "Naturfreundejugend Freiburg",
                              "CVJM Siegen Jungschar", "Posaunenchor Heidelberg-Handschuhsheim",
                              "Rechnungs-E-Mails (1)", "• jungschar@cvjm-siegen.example"}));
        QCOMPARE(summary->findChildren<QWidget*>(QStringLiteral("responsibleStar")).size(), 1);

        // Saved: the page closes once with true, and the backend holds the address once.
        fqtest::pressPrimary(frame);
        QTRY_COMPARE(m_outcome->completions, 1);
        QCOMPARE(m_outcome->value, std::optional<bool>(true));
        const QString id =
            group(QStringLiteral("grp000000000008")).getStringValue(QStringLiteral("shopping_group"));
        QVERIFY(!id.isEmpty());
        const RecordModel shoppingGroup = m_backend.service->record(QStringLiteral("shopping_groups"), id);
        QCOMPARE(shoppingGroup.getStringValue(QStringLiteral("responsible_group")),
                 QStringLiteral("grp000000000008"));
        QCOMPARE(shoppingGroup.data()["emails"], Json::array({"jungschar@cvjm-siegen.example"}));
        for (const char* member : {"grp000000000007", "grp000000000025"})
            QCOMPARE(group(QString::fromLatin1(member)).getStringValue(QStringLiteral("shopping_group")), id);
    }

    // No group has addresses: the step says so and the wizard goes on. A refused save shows the
    // backend's reason and keeps the summary with its buttons; the page stays open.
    void refusedSaveKeepsTheLastStep() {
        // The starting group as read before its addresses were removed; the added one has none either.
        Json data = group(QStringLiteral("grp000000000040")).data();
        data["emails"] = Json::array();
        QVERIFY(open(RecordModel(data)));
        ui::WizardFrame* frame = m_view->frame();
        QCOMPARE(frame->stepper()->orientation(), Qt::Horizontal);
        QCOMPARE(addByCustomerNumber(QStringLiteral("10170")), QString());
        fqtest::pressPrimary(frame);
        fqtest::clickIndicator(radio(QStringLiteral("BUNDjugend Saarbrücken")));
        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->currentStep(), 2);
        QVERIFY(!m_view->emailChoices());
        QVERIFY(fqtest::visibleTexts(m_view).contains(
            QStringLiteral("Keine E-Mail-Adressen in den gewählten Gruppen")));
        fqtest::pressPrimary(frame);
        QCOMPARE(m_view->currentStep(), 3);
        QVERIFY(fqtest::visibleTexts(m_view).contains(QStringLiteral("Rechnungs-E-Mails (0)")));

        // Meanwhile another desk puts the starting group into a shopping group.
        const fqtest::Reply other =
            m_backend.service->send("POST", QStringLiteral("/api/fennaquist/shopping-groups/create"),
                                    Json{{"groupIds", Json::array({"grp000000000040", "grp000000000036"})},
                                         {"responsibleId", "grp000000000036"},
                                         {"emails", Json::array()}});
        QCOMPARE(other.status, 200);

        m_window->toasts()->hideToast();
        fqtest::pressPrimary(frame);
        QVERIFY(m_view->isSubmitting());
        QVERIFY(frame->progress()->isVisible());
        QVERIFY(!frame->primaryButton()->isVisible());
        QVERIFY(!frame->leaveButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(m_window->toasts()->isShowing(), 10000);
        QVERIFY2(m_window->toasts()->text().contains(
                     QStringLiteral("Die Gruppe „Pfadfinderbund Falkenstein Magdeburg“ ist bereits in einer "
                                    "Einkaufsgemeinschaft.")),
                 qPrintable(m_window->toasts()->text()));
        QCOMPARE(m_window->toasts()->kind(), ui::ToastKind::Error);
        QCOMPARE(m_view->currentStep(), 3);
        QVERIFY(!m_view->isSubmitting());
        QVERIFY(frame->primaryButton()->isVisible() && frame->primaryButton()->isEnabled());
        QVERIFY(frame->backButton()->isVisible());
        QCOMPARE(m_outcome->completions, 0);
        QCOMPARE(m_window->navigator()->topPage(), m_view.data());
        QCOMPARE(m_view->groups().size(), 2);
        QCOMPARE(group(QStringLiteral("grp000000000039")).getStringValue(QStringLiteral("shopping_group")),
                 QString());
        QVERIFY(fqtest::visibleTexts(m_view).contains(
            QStringLiteral("Einkaufsgemeinschaft BUNDjugend Saarbrücken")));
    }
};

QTEST_MAIN(TestCreateShoppingGroupView)
#include "tst_create_shopping_group_view.moc"
