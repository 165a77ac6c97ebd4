// The product lookup field driven with keys as a cashier and a scanner would, against a real backend
// with the demo data (a scripted server where an answer must be held back).
#include "products/api_test_util.h"
#include "support/scripted_http_server.h"
#include "support/test_backend.h"
#include "support/test_window.h"
#include "support/type_text.h"

#include "products/product_lookup_field.h"
#include "products/product_result_list.h"
#include "ui/spinner.h"
#include "ui/toast_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// What the field handed to its owner.
struct Calls {
    QList<Product> resolved;
    QStringList cards;
    QStringList unresolved;
    QList<int> quantities;
    QStringList order; // every call as "kind:value", in the order it came

    QStringList resolvedLabels() const {
        QStringList out;
        for (const Product& product : resolved)
            out << product.label();
        return out;
    }
    int total() const {
        return static_cast<int>(resolved.size() + cards.size() + unresolved.size() + quantities.size());
    }
};

// Records the key presses that the field lets through to its owner.
class KeyRecorder final : public QObject {
public:
    QList<int> keys;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent*>(event)->key());
        return QObject::eventFilter(watched, event);
    }
};

const QStringList kDeposits{QStringLiteral("Pfand Bierflasche"), QStringLiteral("Pfand Einweg"),
                            QStringLiteral("Pfand Flasche"), QStringLiteral("Pfand Gasflasche 5 kg"),
                            QStringLiteral("Pfand Kasten")};

QByteArray productPage(const char* name) {
    pocketbase::Json item = {{"id", "p1"},       {"collectionId", "c1"},     {"collectionName", "products"},
                             {"name", name},     {"price_gross_cents", 149}, {"special_type", "none"},
                             {"is_active", true}};
    pocketbase::Json body = {{"items", pocketbase::Json::array({item})},
                             {"page", 1},
                             {"perPage", 10},
                             {"totalItems", 1},
                             {"totalPages", 1}};
    return QByteArray::fromStdString(body.dump());
}

} // namespace

class TestProductLookupField final : public QObject {
    Q_OBJECT

private:
    fqtest::TestBackend backend;
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<fqtest::TestWindow> window;
    ProductLookupField* field = nullptr;
    KeyRecorder* owner = nullptr;
    Calls calls;

    fqtest::RequestLog& requests() { return session->requests(); }
    QLineEdit* input() { return field->input(); }

    ProductLookupField::Config tillConfig() {
        ProductLookupField::Config config;
        config.onProductResolved = [this](const Product& product) {
            calls.resolved.append(product);
            calls.order << QStringLiteral("product:") + product.label();
        };
        config.onPaymentCard = [this](const QString& code) {
            calls.cards.append(code);
            calls.order << QStringLiteral("card:") + code;
        };
        config.onUnresolvedCode = [this](const QString& code) {
            calls.unresolved.append(code);
            calls.order << QStringLiteral("unresolved:") + code;
        };
        config.onQuantity = [this](int quantity) {
            calls.quantities.append(quantity);
            calls.order << QStringLiteral("quantity:") + QString::number(quantity);
        };
        config.hint = QStringLiteral("Barcode scannen zur Erfassung, Bezahlkarte scannen zur Bezahlung");
        return config;
    }

    ProductLookupField::Config inventoryConfig() {
        ProductLookupField::Config config = tillConfig();
        config.onQuantity = nullptr;
        config.inventoryMode = true;
        config.hint =
            QStringLiteral("Barcode scannen oder Produkt suchen, unbekannte Eingabe erstellt neues Produkt");
        return config;
    }

    // A screen with the field at its top, as the till and the product screen have it.
    void open(ProductLookupField::Config config) {
        calls = {};
        auto* screen = new QWidget;
        auto* layout = new QVBoxLayout(screen);
        field = new ProductLookupField(std::move(config), screen);
        layout->addWidget(field);
        layout->addStretch();
        owner = new KeyRecorder;
        owner->setParent(screen);
        screen->installEventFilter(owner);
        window = std::make_unique<fqtest::TestWindow>(screen);
        QVERIFY(window->showAndActivate());
        QTRY_VERIFY(input()->hasFocus());
        requests().clear();
    }

    void scan(const QString& code) {
        QTest::keyClicks(input(), code);
        QTest::keyClick(input(), Qt::Key_Return);
    }

    QStringList rowTexts() const {
        QStringList out;
        const QListView* view = field->resultList();
        if (!view)
            return out;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            out << view->model()->index(row, 0).data().toString();
        return out;
    }

