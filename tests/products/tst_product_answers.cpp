// The product screen when answers come late: the backend is a scripted server that holds chosen
// answers until the test releases them. A reload never keeps a chosen product from being shown, a
// stock change confirmed or answered while a reload replaced the overview is still booked and shown,
// the correction dialog keeps its input when the backend refuses it, and the editor shows a refusal
// under the refused field.

#include "products/api_test_util.h"
#include "support/scripted_http_server.h"
#include "support/test_window.h"
#include "support/type_text.h"

#include "products/product_edit_screen.h"
#include "products/product_overview_view.h"
#include "products/product_screen.h"
#include "products/stock_adjustment_dialog.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/modal_host.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"
#include "ui/window_services.h"

#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QTest>

using fqtest::RecordedRequest;
using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;
using pocketbase::Json;

namespace {

// Product reads are GETs on this prefix followed directly by the id; answer() takes everything
// after the prefix as the id.
const QByteArray kProductPath = "/api/collections/products/records/";
const QByteArray kMovementsPath = "/api/collections/stock_movements/records";
// Bookings are POSTs to this prefix, then the product id, then "/stock"; bookedProduct() relies on
// that layout.
const QByteArray kProductRoute = "/api/fennaquist/products/";

// Only id and label are set, which is what onProductResolved needs to start a load; the screen
// then reads the full record from the server, and that read is what holdProductReads can hold.
Product product(const QString& id) {
    Product::Fields fields;
    fields.id = id;
    fields.label = QStringLiteral("Produkt ") + id;
    return Product(fields);
}

// The product id of a stock booking's path, empty for any other request.
QString bookedProduct(const RecordedRequest& request) {
    // Any other method, or a path not ending in "/stock", yields an empty string, so callers use
    // isEmpty() to tell bookings from other requests.
    if (request.method != "POST" || !request.path.startsWith(kProductRoute) ||
        !request.path.endsWith("/stock"))
        return QString();
    // For "POST /api/fennaquist/products/prda/stock", rest is "prda/stock" and the part before the
    // first slash is "prda".
    const QByteArray rest = request.path.mid(kProductRoute.size());
    return QString::fromLatin1(rest.left(rest.indexOf('/')));
}

// The booked amount comes from the request body's "delta" field, which counts as 0 when absent.
qint64 deltaOf(const RecordedRequest& request) {
    return Json::parse(request.body.toStdString()).value("delta", qint64(0));
}

} // namespace

// A scripted server stands in for the backend, and answer() decides each reply; the tests hold
// chosen answers and release them with answerHeld to force late arrivals.
class TestProductAnswers final : public QObject {
    Q_OBJECT

private:
    // Started fresh in init() and stopped in cleanup(), so requests and held answers never carry
    // over between tests.
    fqtest::ScriptedSession scripted;
    std::unique_ptr<fqtest::TestWindow> window;
    // Points into the widget tree that window shows; cleanup() clears it only after resetting
    // window.
    ProductScreen* screen = nullptr;

    // The backend's state: stock by product id; which answers wait for the test.
    QHash<QString, qint64> stock;
    // While set, every booking is held and the stock map is left unchanged. The test must then
    // update stock itself before releasing the booking with its own response.
    bool holdBookings = false;
    // Ids whose product reads are held, which keeps the screen in its loading state until the test
    // answers.
    QSet<QString> holdProductReads;

    // Routes each request: product reads get a record built from the stock map, the movements list
    // is always an empty first page, and bookings change stock. Anything else gets a 404 error
    // body.
    ScriptedResponse answer(const RecordedRequest& request) {
        if (request.method == "GET" && request.path.startsWith(kProductPath)) {
            const QString id = QString::fromLatin1(request.path.mid(kProductPath.size()));
            if (holdProductReads.contains(id))
                return ScriptedResponse::hold();
            return ScriptedResponse::json(200, productJson(id));
        }
        if (request.method == "GET" && request.path == kMovementsPath)
            return ScriptedResponse::json(
                200, R"({"page":1,"perPage":10,"totalItems":0,"totalPages":0,"items":[]})");
        const QString booked = bookedProduct(request);
        if (!booked.isEmpty()) {
            if (holdBookings)
                return ScriptedResponse::hold();
            // Applies the delta and replies with the new total. For example, prda at 10 plus a
            // delta of 10 gives {"stock":20}, and the reload that follows reads the same 20.
            stock[booked] += deltaOf(request);
            return ScriptedResponse::json(200, QByteArray("{\"stock\":") + QByteArray::number(stock[booked]) +
                                                   '}');
        }
        return ScriptedResponse::json(404, R"({"code":404,"message":"Nicht gefunden.","data":{}})");
    }

