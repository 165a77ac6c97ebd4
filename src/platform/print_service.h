#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

class QPrinter;

namespace platform {

class PreferencesStore;

// The end of a print request: either it went through, or the German reason the cashier reads.
struct PrintResult {
    std::optional<QString> error;

    bool succeeded() const { return !error.has_value(); }

    static PrintResult success() { return {}; }
    static PrintResult failure(QString reason) { return {std::move(reason)}; }
};

// Prints PDF documents (invoices) on the till's printer.
class PrintService {
public:
    PrintService() = default;
    virtual ~PrintService() = default;
    Q_DISABLE_COPY_MOVE(PrintService)

    // Lays out every page of the PDF document and prints them as one job named jobName (the name the
    // print queue shows and a PDF printer gives its file). Returns once the job has been handed to the
    // print system, not when the paper is out.
    virtual PrintResult printPdf(const QByteArray& pdf, const QString& jobName) = 0;
};

// How a PDF document is rasterised for a printer.
struct PdfPrintOptions {
    // Pages are rendered at the printer's resolution, but at most this: beyond 600 dpi an invoice gains
    // nothing visible while the page image grows fourfold with each doubling.
    int maxRenderDpi = 600;
    // A page image never takes more memory than this; a larger page is rendered at a lower resolution
    // (an A4 page then at about 415 dpi).
    qsizetype maxPageImageBytes = qsizetype(64) * 1024 * 1024;
};

// Prints every page of the PDF document onto printer, which is set up but not yet printing: each page
// in its own paper size without margins, rendered by QtPdf. printer's document name becomes jobName.
// A document that cannot be read sends nothing to the printer; a page that cannot be rendered aborts
// the job, so no partial document is printed.
PrintResult printPdfDocument(const QByteArray& pdf, const QString& jobName, QPrinter& printer,
                             PdfPrintOptions options = {});

// Prints through the system's print support (CUPS on Linux) on the printer chosen for this till: the
// one remembered in the preferences store under "printer_name", else the system's default printer.
class SystemPrintService final : public PrintService {
public:
    static constexpr const char* kPrinterNameKey = "printer_name";

    // preferences must outlive the service.
    explicit SystemPrintService(PreferencesStore& preferences);

    PrintResult printPdf(const QByteArray& pdf, const QString& jobName) override;

    // The printer remembered for this till, or none.
    std::optional<QString> rememberedPrinter() const;
    // Remembers the till's printer; an empty name forgets it, so the system default is used again.
    void rememberPrinter(const QString& printerName);
    // Where the next job goes: the remembered printer (whether or not it is available now), else the
    // system default; empty when there is neither.
    QString printerName() const;

private:
    PreferencesStore& m_preferences;
};

// Test double: records every job it is asked to print, in order, and fails when told to.
class RecordingPrintService final : public PrintService {
public:
    struct Job {
        QString jobName;
        QByteArray pdf;
    };

    RecordingPrintService() = default;

    // Every request is recorded, also those that are made to fail.
    PrintResult printPdf(const QByteArray& pdf, const QString& jobName) override;

    // From now on every request fails with reason; none lets them succeed again.
    void failWith(std::optional<QString> reason) { m_failure = std::move(reason); }

    const QList<Job>& jobs() const { return m_jobs; }
    qsizetype jobCount() const { return m_jobs.size(); }
    void clear() { m_jobs.clear(); }

private:
    QList<Job> m_jobs;
    std::optional<QString> m_failure;
};

} // namespace platform
