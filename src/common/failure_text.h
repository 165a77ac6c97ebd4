#pragma once

#include <QString>
#include <exception>
#include <optional>

// The one way a failed backend call becomes the text a screen shows. Every service words its
// failures through failureText() with its own wording; screens and dialogs never look inside an
// exception themselves.
struct FailureWording {
    // A backend client error shows its body's "message" (true) or always its whole text form,
    // "ClientException: {url: …}" (false).
    bool bodyMessageFirst = false;
    // With bodyMessageFirst: the text when the body has no message; none gives the text form.
    std::optional<QString> withoutMessage;
    // Any other failure (no answer decoded, a record that cannot be read): this text; none gives the
    // failure's own text.
    std::optional<QString> otherFailure;
};

QString failureText(const std::exception& error, const FailureWording& wording);

// The wording most services use: the whole text form of a client error, the own text of others.
QString failureText(const std::exception& error);

// The back office's wording: "Der Server ist nicht erreichbar." when no answer came (a time-out says
// so itself), else the answer's German message, else a fixed German text.
QString backOfficeFailureText(const std::exception& error);