    // The stock comes from the map, and an unknown id reads as 0; every other field is fixed.
    QByteArray productJson(const QString& id) const {
        const Json record{{"id", id.toStdString()},
                          {"collectionName", "products"},
                          {"name", "Produkt " + id.toStdString()},
                          {"price_gross_cents", 100},
                          {"vat", 7},
                          {"ean", 4000000000011LL},
                          {"stock", stock.value(id)},
                          {"special_type", "none"},
                          {"internal_product_no", "100001"},
                          {"shortcode", ""}};
        return QByteArray::fromStdString(record.dump());
    }

    // Counts every booking the server has recorded since init() for this id with exactly this
    // delta, whether it was answered or held.
    qsizetype bookingsOf(const QString& id, qint64 delta) const {
        qsizetype n = 0;
        for (const RecordedRequest& request : scripted.server()->requests())
            n += bookedProduct(request) == id && deltaOf(request) == delta ? 1 : 0;
        return n;
    }

    void openScreen() {
        screen = new ProductScreen;
        window = std::make_unique<fqtest::TestWindow>(screen);
        // The screen is shown and activated before any test clicks or types, so keys and clicks
        // reach it.
        QVERIFY(window->showAndActivate());
    }

    // Returns null if the overview does not appear or loading does not end within the wait, so
    // callers can QVERIFY the result.
    ProductOverviewView* show(const QString& id) {
        screen->onProductResolved(product(id));
        if (!QTest::qWaitFor([&] { return screen->overviewView() && !screen->isLoading(); }))
            return nullptr;
        return screen->overviewView();
    }

    // The stock card text must equal the plain decimal number; for example, 9 must read "9".
    bool shows(const QString& id, qint64 expectedStock) const {
        return !screen->isLoading() && screen->overviewView() &&
               screen->overviewView()->overview().product.id() == id &&
               screen->overviewView()->stockCard()->stockText() == QString::number(expectedStock);
    }

    // Null when no dialog is open or the top dialog is of another type.
    StockAdjustmentDialog* stockDialog() const {
        return qobject_cast<StockAdjustmentDialog*>(window->modalHost()->topDialog());
    }

    // Clicks five pixels in from the top-left corner of the widget rather than at its centre.
    void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5)); }

