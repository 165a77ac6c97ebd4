#include "common/failure_text.h"

#include "pocketbase/client_exception.h"

QString failureText(const std::exception& error, const FailureWording& wording) {
    if (const auto* client = dynamic_cast<const pocketbase::ClientException*>(&error)) {
        // A request given up after its time limit says so in German, whatever the service's wording.
        if (client->isTimeout())
            return pocketbase::ClientException::timeoutText();
        if (!wording.bodyMessageFirst)
            return client->toString();
        const QString message = client->message();
        if (!message.isEmpty())
            return message;
        return wording.withoutMessage.value_or(client->toString());
    }
    return wording.otherFailure.value_or(QString::fromUtf8(error.what()));
}

QString failureText(const std::exception& error) {
    return failureText(error, FailureWording{});
}

QString backOfficeFailureText(const std::exception& error) {
    const auto* client = dynamic_cast<const pocketbase::ClientException*>(&error);
    if (client && client->statusCode() == 0 && !client->isTimeout())
        return QStringLiteral("Der Server ist nicht erreichbar.");
    FailureWording wording;
    wording.bodyMessageFirst = true;
    wording.withoutMessage = QStringLiteral("Der Server hat die Anfrage abgelehnt.");
    wording.otherFailure = QStringLiteral("Die Antwort des Servers konnte nicht gelesen werden.");
    return failureText(error, wording);
}
