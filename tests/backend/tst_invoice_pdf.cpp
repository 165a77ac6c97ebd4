// Invoice PDFs as a PDF reader sees them: the server's own writer gives valid files (the cross-reference
// table's offsets exact, nothing embedded) whose text is the invoice's in its order, over as many
// pages as the lines need; text the standard fonts cannot show goes through Qt's text engine and
// arrives whole; the invoice's data survives its stored job, and jobs of earlier servers still render.
#include "backend/files/file_storage.h"
#include "backend/invoices/invoice_pdf.h"
#include "backend/invoices/invoice_renderer.h"
#include "backend/store/database.h"
#include "backend/store/invoice_jobs.h"
#include "backend/store/migrations.h"
#include "backend/store/record_store.h"

#include <QPdfDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

using namespace backend;

Q_DECLARE_METATYPE(backend::InvoiceDocument)

namespace {

InvoiceLine line(const char* label, const char* quantity, const char* unitPrice, int vat, qint64 cents) {
    return InvoiceLine{QString::fromUtf8(label), QString::fromUtf8(quantity), QString::fromUtf8(unitPrice),
                       vat, cents};
}

// A purchase of the shop: two VAT rates, a weighed and a price-coded article, deposits and a
// deposit return, umlauts and euro signs.
InvoiceDocument purchase() {
    InvoiceDocument doc;
    doc.shop.name = QStringLiteral("Lagerladen am Fluss");
    doc.shop.address = {QStringLiteral("Hafenstraße 3"), QStringLiteral("12345 Flussdorf")};
    doc.shop.taxNumber = QStringLiteral("12/345/67890");
    doc.shop.vatId = QStringLiteral("DE123456789");
    doc.number = QStringLiteral("RE-2026-000123");
    doc.issuedAt = QDateTime(QDate(2026, 7, 3), QTime(14, 22, 10), Qt::UTC);
    doc.customerName = QStringLiteral("KjG St. Marien Münster");
    doc.customerAddress = {QStringLiteral("Frau Özdemir"), QStringLiteral("Bergweg 7"),
                           QStringLiteral("48143 Münster")};
    doc.paymentText = QStringLiteral("Bezahlkarte ZYN8597777");
    doc.lines = {line("Mineralwasser 0,7 l", "6", "0,84 €", 19, 504),
                 line("Pfand Mehrweg", "6", "0,15 €", 19, 90),
                 line("Bergkäse", "1,255 kg", "24,90 €/kg", 7, 3125),
                 line("Käsetheke (Preis-EAN)", "1", "4,37 €", 7, 437),
                 line("Pfand Mehrweg (Rückgabe)", "-10", "0,15 €", 19, -150),
                 line("Preisänderung seit dem Scannen", "", "", 7, 12)};
    for (const InvoiceLine& l : doc.lines)
        doc.totalCents += l.totalCents;
    doc.tss.serialNumber = QStringLiteral("SIM-TSS-0001");
    doc.tss.transactionNumber = 4711;
    doc.tss.signatureCounter = 9876;
    doc.tss.startTime = doc.issuedAt.addSecs(-20);
    doc.tss.endTime = doc.issuedAt;
    doc.tss.processType = QStringLiteral("Kassenbeleg-V1");
    doc.tss.processData = QStringLiteral("Beleg^39.10_0.00_0.00_0.00_0.00^39.10:Unbar");
    doc.tss.signature =
        QStringLiteral("MEUCIQDk3r5mZ2p1cG9zZWx5IGxvbmcgc2lnbmF0dXJlIHRleHQ/K+bG9uZ2VyIHN0aWxs==");
    return doc;
}

InvoiceDocument refund() {
    InvoiceDocument doc = purchase();
    doc.lines = {line("Pfand Kiste (Rückgabe)", "-2", "3,10 €", 19, -620)};
    doc.totalCents = -620;
    return doc;
}

InvoiceDocument longLabels() {
    InvoiceDocument doc = purchase();
    doc.lines[0].label = QStringLiteral("Bio-Heumilch-Bergkäse vom Hof Sonnenhalde am Waldrand, mindestens "
                                        "zwölf Monate in der Höhle gereift");
    doc.lines[1].label =
        QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitänsmützenaufbewahrungsschachtel");
    doc.customerName = QStringLiteral("Gruppe   mit\tvielen  Leerzeichen");
    return doc;
}

InvoiceDocument sixtyLines() {
    InvoiceDocument doc = purchase();
    doc.lines.clear();
    doc.totalCents = 0;
    for (int i = 0; i < 60; ++i) {
        doc.lines.push_back(InvoiceLine{QStringLiteral("Artikel Nummer %1").arg(i + 1),
                                        QString::number(i % 3 + 1), QStringLiteral("1,99 €"), i % 2 ? 19 : 7,
                                        199 * (i % 3 + 1)});
        doc.totalCents += 199 * (i % 3 + 1);
    }
    return doc;
}

// Line ends, no-break spaces and runs of spaces as one space, the way the texts are compared.
QString flat(QString text) {
    text.replace(QChar(0x2029), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// A PDF as a reader (Qt PDF) sees it.
class ReadPdf {
public:
    explicit ReadPdf(const QByteArray& bytes) {
        if (!m_file.open() || m_file.write(bytes) != bytes.size() || !m_file.flush())
            return;
        if (m_document.load(m_file.fileName()) != QPdfDocument::Error::None)
            return;
        pages = m_document.pageCount();
        title = m_document.metaData(QPdfDocument::MetaDataField::Title).toString();
        for (int page = 0; page < pages; ++page)
            texts.append(flat(m_document.getAllText(page).text()));
    }

    // Where a page shows the text from the first occurrence of from to the next of to, in points.
    QRectF bounds(int page, const QString& from, const QString& to) {
        const QString raw = m_document.getAllText(page).text();
        const qsizetype start = raw.indexOf(from);
        const qsizetype end = start < 0 ? -1 : raw.indexOf(to, start);
        if (end < 0)
            return QRectF();
        return m_document
            .getSelectionAtIndex(page, static_cast<int>(start), static_cast<int>(end + to.size() - start))
            .boundingRectangle();
    }

    int pages = 0;
    QString title;
    QStringList texts; // per page, flattened

private:
    QTemporaryFile m_file;
    QPdfDocument m_document;
};

// Every object where the cross-reference table says it starts, and the table where startxref says:
// a reader repairs a wrong table quietly, so the offsets are checked here.
QString xrefFault(const QByteArray& pdf) {
    const qsizetype startxref = pdf.lastIndexOf("startxref\n");
    if (startxref < 0)
        return QStringLiteral("no startxref");
    const qsizetype xref = pdf.mid(startxref + 10).split('\n').value(0).toLongLong();
    if (!pdf.mid(xref).startsWith("xref\n0 "))
        return QStringLiteral("startxref %1 is not the table").arg(xref);
    const QList<QByteArray> head = pdf.mid(xref).split('\n');
    const int count = head.value(1).split(' ').value(1).toInt();
    const qsizetype entries = xref + head[0].size() + head[1].size() + 2;
    for (int object = 1; object < count; ++object) {
        const QByteArray entry = pdf.mid(entries + 20 * object, 20);
        if (entry.size() != 20 || !entry.endsWith(" n \n"))
            return QStringLiteral("entry %1 malformed: %2").arg(object).arg(QString::fromLatin1(entry));
        const QByteArray expected = QByteArray::number(object) + " 0 obj";
        if (!pdf.mid(entry.left(10).toLongLong()).startsWith(expected))
            return QStringLiteral("object %1 not at its offset").arg(object);
    }
    if (!pdf.contains("trailer\n<< /Size " + QByteArray::number(count)))
        return QStringLiteral("trailer size");
    return QString();
}

// Where the texts are missing or out of order in text, the first one that is.
QString missingInOrder(const QString& text, const QStringList& parts) {
    qsizetype from = 0;
    for (const QString& part : parts) {
        const qsizetype at = text.indexOf(flat(part), from);
        if (at < 0)
            return part;
        from = at + flat(part).size();
    }
    return QString();
}

bool embedsFonts(const QByteArray& pdf) {
    return pdf.contains("/FontFile");
}

} // namespace

class TestInvoicePdf : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesTheInvoiceItself_data() {
        QTest::addColumn<InvoiceDocument>("invoice");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QStringList>("texts"); // in this order, over all pages

        const QStringList head{"Lagerladen am Fluss", "Hafenstraße 3", "12345 Flussdorf",
                               "Steuernummer: 12/345/67890", "USt-IdNr.: DE123456789"};
        const QStringList tss{
            "TSS-Daten",
            "Seriennummer: SIM-TSS-0001",
            "Transaktionsnummer: 4711",
            "Signaturzähler: 9876",
            "Beginn: 03.07.2026 16:21:50",
            "Ende: 03.07.2026 16:22:10",
            "Prozesstyp: Kassenbeleg-V1",
            "Prozessdaten: Beleg^39.10_0.00_0.00_0.00_0.00^39.10:Unbar",
            "Signatur: MEUCIQDk3r5mZ2p1cG9zZWx5IGxvbmcgc2lnbmF0dXJlIHRleHQ/K+bG9uZ2VyIHN0aWxs==",
            "Vielen Dank für Ihren Einkauf!"};
        const QStringList facts{"Rechnungsnummer: RE-2026-000123", "Rechnungsdatum: 03.07.2026",
                                "Uhrzeit: 16:22 Uhr", "Zahlungsart: Bezahlkarte ZYN8597777"};
        // 19 %: 504 + 90 - 150 = 444 gross, 373 net; 7 %: 3125 + 437 + 12 = 3574 gross, 3340 net.
        QTest::newRow("purchase") << purchase() << 1
                                  << head +
                                         QStringList{"KjG St. Marien Münster", "Frau Özdemir", "Bergweg 7",
                                                     "48143 Münster", "Rechnung"} +
                                         facts +
                                         QStringList{"Pos. Artikel Menge Einzelpreis MwSt. Betrag",
                                                     "1 Mineralwasser 0,7 l 6 0,84 € 19 % 5,04 €",
                                                     "2 Pfand Mehrweg 6 0,15 € 19 % 0,90 €",
                                                     "3 Bergkäse 1,255 kg 24,90 €/kg 7 % 31,25 €",
                                                     "4 Käsetheke (Preis-EAN) 1 4,37 € 7 % 4,37 €",
                                                     "5 Pfand Mehrweg (Rückgabe) -10 0,15 € 19 % -1,50 €",
                                                     "6 Preisänderung seit dem Scannen 7 % 0,12 €",
                                                     "MwSt.-Satz Netto MwSt. Brutto",
                                                     "19 % 3,73 € 0,71 € 4,44 €",
                                                     "7 % 33,40 € 2,34 € 35,74 €",
                                                     "Summe 37,13 € 3,05 € 40,18 €",
                                                     "Gesamtbetrag: 40,18 €"} +
                                         tss;
        QTest::newRow("refund") << refund() << 1
                                << QStringList{"Rechnung (Erstattung)",
                                               "Rechnungsnummer: RE-2026-000123",
                                               "1 Pfand Kiste (Rückgabe) -2 3,10 € 19 % -6,20 €",
                                               "Summe -5,21 € -0,99 € -6,20 €",
                                               "Erstattungsbetrag: 6,20 €",
                                               "TSS-Daten"};
        // A long label wraps in its column, a word too long for it at any letter; runs of white
        // space are one space, as in HTML.
        QTest::newRow("long labels") << longLabels() << 1
                                     << QStringList{"Gruppe mit vielen Leerzeichen",
                                                    "1 Bio-Heumilch-Bergkäse",
                                                    "gereift 6 0,84 € 19 % 5,04 €",
                                                    "2 Donaudampf",
                                                    "0,15 € 19 % 0,90 €",
                                                    "Gesamtbetrag: 40,18 €"};
        // The codes of WinAnsi beyond Latin-1 (quotes, dashes, the euro sign and the letters of
        // neighbouring languages) and Latin-1's own.
        InvoiceDocument typography = purchase();
        typography.lines[0].label = QStringLiteral("„Bio“-Äpfel – ‚süß‘ … — • ™ ‰ Œœ Šš Žž Ÿ ÿ ß ñ ø");
        typography.customerName = QStringLiteral("Chorgemeinschaft «Ökumene» Straße");
        QTest::newRow("typography") << typography << 1
                                    << QStringList{
                                           "Chorgemeinschaft «Ökumene» Straße",
                                           "1 „Bio“-Äpfel – ‚süß‘ … — • ™ ‰ Œœ Šš Žž Ÿ ÿ ß ñ ø 6 0,84 €"};
        QStringList sixty{"Pos. Artikel Menge Einzelpreis MwSt. Betrag",
                          "1 Artikel Nummer 1 1 1,99 € 7 % 1,99 €"};
        for (int i = 2; i <= 60; ++i)
            sixty.append(QStringLiteral("%1 Artikel Nummer %1 ").arg(i));
        sixty += QStringList{"Summe", "Gesamtbetrag: 238,80 €", "Signatur:", "Vielen Dank"};
        QTest::newRow("sixty lines") << sixtyLines() << 3 << sixty;
    }
    void writesTheInvoiceItself() {
        QFETCH(InvoiceDocument, invoice);
        QFETCH(int, pages);
        QFETCH(QStringList, texts);

        const QByteArray pdf = InvoicePdf::render(invoice);
        QVERIFY(pdf.startsWith("%PDF-1.4\n"));
        QVERIFY2(!embedsFonts(pdf), "the standard fonts need no embedding");
        QVERIFY(pdf.contains("/BaseFont /Helvetica /Encoding /WinAnsiEncoding"));
        const QString fault = xrefFault(pdf);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        ReadPdf read(pdf);
        QCOMPARE(read.pages, pages);
        QCOMPARE(read.title, QStringLiteral("Rechnung RE-2026-000123"));
        const QString all = read.texts.join(QLatin1Char(' '));
        const QString missing = missingInOrder(all, texts);
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("%1 missing or out of order in:\n%2").arg(missing, all)));
        // Every label whole, however it wrapped.
        QString compact = all;
        compact.remove(QLatin1Char(' '));
        for (const InvoiceLine& l : invoice.lines)
            QVERIFY2(compact.contains(flat(l.label).remove(QLatin1Char(' '))), qPrintable(l.label));
        for (int page = 0; page < pages; ++page) {
            // Each page ends with its number.
            QVERIFY2(read.texts[page].trimmed().endsWith(QStringLiteral(" %1").arg(page + 1)),
                     qPrintable(read.texts[page]));
        }
        // Each further page with lines starts with the lines table's header again; the positions run
        // on without a gap.
        const QRegularExpression row(QStringLiteral("(\\d+) Artikel Nummer \\1 "));
        int last = 0;
        for (int page = 0; page < pages && invoice.lines.size() == 60; ++page) {
            if (page > 0 && last < 60)
                QVERIFY2(read.texts[page].startsWith(
                             QStringLiteral("Pos. Artikel Menge Einzelpreis MwSt. Betrag")),
                         qPrintable(read.texts[page]));
            QRegularExpressionMatchIterator rows = row.globalMatch(read.texts[page]);
            while (rows.hasNext()) {
                const int position = rows.next().captured(1).toInt();
                QCOMPARE(position, last + 1);
                last = position;
            }
        }
        QCOMPARE(last, invoice.lines.size() == 60 ? 60 : 0);
    }

    // A label wider than its column wraps inside it, at spaces and a word too long for a line at any
    // letter: none of it reaches into the quantities (right-aligned, the widest starts at the
    // column's left edge).
    void longLabelsStayInTheirColumn() {
        ReadPdf read(InvoicePdf::render(longLabels()));
        QCOMPARE(read.pages, 1);
        const QRectF quantity = read.bounds(0, QStringLiteral("1,255 kg"), QStringLiteral("kg"));
        QVERIFY(!quantity.isEmpty());
        for (const auto& [from, to] :
             {std::pair{"Bio-Heumilch", "gereift"}, std::pair{"Donaudampf", "schachtel"}}) {
            const QRectF label = read.bounds(0, QString::fromUtf8(from), QString::fromUtf8(to));
            QVERIFY2(!label.isEmpty(), from);
            QVERIFY2(label.height() > 2 * quantity.height(), from); // wrapped onto further lines
            QVERIFY2(
                label.right() < quantity.left(),
                qPrintable(
                    QStringLiteral("%1: %2 reaches %3").arg(from).arg(label.right()).arg(quantity.left())));
        }
    }

    // The standard fonts have no Cyrillic, no Greek and no symbols like these: such an invoice is
    // laid out by Qt's text engine with fonts embedded, and its text arrives whole.
    void textTheStandardFontsCannotShowGoesThroughQt_data() {
        QTest::addColumn<InvoiceDocument>("invoice");
        QTest::addColumn<QString>("text");
        InvoiceDocument cyrillic = purchase();
        cyrillic.customerName = QStringLiteral("Группа Иванов");
        QTest::newRow("group in Cyrillic") << cyrillic << cyrillic.customerName;
        InvoiceDocument greek = purchase();
        greek.lines[2].label = QStringLiteral("Feta Ελληνικό");
        QTest::newRow("label in Greek") << greek << greek.lines[2].label;
        InvoiceDocument symbol = purchase();
        symbol.lines[0].label = QStringLiteral("Kaffee ☕ to go");
        QTest::newRow("symbol") << symbol << symbol.lines[0].label;
        InvoiceDocument control = purchase();
        control.paymentText = QStringLiteral("Bezahlkarte\u0007ZYN");
        QTest::newRow("control character") << control << QStringLiteral("Bezahlkarte");
    }
    void textTheStandardFontsCannotShowGoesThroughQt() {
        QFETCH(InvoiceDocument, invoice);
        QFETCH(QString, text);
        const QByteArray pdf = InvoicePdf::render(invoice);
        QVERIFY(pdf.startsWith("%PDF-"));
        QVERIFY(embedsFonts(pdf));
        ReadPdf read(pdf);
        QCOMPARE(read.pages, 1);
        QCOMPARE(read.title, QStringLiteral("Rechnung RE-2026-000123"));
        const QString missing =
            missingInOrder(read.texts.join(QLatin1Char(' ')), {QStringLiteral("Lagerladen am Fluss"), text,
                                                               QStringLiteral("Gesamtbetrag: 40,18 €")});
        QVERIFY2(missing.isEmpty(),
                 qPrintable(missing + QStringLiteral(" missing in:\n") + read.texts.join(' ')));
    }

    // What a booking stores for its invoice gives the same invoice back; anything else is refused.
    void invoiceDataSurvivesItsJob() {
        InvoiceDocument invoice = purchase();
        invoice.tss.endTime = QDateTime(); // an open transaction prints "–"
        invoice.shop.footer.clear();
        const std::optional<InvoiceDocument> back = InvoiceDocument::fromJson(invoice.toJson());
        QVERIFY(back);
        QCOMPARE(InvoicePdf::html(*back), InvoicePdf::html(invoice));
        QCOMPARE(back->issuedAt, invoice.issuedAt);
        QVERIFY(!back->tss.endTime.isValid());
        QCOMPARE(back->totalCents, invoice.totalCents);
        QCOMPARE(back->lines.size(), invoice.lines.size());
        QCOMPARE(back->lines[2].vatPercent, 7);

        for (const QByteArray& broken :
             {QByteArray("{"), QByteArray("[]"), QByteArray("{}"),
              invoice.toJson().replace("\"lines\":[", "\"lines\":\"x\",\"y\":["),
              invoice.toJson().replace("\"number\":", "\"numbr\":"),
              invoice.toJson().replace("\"total_cents\":4018", "\"total_cents\":\"4018\""),
              invoice.toJson().replace("2026-07-03T14:22:10.000Z", "3. Juli")})
            QVERIFY2(!InvoiceDocument::fromJson(broken), broken.constData());
    }

    // The worker renders a booking's job from its data; a job whose data cannot be read stays for
    // the next try instead of becoming an empty file. A data folder of an earlier server gets the new
    // column, and its jobs with HTML still render.
    void jobsRenderFromTheirData() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("data.db"));
        {
            Database old(path);
            old.exec(
                QStringLiteral("CREATE TABLE _invoice_jobs (purchase TEXT PRIMARY KEY NOT NULL, file TEXT "
                               "NOT NULL, title TEXT NOT NULL, html TEXT NOT NULL)"));
            old.exec(
                QStringLiteral("INSERT INTO _invoice_jobs VALUES ('pur000000000001', 'alt.pdf', 'Rechnung "
                               "RE-2025-000001', '<p>Rechnung RE-2025-000001</p>')"));
        }
        Database db(path);
        db.migrate(Schema::shop(), migrations());
        RecordStore store(db, Schema::shop());
        FileStorage files(dir.filePath(QStringLiteral("storage")));
        const CollectionDef& purchases = store.collection(QStringLiteral("purchases"));
        const auto purchaseRecord = [&](const char* id) {
            store.create(purchases, Json{{"id", id}, {"invoice", std::string(id) + ".pdf"}}, {true, false});
        };
        purchaseRecord("pur000000000001");
        purchaseRecord("pur000000000002");
        purchaseRecord("pur000000000003");

        InvoiceJobs jobs(db);
        const InvoiceDocument invoice = purchase();
        jobs.add({QStringLiteral("pur000000000002"), QStringLiteral("neu.pdf"), InvoicePdf::title(invoice),
                  QString(), invoice.toJson()});
        jobs.add({QStringLiteral("pur000000000003"), QStringLiteral("kaputt.pdf"), InvoicePdf::title(invoice),
                  QString(), QByteArray("{\"number\": 1")});
        QCOMPARE(jobs.find(QStringLiteral("pur000000000001"))->html,
                 QStringLiteral("<p>Rechnung RE-2025-000001</p>"));
        QVERIFY(jobs.find(QStringLiteral("pur000000000001"))->document.isEmpty());

        InvoiceRenderer renderer(store, files);
        QSignalSpy rendered(&renderer, &InvoiceRenderer::rendered);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("pur000000000003.*not stored")));
        renderer.renderPending();
        renderer.waitForDone();
        QTRY_COMPARE(rendered.size(), 2);

        const QByteArray earlier =
            files.read(purchases, QStringLiteral("pur000000000001"), QStringLiteral("alt.pdf"))
                .value_or(QByteArray());
        QVERIFY(embedsFonts(earlier));
        QVERIFY(ReadPdf(earlier).texts.value(0).contains(QStringLiteral("Rechnung RE-2025-000001")));
        const QByteArray booked =
            files.read(purchases, QStringLiteral("pur000000000002"), QStringLiteral("neu.pdf"))
                .value_or(QByteArray());
        QVERIFY(!embedsFonts(booked));
        QVERIFY(ReadPdf(booked).texts.value(0).contains(QStringLiteral("Gesamtbetrag: 40,18 €")));
        QVERIFY(!files.read(purchases, QStringLiteral("pur000000000003"), QStringLiteral("kaputt.pdf")));
        QVERIFY(jobs.find(QStringLiteral("pur000000000003")));
        QCOMPARE(jobs.all().size(), size_t(1));
    }
};

QTEST_MAIN(TestInvoicePdf)
#include "tst_invoice_pdf.moc"
