#include "platform/url_opener.h"

#include <QDesktopServices>
#include <QRegularExpression>

namespace platform {

namespace {

QtMessageHandler previousHandler = nullptr;

// The toolkit's desktop services write the address they were given into the log when they cannot
// open it; an invoice address carries its file token there. Every message written while an address
// is handed over goes out with the query values removed.
void withoutQueryValues(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const QRegularExpression value(QStringLiteral("([?&][^=&\\s'\"]+=)[^&\\s'\"]*"));
    QString redacted = message;
    redacted.replace(value, QStringLiteral("\\1…"));
    if (previousHandler)
        previousHandler(type, context, redacted);
    else
        qt_message_output(type, context, redacted);
}

} // namespace

bool DesktopUrlOpener::open(const QUrl& url) {
    previousHandler = qInstallMessageHandler(withoutQueryValues);
    const bool opened = QDesktopServices::openUrl(url);
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    return opened;
}

} // namespace platform
