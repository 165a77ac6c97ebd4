#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

class QLabel;

namespace ui {
class Button;
}

// Asked once per server address, before anything is sent to it: the server shows a certificate that
// no authority vouches for, so the user compares its fingerprint with the one the server printed
// ("fennaquist-backend cert-fingerprint") and decides whether this till trusts it.
class ServerTrustDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerTrustDialog)

public:
    static constexpr const char* kTitle = "Unbekanntes Serverzertifikat";

    ServerTrustDialog(const QString& origin, const QString& fingerprint, QWidget* parent = nullptr);

    ui::Button* trustButton() const { return m_trust; }
    ui::Button* cancelButton() const { return m_cancel; }
    QLabel* fingerprintLabel() const { return m_fingerprint; }

    // Shows the dialog and completes with the user's decision (false when it is closed).
    static QCoro::Task<bool> ask(QString origin, QString fingerprint);

private:
    QLabel* m_fingerprint;
    ui::Button* m_trust;
    ui::Button* m_cancel;
};