    // Types a name and waits for the search to be shown.
    void searchFor(const QString& text) {
        fqtest::typeText(input(), text);
        QVERIFY(field->isSearchPending());
        QTRY_VERIFY(!field->isSearchPending() && !field->isSearching());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        session = std::make_unique<fqtest::GlobalClient>(backend.url());
        QVERIFY(session->login(fqtest::kDemoCashier.email, fqtest::kDemoCashier.password));
    }

    void cleanup() {
        window.reset();
        field = nullptr;
    }

    void cleanupTestCase() { session.reset(); }

    // A scanner types digits and Enter: no name search while the digits arrive, one lookup on Enter.
    void scanResolvesWithOneLookup_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("priceCents");

        QTest::newRow("EAN-13") << "4174990076188"
                                << "Mineralwasser Sprudel 0,7 l" << qint64(69);
        QTest::newRow("shortcode") << "1234"
                                   << "Brötchen" << qint64(39);
        QTest::newRow("internal number") << "300002"
                                         << "Körnerbrötchen" << qint64(55);
        QTest::newRow("price-coded barcode") << "2412340012342"
                                             << "Käse von der Theke" << qint64(1234);
    }

    void scanResolvesWithOneLookup() {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QFETCH(qint64, priceCents);
        open(tillConfig());

        QTest::keyClicks(input(), code);
        QVERIFY(!field->isSearchPending());
        QVERIFY(!field->isResultListVisible());
        QTest::keyClick(input(), Qt::Key_Return);
        // Emptied at once, so the next scan starts in an empty field.
        QCOMPARE(input()->text(), QString());

        QTRY_COMPARE(calls.resolved.size(), 1);
        QCOMPARE(calls.resolved.first().label(), label);
        QCOMPARE(calls.resolved.first().priceGrossCents(), priceCents);
        QCOMPARE(calls.total(), 1);
        QCOMPARE(requests().count(), 1);
        QVERIFY(input()->hasFocus());
        QCOMPARE(field->errorText(), QString());
    }

    // The second scan follows before the first answer has arrived: neither code is lost or mixed up.
    void scansInQuickSuccession() {
        open(tillConfig());
        scan(QStringLiteral("4174990076188"));
        scan(QStringLiteral("42010685"));
        QTRY_COMPARE(calls.resolved.size(), 2);
        QStringList found = calls.resolvedLabels();
        found.sort();
        QCOMPARE(found, (QStringList{QStringLiteral("Brausebonbons"),
                                     QStringLiteral("Mineralwasser Sprudel 0,7 l")}));
        QCOMPARE(calls.unresolved, QStringList());
        QCOMPARE(requests().count(), 2);
    }

    void unknownCodesAreHandedBack_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("requestCount");
        QTest::newRow("unknown EAN") << "4000000000000" << 1;
        QTest::newRow("inactive product") << "4013174575331" << 1;
        QTest::newRow("five digits, never searched") << "12345" << 0;
    }

    void unknownCodesAreHandedBack() {
        QFETCH(QString, code);
        QFETCH(int, requestCount);
        open(tillConfig());
        scan(code);
        QTRY_COMPARE(calls.unresolved, QStringList{code});
        QCOMPARE(calls.total(), 1);
        QCOMPARE(requests().count(), requestCount);
        QCOMPARE(input()->text(), QString());
        QVERIFY(input()->hasFocus());
    }

    // An undecodable price-coded barcode: its reason under the input and in the error toast, gone after
    // the four seconds.
    void barcodeErrorShowsForFourSeconds() {
        open(tillConfig());
        const QLabel* errorLabel = field->findChild<QLabel*>(QStringLiteral("productLookupError"));
        QVERIFY(errorLabel);

        scan(QStringLiteral("2412340012343"));
        QTRY_COMPARE(field->errorText(), QStringLiteral("Prüfziffer stimmt nicht"));
        QVERIFY(errorLabel->isVisible());
        QCOMPARE(errorLabel->text(), QStringLiteral("Prüfziffer stimmt nicht"));
        QVERIFY(window->toasts()->isShowing());
        QCOMPARE(window->toasts()->text(), QStringLiteral("Prüfziffer stimmt nicht"));
        QCOMPARE(window->toasts()->kind(), ui::ToastKind::Error);
        QCOMPARE(input()->text(), QString());
        QVERIFY(input()->hasFocus());
        QCOMPARE(calls.total(), 0);
        QCOMPARE(requests().count(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(field->errorText(), QString(), 6000);
        QVERIFY(!errorLabel->isVisible());
    }

    void nextEditClearsTheError() {
        auto config = tillConfig();
        config.errorDisplay = 1h;
        open(std::move(config));
        scan(QStringLiteral("2412345012340"));
        QTRY_COMPARE(field->errorText(), QStringLiteral("Kein codierter Preis"));
        QTest::keyClick(input(), Qt::Key_A);
        QCOMPARE(field->errorText(), QString());
    }

    void quantityPrefix_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("quantity"); // 0: nothing happens and the text stays
        QTest::newRow("x") << "3x" << 3;
        QTest::newRow("asterisk") << "3*" << 3;
        QTest::newRow("plus") << "3+" << 3;
        QTest::newRow("blanks before the sign") << "12  x" << 12;
        QTest::newRow("zero") << "0x" << 0;
        QTest::newRow("too large for a quantity") << "99999999999x" << 0;
    }

    void quantityPrefix() {
        QFETCH(QString, typed);
        QFETCH(int, quantity);
        open(tillConfig());

        // At once, without Enter.
        QTest::keyClicks(input(), typed);
        if (quantity == 0) {
            QCOMPARE(calls.total(), 0);
            QCOMPARE(input()->text(), typed);
            return;
        }
        QCOMPARE(calls.quantities, QList<int>{quantity});
        QCOMPARE(calls.total(), 1);
        QCOMPARE(input()->text(), QString());
        QVERIFY(input()->hasFocus());

        // The scan that follows is an ordinary scan.
        scan(QStringLiteral("1234"));
        QTRY_COMPARE(calls.resolvedLabels(), QStringList{QStringLiteral("Brötchen")});
    }

    // The product screen takes no quantities: the text stays, also on Enter.
    void quantityPrefixInInventoryMode() {
        open(inventoryConfig());
        QTest::keyClicks(input(), QStringLiteral("3x"));
        QTest::keyClick(input(), Qt::Key_Return);
        QCOMPARE(input()->text(), QStringLiteral("3x"));
        QCOMPARE(calls.total(), 0);
        QCOMPARE(field->errorText(), QString());
    }

    void paymentCardCode() {
        open(tillConfig());
        searchFor(QStringLiteral("Pfand"));
        QVERIFY(field->isResultListVisible());

        // The list stays while the text is no card code and goes as soon as it is one.
        QTest::keyClick(input(), Qt::Key_Home);
        QTest::keyClicks(input(), QStringLiteral("ZY"));
        QVERIFY(field->isResultListVisible());
        QTest::keyClicks(input(), QStringLiteral("N"));
        QCOMPARE(input()->text(), QStringLiteral("ZYNPfand"));
        QVERIFY(!field->isResultListVisible());
        QVERIFY(!field->isSearchPending());

        input()->selectAll();
        QTest::keyClicks(input(), QStringLiteral("ZYN1972559"));
        QVERIFY(!field->isSearchPending());
        QTest::keyClick(input(), Qt::Key_Return);

        QCOMPARE(calls.cards, QStringList{QStringLiteral("ZYN1972559")});
        QCOMPARE(calls.total(), 1);
        QCOMPARE(input()->text(), QString());
        QVERIFY(input()->hasFocus());
    }

    // Two letters show nothing; the third starts the search 300 ms after the last keystroke.
    void nameSearchAfterThreeLetters() {
        open(tillConfig());
        QTest::keyClicks(input(), QStringLiteral("Pf"));
        QVERIFY(!field->isSearchPending());
        QTest::keyClicks(input(), QStringLiteral("a"));
        QVERIFY(field->isSearchPending());
        QCOMPARE(requests().count(), 0);
        QTRY_VERIFY(field->isResultListVisible());
        QCOMPARE(requests().count(), 1);
        QCOMPARE(rowTexts(), kDeposits);
        QCOMPARE(field->highlightedIndex(), 0);
        // It floats over the screen, below the pages, dialogs and toasts of the window.
        QCOMPARE(field->resultList()->parentWidget()->parentWidget(), window->content());
        // Price at the end of each row.
        QCOMPARE(field->resultList()->model()->index(2, 0).data(ProductResultModel::PriceTextRole).toString(),
                 QStringLiteral("0,15\u00A0€"));

        // Back to two letters: the list goes.
        QTest::keyClick(input(), Qt::Key_Backspace);
        QVERIFY(!field->isResultListVisible());
        QCOMPARE(field->results().size(), 0);
    }

    void arrowKeysAndEnterPickAResult() {
        open(tillConfig());
        searchFor(QStringLiteral("Pfand"));
        QCOMPARE(field->results().size(), 5);
        const QListView* view = field->resultList();

        const auto press = [this](Qt::Key key) {
            QTest::keyClick(input(), key);
        };
        press(Qt::Key_Down);
        QCOMPARE(field->highlightedIndex(), 1);
        QCOMPARE(view->selectionModel()->selectedRows().value(0).row(), 1);
        press(Qt::Key_Up);
        press(Qt::Key_Up);
        QCOMPARE(field->highlightedIndex(), 4); // wrapped to the last row
        press(Qt::Key_Down);
        QCOMPARE(field->highlightedIndex(), 0); // and back to the first
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        QVERIFY(input()->hasFocus());

        press(Qt::Key_Return);
        QCOMPARE(calls.resolvedLabels(), QStringList{QStringLiteral("Pfand Flasche")});
        QCOMPARE(calls.total(), 1);
        QCOMPARE(input()->text(), QString());
        QVERIFY(!field->isResultListVisible());
        QCOMPARE(field->highlightedIndex(), -1);
        QCOMPARE(requests().count(), 1); // the product came with the search
    }

    void clickPicksAResult() {
        open(tillConfig());
        searchFor(QStringLiteral("Pfand"));
        QListView* view = field->resultList();
        const QModelIndex row = view->model()->index(3, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        QCOMPARE(calls.resolvedLabels(), QStringList{QStringLiteral("Pfand Gasflasche 5 kg")});
        QVERIFY(!field->isResultListVisible());
        QVERIFY(input()->hasFocus());
    }

    void invalidInput_data() {
        QTest::addColumn<bool>("waitForSearch");
        // Enter within 300 ms of the last keystroke cancels the pending search.
        QTest::newRow("Enter before the search") << false;
        QTest::newRow("Enter after a search without results") << true;
    }

    void invalidInput() {
        QFETCH(bool, waitForSearch);
        open(tillConfig());
        QTest::keyClicks(input(), QStringLiteral("qqqq"));
        if (waitForSearch) {
            QTRY_VERIFY(!field->isSearchPending() && !field->isSearching());
            QCOMPARE(requests().count(), 1);
            QVERIFY(!field->isResultListVisible()); // no list at all at the till
        }
        QTest::keyClick(input(), Qt::Key_Return);
        QCOMPARE(field->errorText(), QStringLiteral("Invalide Eingabe"));
        QVERIFY(!field->isSearchPending());
        QCOMPARE(input()->text(), QString());
        QVERIFY(input()->hasFocus());
        QCOMPARE(calls.total(), 0);

        // It stays until the next edit.
        QTest::keyClick(input(), Qt::Key_Q);
        QCOMPARE(field->errorText(), QString());
    }

    // Enter on an empty field only keeps the focus.
    void enterOnEmptyInput() {
        open(tillConfig());
        QTest::keyClick(input(), Qt::Key_Return);
        QCOMPARE(field->errorText(), QString());
        QCOMPARE(calls.total(), 0);
        QVERIFY(input()->hasFocus());
    }

    // The product screen: results and the create row, which always reflects the current text.
    void inventoryModeCreateRow() {
        open(inventoryConfig());
        searchFor(QStringLiteral("Pfand"));
        QStringList expected = kDeposits;
        expected << QStringLiteral("Neues Produkt \"Pfand\" anlegen");
        QCOMPARE(rowTexts(), expected);
        QCOMPARE(field->highlightedIndex(), 0);

        QTest::keyClick(input(), Qt::Key_Up);
        QCOMPARE(field->highlightedIndex(), 5); // from the first row up to the create row
        QTest::keyClick(input(), Qt::Key_Down);
        QCOMPARE(field->highlightedIndex(), 0); // from the last row down to the first

        QTest::keyClicks(input(), QStringLiteral(" Zx"));
        QCOMPARE(rowTexts().last(), QStringLiteral("Neues Produkt \"Pfand Zx\" anlegen"));

        // No match: only the create row, highlighted, so Enter creates.
        QTRY_VERIFY(!field->isSearchPending() && !field->isSearching());
        QCOMPARE(rowTexts(), QStringList{QStringLiteral("Neues Produkt \"Pfand Zx\" anlegen")});
        QCOMPARE(field->highlightedIndex(), 0);
        QTest::keyClick(input(), Qt::Key_Return);
        QCOMPARE(calls.unresolved, QStringList{QStringLiteral("Pfand Zx")});
        QCOMPARE(calls.total(), 1);
        QCOMPARE(input()->text(), QString());
        QVERIFY(!field->isResultListVisible());
    }

    // Price-coded products can only be sold by barcode, but the product screen finds them.
    void priceCodedProductsOnlyInInventoryMode() {
        open(tillConfig());
        searchFor(QStringLiteral("Theke"));
        QVERIFY(!field->isResultListVisible());

        open(inventoryConfig());
        searchFor(QStringLiteral("Theke"));
        QCOMPARE(rowTexts(),
                 (QStringList{QStringLiteral("Käse von der Theke"), QStringLiteral("Wurst von der Theke"),
                              QStringLiteral("Neues Produkt \"Theke\" anlegen")}));
    }

    // A price-coded product's own seven-digit EAN opens it in the product screen (instead of offering
    // to create it again); the till still refuses to sell it at its placeholder price.
    void bareEanOfPriceCodedProductFoundOnlyInInventoryMode() {
        open(inventoryConfig());
        scan(QStringLiteral("2412340"));
        QTRY_COMPARE(calls.total(), 1);
        QCOMPARE(calls.resolvedLabels(), QStringList{QStringLiteral("Käse von der Theke")});
        QCOMPARE(calls.resolved.first().ean(), qint64(2412340));

        open(tillConfig());
        scan(QStringLiteral("2412340"));
        QTRY_COMPARE(calls.total(), 1);
        QCOMPARE(calls.unresolved, QStringList{QStringLiteral("2412340")});
    }

    void escapeClearsOrPassesOn() {
        open(inventoryConfig());
        // Nothing to clear: the owner gets the key.
        QTest::keyClick(input(), Qt::Key_Escape);
        QCOMPARE(owner->keys, QList<int>{Qt::Key_Escape});

        searchFor(QStringLiteral("Pfand"));
        QVERIFY(field->isResultListVisible());
        QTest::keyClick(input(), Qt::Key_Escape);
        QCOMPARE(owner->keys.size(), 1); // consumed
        QCOMPARE(input()->text(), QString());
        QVERIFY(!field->isResultListVisible());
        QCOMPARE(field->results().size(), 0);
        QCOMPARE(field->highlightedIndex(), -1);
        QCOMPARE(field->errorText(), QString());

        // Text alone is enough for Escape to clear it.
        QTest::keyClicks(input(), QStringLiteral("ab"));
        QTest::keyClick(input(), Qt::Key_Escape);
        QCOMPARE(owner->keys.size(), 1);
        QCOMPARE(input()->text(), QString());
        QCOMPARE(calls.total(), 0);
    }

    void cancelButtonClearsTheSearch() {
        open(tillConfig());
        auto* cancel = field->findChild<QToolButton*>(QStringLiteral("productLookupCancel"));
        QVERIFY(cancel);
        QVERIFY(!cancel->isVisible()); // empty field, no list
        searchFor(QStringLiteral("Pfand"));
        QVERIFY(cancel->isVisible());
        QCOMPARE(cancel->toolTip(), QStringLiteral("Suche abbrechen"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(input()->text(), QString());
        QVERIFY(!field->isResultListVisible());
        QVERIFY(!cancel->isVisible());
        QVERIFY(input()->hasFocus());
    }

    // An answer that arrives after the search was cancelled, or after a newer one, is dropped.
    void lateSearchAnswersAreDropped() {
        fqtest::ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const fqtest::RecordedRequest&) { return fqtest::ScriptedResponse::hold(); });
        auto scripted = std::make_unique<fqtest::GlobalClient>(server.baseUrl());
        open(tillConfig());

        QTest::keyClicks(input(), QStringLiteral("Cola"));
        QTRY_COMPARE(server.requestCount(), 1);
        QVERIFY(field->isSearching());
        QVERIFY(!field->findChild<QToolButton*>(QStringLiteral("productLookupCancel"))->isVisible());
        QTest::keyClick(input(), Qt::Key_Escape);
        QVERIFY(!field->isSearching());

        // Meanwhile a newer search for "Tee" is under way; the old answer must not show.
        QTest::keyClicks(input(), QStringLiteral("Tee"));
        QTRY_COMPARE(server.requestCount(), 2);
        server.answerHeld(0, fqtest::ScriptedResponse::json(200, productPage("Cola 0,5 l")));
        QTRY_COMPARE(scripted->requests().count(), 1);
        QCoreApplication::processEvents();
        QVERIFY(field->isSearching());
        QVERIFY(!field->isResultListVisible());

        server.answerHeld(1, fqtest::ScriptedResponse::json(200, productPage("Früchtetee 20 Beutel")));
        QTRY_VERIFY(!field->isSearching());
        QCOMPARE(rowTexts(), QStringList{QStringLiteral("Früchtetee 20 Beutel")});
        window.reset();
        scripted.reset();
    }

    // A scanned code the server takes long to answer shows the busy mark until the answer is in.
    void slowLookupShowsItsWork() {
        fqtest::ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const fqtest::RecordedRequest&) { return fqtest::ScriptedResponse::hold(); });
        auto scripted = std::make_unique<fqtest::GlobalClient>(server.baseUrl());
        open(tillConfig());
        auto* spinner = field->findChild<ui::Spinner*>();
        QVERIFY(spinner);

        scan(QStringLiteral("4174990076188"));
        QTRY_COMPARE(server.requestCount(), 1);
        QTRY_VERIFY(field->isBusyShown());
        QVERIFY(spinner->isVisible());

        server.answerHeld(0, fqtest::ScriptedResponse::json(200, productPage("Cola 0,5 l")));
        QTRY_COMPARE(calls.resolved.size(), 1);
        QVERIFY(!field->isBusyShown());
        QVERIFY(!spinner->isVisible());
        window.reset();
        scripted.reset();
    }

    // Quick scans are looked up at once, each on its own request, and their answers may come back the
    // other way round: the owner still gets them, and the quantity and the card typed after them, in
    // the order they were entered.
    void answersAreHandedOverInScanOrder() {
        fqtest::ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const fqtest::RecordedRequest&) { return fqtest::ScriptedResponse::hold(); });
        auto scripted = std::make_unique<fqtest::GlobalClient>(server.baseUrl());
        open(tillConfig());

        scan(QStringLiteral("4174990076188"));
        scan(QStringLiteral("1234"));
        scan(QStringLiteral("4000000000006"));
        QTest::keyClicks(input(), QStringLiteral("3x"));
        scan(QStringLiteral("ZYN8046578"));
        QTRY_COMPARE(server.requestCount(), 3);
        QCOMPARE(input()->text(), QString());
        QCOMPARE(calls.total(), 0);

        // The last scan's answer first, then a refusal for the second: both wait for the first.
        server.answerHeld(2, fqtest::ScriptedResponse::json(200, productPage("Früchtetee 20 Beutel")));
        server.answerHeld(1, fqtest::ScriptedResponse::json(500, R"({"status":500,"message":"kaputt"})"));
        QTRY_COMPARE(scripted->requests().count(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(calls.total(), 0);

        const QByteArray empty = R"({"items":[],"page":1,"perPage":1,"totalItems":0,"totalPages":0})";
        server.answerHeld(0, fqtest::ScriptedResponse::json(200, empty));
        QTRY_COMPARE(calls.order.size(), 5);
        QCOMPARE(calls.order,
                 (QStringList{QStringLiteral("unresolved:4174990076188"), QStringLiteral("unresolved:1234"),
                              QStringLiteral("product:Früchtetee 20 Beutel"), QStringLiteral("quantity:3"),
                              QStringLiteral("card:ZYN8046578")}));
        QVERIFY(!field->isBusyShown());

        // With nothing outstanding, the next entry goes out at once.
        QTest::keyClicks(input(), QStringLiteral("2x"));
        QCOMPARE(calls.order.last(), QStringLiteral("quantity:2"));
        window.reset();
        scripted.reset();
    }

    // The field may go away while its lookup is under way.
    void fieldClosedDuringLookup() {
        fqtest::ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const fqtest::RecordedRequest&) { return fqtest::ScriptedResponse::hold(); });
        auto scripted = std::make_unique<fqtest::GlobalClient>(server.baseUrl());
        open(tillConfig());

        scan(QStringLiteral("4174990076188"));
        QTRY_COMPARE(server.requestCount(), 1);
        window.reset();
        field = nullptr;
        server.answerHeld(0, fqtest::ScriptedResponse::json(200, productPage("Cola 0,5 l")));
        QTRY_COMPARE(scripted->requests().count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls.total(), 0);
        scripted.reset();
    }
};

QTEST_MAIN(TestProductLookupField)
#include "tst_product_lookup_field.moc"
