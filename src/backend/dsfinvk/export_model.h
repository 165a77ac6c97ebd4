#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <vector>

namespace backend::dsfinvk {

// What the export knows of the shop's closings, in the standard's terms. Amounts are in units of
// 1/1000 cent (five decimals of a euro), so that the net and VAT of every line are exact to the
// precision the tables carry and the lines add up to their receipt without rounding drift.
using Amount = qint64;
constexpr Amount kPerCent = 1000;

// VAT keys of the standard: 1 is the general rate (19 %), 2 the reduced rate (7 %), 5 marks a case
// that is not taxable (multi-purpose vouchers), 6 goods sold free of VAT (0 %: postage stamps).
constexpr int kVatKeyGeneral = 1;
constexpr int kVatKeyReduced = 2;
constexpr int kVatKeyNotTaxable = 5;
constexpr int kVatKeyTaxFree = 6;

// The VAT master data of the till (Stamm_USt): every key the export may write, with its rate.
struct VatRate {
    int key;
    int percent;
    const char* description; // UST_BESCHR, German
};
inline constexpr VatRate kVatRates[] = {
    {kVatKeyGeneral, 19, "Allgemeiner Steuersatz (§ 12 Abs. 1 UStG)"},
    {kVatKeyReduced, 7, "Ermäßigter Steuersatz (§ 12 Abs. 2 UStG)"},
    {kVatKeyNotTaxable, 0, "Nicht steuerbar"},
    {kVatKeyTaxFree, 0, "Umsatzsteuerfrei"},
};

struct Company {
    QString name;
    QString street;
    QString postalCode;
    QString city;
    QString country; // ISO 3166 alpha-3, "DEU"
    QString taxNumber;
    QString vatId;
};

// A device that books into the till (Stamm_Terminals).
struct Terminal {
    QString id; // TERMINAL_ID, as receipts and lines name it
    QString brand;
    QString model;
    QString serial;
    QString softwareBrand;
    QString softwareVersion;
};

// The fiscal device (Stamm_TSE) as transactions_tse.csv refers to it by TSE_ID.
struct Tse {
    qint64 id = 1;
    QString serial;             // hex SHA-256 of the public key
    QString signatureAlgorithm; // "ecdsa-plain-SHA256"
    QString timeFormat;         // how the device logs its times
    QString processDataEncoding = QStringLiteral("UTF-8");
    QString publicKey;   // base64 of the DER SubjectPublicKeyInfo
    QString certificate; // base64; empty for a device without one
};

struct Line {
    int position = 0;
    QString businessCase;     // GV_TYP: "Umsatz", "Pfand", "PfandRueckzahlung", "Mehrzweckgutschein…"
    QString businessCaseName; // GV_NAME, may be empty
    QString text;
    QString articleNumber;
    QString gtin;
    QString groupId;
    QString groupName;
    qint64 quantityThousandths = 1000;
    QString unit;
    Amount unitPrice = 0; // gross per unit
    int vatKey = kVatKeyGeneral;
    int vatPercent = 19;
    Amount gross = 0;
    Amount net = 0; // set by fillNets()
    QString voucherNumber;
};

struct Payment {
    QString type; // ZAHLART_TYP
    QString name; // ZAHLART_NAME
    Amount amount = 0;
};

struct Signature {
    qint64 tseId = 1;
    qint64 transactionNumber = 0;
    QDateTime start; // UTC
    QDateTime end;   // UTC
    QString processType;
    qint64 signatureCounter = 0;
    QString signature;
    QString error;
    QString processData;
};

struct Receipt {
    QString id; // BON_ID
    qint64 number = 0;
    QString type = QStringLiteral("Beleg"); // BON_TYP
    QString name;
    QString terminalId;
    QDateTime start;
    QDateTime end;
    QString userId;
    QString userName;
    QString customerName;
    QString customerId;
    QString allocationGroup; // ABRECHNUNGSKREIS: the group whose balance the receipt moves
    std::vector<Line> lines;
    std::vector<Payment> payments;
    std::vector<Signature> signatures;
};

struct Closing {
    QString cashRegisterId; // Z_KASSE_ID
    qint64 number = 0;      // Z_NR
    QDateTime created;      // Z_ERSTELLUNG, local time
    QDate businessDay;      // Z_BUCHUNGSTAG
    Company company;
    Company location; // Stamm_Orte: where the till stands (name, address, VAT id; no tax number)
    QString registerBrand;
    QString registerModel;
    QString registerSerial;
    QString softwareBrand;
    QString softwareVersion;
    std::vector<Terminal> terminals;
    std::vector<Tse> tses;
    std::vector<Receipt> receipts;
};

} // namespace backend::dsfinvk