private Q_SLOTS:
    void init() {
        QVERIFY(scripted.start());
        scripted.server()->setHandler([this](const RecordedRequest& request) { return answer(request); });
        // Every test starts with prda at 10 and prdb at 50 and with nothing held.
        stock = {{QStringLiteral("prda"), 10}, {QStringLiteral("prdb"), 50}};
        holdBookings = false;
        holdProductReads.clear();
    }

    void cleanup() {
        // The window goes before the server stops.
        window.reset();
        screen = nullptr;
        scripted.stop();
    }

    // A booking of product A answers while product B is loading: B is still shown, the spinner goes.
    void reloadKeepsTheChosenProduct() {
        openScreen();
        ProductOverviewView* view = show(QStringLiteral("prda"));
        QVERIFY(view);
        // Set only for the "+1" click, so this booking is held; it is cleared again right after so
        // that later bookings answer at once.
        holdBookings = true;
        click(view->stockCard()->buttons()[1]); // "+1"
        QTRY_COMPARE(scripted.server()->heldRequests(), 1);
        // The index of the held booking is kept so that answerHeld can release exactly it later.
        const qsizetype booking = scripted.server()->lastIndexOf(
            [](const RecordedRequest& r) { return !bookedProduct(r).isEmpty(); });
        holdBookings = false;

        holdProductReads.insert(QStringLiteral("prdb"));
        screen->onProductResolved(product(QStringLiteral("prdb")));
        // Two held requests: A's booking and B's product read, so B is still loading when A's
        // answer arrives.
        QTRY_COMPARE(scripted.server()->heldRequests(), 2);
        QVERIFY(screen->isLoading());
        const qsizetype read =
            scripted.server()->lastIndexOf([](const RecordedRequest& r) { return r.path.endsWith("/prdb"); });

        // Held answers bypass answer(), so the test books the +1 itself: 10 + 1 = 11, which
        // matches the released body.
        stock[QStringLiteral("prda")] += 1;
        scripted.server()->answerHeld(booking, ScriptedResponse::json(200, R"({"stock":11})"));
        // Lifted before releasing the read, so any further read of prdb is answered at once.
        holdProductReads.clear();
        scripted.server()->answerHeld(read, ScriptedResponse::json(200, productJson(QStringLiteral("prdb"))));
        // B with its 50 must be shown, not A with 11, and loading must have ended.
        QTRY_VERIFY(shows(QStringLiteral("prdb"), 50));
    }

    // A correction confirmed after a reload replaced the overview that opened the dialog is booked,
    // and the overview then shows it.
    void correctionConfirmedAfterAReloadIsBooked() {
        openScreen();
        ProductOverviewView* view = show(QStringLiteral("prda"));
        QVERIFY(view);
        holdBookings = true;
        click(view->stockCard()->buttons()[1]); // "+1"
        QTRY_COMPARE(scripted.server()->heldRequests(), 1);
        const qsizetype booking = scripted.server()->lastIndexOf(
            [](const RecordedRequest& r) { return !bookedProduct(r).isEmpty(); });
        holdBookings = false;

        // The dialog opens while the "+1" booking is still held.
        click(view->stockCard()->buttons()[4]); // "Korrektur…"
        QTRY_VERIFY(stockDialog());
        StockAdjustmentDialog* dialog = stockDialog();
        stock[QStringLiteral("prda")] += 1;
        // Releasing the booking reloads the screen and replaces the overview that opened the
        // dialog, while the dialog stays open.
        scripted.server()->answerHeld(booking, ScriptedResponse::json(200, R"({"stock":11})"));
        QTRY_VERIFY(screen->overviewView() != view); // reloaded under the open dialog

        dialog->deltaField()->setFocus();
        // After the +1, 11 − 2 = 9 is what the overview must show.
        fqtest::typeText(dialog->deltaField(), QStringLiteral("-2"));
        click(dialog->saveButton());
        // Exactly one booking of −2, so a confirm after the reload is neither lost nor sent twice.
        QTRY_COMPARE(bookingsOf(QStringLiteral("prda"), -2), qsizetype(1));
        QTRY_VERIFY(!stockDialog());
        QTRY_VERIFY(shows(QStringLiteral("prda"), 9));
    }

    // A quick booking that answers after a reload replaced its overview is shown: the new stock after
    // a reload, or the failure as its toast.
    void lateBookingAnswerIsShown_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("shownStock");
        QTest::addColumn<QString>("toast");
        // Booked: 10 plus the immediate +10 is 20, then the late +1 makes 21. Refused: the stock
        // stays at 20 and an error toast appears.
        QTest::newRow("booked") << 200 << qint64(21) << QString();
        QTest::newRow("refused") << 400 << qint64(20) << QStringLiteral("Fehler: ");
    }
    void lateBookingAnswerIsShown() {
        QFETCH(int, status);
        QFETCH(qint64, shownStock);
        QFETCH(QString, toast);
        openScreen();
        ProductOverviewView* view = show(QStringLiteral("prda"));
        QVERIFY(view);
        holdBookings = true;
        click(view->stockCard()->buttons()[1]); // "+1", held
        QTRY_COMPARE(scripted.server()->heldRequests(), 1);
        const qsizetype booking = scripted.server()->lastIndexOf(
            [](const RecordedRequest& r) { return !bookedProduct(r).isEmpty(); });
        holdBookings = false;
        QVERIFY(view->stockCard()->isBusy());
        // The +10 is answered at once while the +1 is still held, so the reload shows 20 with the
        // card still busy.
        click(view->stockCard()->buttons()[2]); // "+10", answered at once
        QTRY_VERIFY(shows(QStringLiteral("prda"), 20));
        // The booking still running shows on the new overview too.
        QVERIFY(screen->overviewView()->stockCard()->isBusy());

        if (status == 200) {
            // The map is updated before the release so that the reload after the answer reads 21.
            stock[QStringLiteral("prda")] += 1;
            scripted.server()->answerHeld(booking, ScriptedResponse::json(200, R"({"stock":21})"));
        } else {
            scripted.server()->answerHeld(
                booking, ScriptedResponse::json(400, R"({"code":400,"message":"Nicht gebucht.","data":{}})"));
        }
        QTRY_VERIFY(shows(QStringLiteral("prda"), shownStock));
        QTRY_VERIFY(!screen->overviewView()->stockCard()->isBusy());
        // Only the refused row names a toast to check.
        if (!toast.isEmpty())
            QTRY_VERIFY(window->toasts()->text().startsWith(toast));
    }

    // The backend refuses the correction's note: the dialog stays open with everything typed and the
    // message under the note; corrected, the same dialog books.
    void refusedCorrectionKeepsTheInput() {
        openScreen();
        ProductOverviewView* view = show(QStringLiteral("prda"));
        QVERIFY(view);
        click(view->stockCard()->buttons()[4]); // "Korrektur…"
        QTRY_VERIFY(stockDialog());
        StockAdjustmentDialog* dialog = stockDialog();
        dialog->deltaField()->setFocus();
        fqtest::typeText(dialog->deltaField(), QStringLiteral("-5"));
        dialog->noteField()->setFocus();
        fqtest::typeText(dialog->noteField(), QStringLiteral("abgelaufen"));
        // Queued for the next request, so the save receives this refusal. It is keyed "note" so
        // the dialog can place the message under that field.
        scripted.server()->enqueue(ScriptedResponse::json(
            400,
            R"({"code":400,"message":"Die Notiz hat höchstens 500 Zeichen.","data":)"
            R"({"note":{"code":"validation_length_too_long","message":"Die Notiz hat höchstens 500 Zeichen."}}})"));
        click(dialog->saveButton());
        QTRY_COMPARE(dialog->noteErrorText(), QStringLiteral("Die Notiz hat höchstens 500 Zeichen."));
        QCOMPARE(stockDialog(), dialog);
        QCOMPARE(dialog->deltaField()->text(), QStringLiteral("-5"));
        QCOMPARE(dialog->noteField()->toPlainText(), QStringLiteral("abgelaufen"));
        QCOMPARE(dialog->chosenType(), StockAdjustmentType::loss);
        // Save stays disabled after the refusal until the input changes.
        QVERIFY(!dialog->saveButton()->isEnabled());
        QVERIFY(shows(QStringLiteral("prda"), 10));

        // One more character clears the refusal, and the second save goes through answer(): 10 − 5
        // = 5.
        fqtest::typeText(dialog->noteField(), QStringLiteral("!"));
        QCOMPARE(dialog->noteErrorText(), QString());
        click(dialog->saveButton());
        QTRY_VERIFY(!stockDialog());
        QTRY_VERIFY(shows(QStringLiteral("prda"), 5));
    }

    // The client refuses a note over the backend's limit before sending.
    void overlongNoteIsRefusedBeforeSending() {
        // The dialog is used here without a product screen; the label and the stock of 10 are
        // passed to it directly.
        auto* dialog = new StockAdjustmentDialog(QStringLiteral("Cola 0,5 l"), 10);
        window = std::make_unique<fqtest::TestWindow>();
        QVERIFY(window->showAndActivate());
        auto pending =
            ui::showDialog<StockAdjustmentResult>(window->services(), dialog, ui::DialogOptions{false});
        QTRY_VERIFY(dialog->deltaField()->hasFocus());
        fqtest::typeText(dialog->deltaField(), QStringLiteral("3"));
        QVERIFY(dialog->saveButton()->isEnabled());
        // Exactly 500 characters are set without key events, then one typed "x" makes 501, which
        // goes over the limit.
        dialog->noteField()->setPlainText(QString(500, QLatin1Char('n')));
        dialog->noteField()->setFocus();
        fqtest::typeText(dialog->noteField(), QStringLiteral("x"));
        QCOMPARE(dialog->noteErrorText(), QStringLiteral("Die Notiz hat höchstens 500 Zeichen."));
        QVERIFY(!dialog->saveButton()->isEnabled());
        // Back to 500 characters, which is within the limit again, so the error clears and save is
        // enabled.
        QTest::keyClick(dialog->noteField(), Qt::Key_Backspace);
        QCOMPARE(dialog->noteErrorText(), QString());
        QVERIFY(dialog->saveButton()->isEnabled());
        // The check happens on the client: no request reaches the server.
        QCOMPARE(scripted.server()->requestCount(), qsizetype(0));
    }

    // A field the backend refuses shows its German message under that field; the input stays.
    void editorShowsARefusalUnderItsField() {
        Product::Fields fields;
        fields.id = QStringLiteral("prda");
        fields.label = QStringLiteral("Apfelschorle");
        fields.priceGrossCents = 129;
        fields.vat = 7;
        fields.ean = 4000000000011LL;
        fields.internalProductCode = QStringLiteral("100001");
        auto* page = new ProductEditScreen(Product(fields), std::nullopt, std::nullopt);
        window = std::make_unique<fqtest::TestWindow>(page);
        QVERIFY(window->showAndActivate());
        // Queued for the save, this refusal is keyed "name" and must appear under the name field.
        scripted.server()->enqueue(ScriptedResponse::json(
            400,
            R"({"code":400,"message":"Der Name hat höchstens 200 Zeichen.","data":)"
            R"({"name":{"code":"validation_length_too_long","message":"Der Name hat höchstens 200 Zeichen."}}})"));
        click(page->saveButton());
        QTRY_COMPARE(page->nameField()->errorText(), QStringLiteral("Der Name hat höchstens 200 Zeichen."));
        QTRY_VERIFY(!page->isSaving());
        QCOMPARE(page->nameField()->text(), QStringLiteral("Apfelschorle"));
        // The 129 cents entered as the price are still shown as "1,29".
        QCOMPARE(page->priceField()->text(), QStringLiteral("1,29"));
        // The toast must not show the client exception's class name.
        QVERIFY(!window->toasts()->text().contains(QStringLiteral("ClientException")));
        QVERIFY(page->saveButton()->isEnabled());
    }
};

QTEST_MAIN(TestProductAnswers)
#include "tst_product_answers.moc"
