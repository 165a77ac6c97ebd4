/*
 * Describes every table the export writes: its file name, its table name, its German description
 * and its typed columns, each table starting with the three closing key columns. build() runs
 * once, on the first call of exportTables, and the result is kept for the rest of the program.
 * exportTable finds one entry by file name. The writer depends on this list twice: each CSV row
 * gives its values in exactly this column order, and index.xml is generated from the same list, so
 * a change here changes both the data and its description.
 */
#include "export_tables.h"

#include <stdexcept>

namespace backend::dsfinvk {

namespace {

// An AlphaNumeric column of at most maxLength characters. Accuracy stays 0, and writeColumn leaves
// it out of index.xml.
Column text(const char* name, int maxLength) {
    return Column{QString::fromLatin1(name), Column::Type::AlphaNumeric, 0, maxLength};
}
// A Numeric column with accuracy digits after the decimal symbol and no length. The value 5
// matches Amount's precision of 1/1000 cent, 2 means whole cents and 0 an integer.
Column number(const char* name, int accuracy) {
    return Column{QString::fromLatin1(name), Column::Type::Numeric, accuracy, 0};
}
// Every table starts with the closing it belongs to.
std::vector<Column> keyed(std::vector<Column> rest) {
    // These three come first in every table. writeClosing prepends the closing's values in this
    // order, and indexXml treats the first three columns of each table as the primary key of
    // Stamm_Abschluss or as the foreign key to it. Moving them, or inserting a column before them,
    // breaks both.
    std::vector<Column> columns{text("Z_KASSE_ID", 50), text("Z_ERSTELLUNG", 30), number("Z_NR", 0)};
    columns.insert(columns.end(), rest.begin(), rest.end());
    return columns;
}

// File and table names are ASCII and are read as Latin-1. Descriptions carry umlauts, as in
// "Umsatzsteuersätze", so they are read as UTF-8.
Table table(const char* file, const char* name, const char* description, std::vector<Column> rest) {
    return Table{QString::fromLatin1(file), QString::fromLatin1(name), QString::fromUtf8(description),
                 keyed(std::move(rest))};
}

// A flag of the standard ("0" or "1") is text of one character.
Column flag(const char* name) {
    return text(name, 1);
}

// This order is the order of the CSV files in the export and of the Table entries in index.xml.
// Any row the writer emits must list its values in the column order given here, after the three
// key columns. CsvTable::row fills missing trailing values with empty fields and drops extra ones.
std::vector<Table> build() {
    std::vector<Table> all;
    // Master data module (Stammdatenmodul).
    all.push_back(table("cashpointclosing.csv", "Stamm_Abschluss", "Stammdaten des Kassenabschlusses",
                        {text("Z_BUCHUNGSTAG", 25), text("TAXONOMIE_VERSION", 10), text("Z_START_ID", 40),
                         text("Z_ENDE_ID", 40), text("NAME", 60), text("STRASSE", 60), text("PLZ", 10),
                         text("ORT", 62), text("LAND", 3), text("STNR", 20), text("USTID", 15),
                         number("Z_SE_ZAHLUNGEN", 2), number("Z_SE_BARZAHLUNGEN", 2)}));
    // This table has no tax number column, so Closing::location's taxNumber is never written.
    all.push_back(table("location.csv", "Stamm_Orte", "Standort der Kasse",
                        {text("LOC_NAME", 60), text("LOC_STRASSE", 60), text("LOC_PLZ", 10),
                         text("LOC_ORT", 62), text("LOC_LAND", 3), text("LOC_USTID", 15)}));
    all.push_back(table("cashregister.csv", "Stamm_Kassen", "Stammdaten der Kasse",
                        {text("KASSE_BRAND", 50), text("KASSE_MODELL", 50), text("KASSE_SERIENNR", 70),
                         text("KASSE_SW_BRAND", 50), text("KASSE_SW_VERSION", 50),
                         text("KASSE_BASISWAEH_CODE", 3), flag("KEINE_UST_ZUORDNUNG")}));
    all.push_back(table("slaves.csv", "Stamm_Terminals", "Terminals der Kasse",
                        {text("TERMINAL_ID", 50), text("TERMINAL_BRAND", 50), text("TERMINAL_MODELL", 50),
                         text("TERMINAL_SERIENNR", 70), text("TERMINAL_SW_BRAND", 50),
                         text("TERMINAL_SW_VERSION", 50)}));
    // writeClosing writes no rows to pa.csv, itemamounts.csv, subitems.csv or references.csv, so
    // these files hold only their header row.
    all.push_back(table("pa.csv", "Stamm_Agenturen", "Agenturen",
                        {number("AGENTUR_ID", 0), text("AGENTUR_NAME", 60), text("AGENTUR_STRASSE", 60),
                         text("AGENTUR_PLZ", 10), text("AGENTUR_ORT", 62), text("AGENTUR_LAND", 3),
                         text("AGENTUR_STNR", 20), text("AGENTUR_USTID", 15)}));
    // There are two certificate columns of 1000 characters each. The writer splits
    // Tse::certificate across them at kCertificatePart.
    all.push_back(table("tse.csv", "Stamm_TSE", "Technische Sicherheitseinrichtungen",
                        {number("TSE_ID", 0), text("TSE_SERIAL", 68), text("TSE_SIG_ALGO", 21),
                         text("TSE_ZEITFORMAT", 31), text("TSE_PD_ENCODING", 5), text("TSE_PUBLIC_KEY", 512),
                         text("TSE_ZERTIFIKAT_I", 1000), text("TSE_ZERTIFIKAT_II", 1000)}));
    // UST_SATZ has two decimals, so the writer prints the 19 % rate as "19,00".
    all.push_back(table("vat.csv", "Stamm_USt", "Umsatzsteuersätze",
                        {number("UST_SCHLUESSEL", 0), number("UST_SATZ", 2), text("UST_BESCHR", 55)}));
    // Closing module (Kassenabschlussmodul).
    all.push_back(
        table("businesscases.csv", "Z_GV_Typ", "Summen je Geschäftsvorfall und USt-Schlüssel",
              {text("GV_TYP", 30), text("GV_NAME", 40), number("AGENTUR_ID", 0), number("UST_SCHLUESSEL", 0),
               number("Z_UMS_BRUTTO", 5), number("Z_UMS_NETTO", 5), number("Z_UST", 5)}));
    all.push_back(table("payment.csv", "Z_Zahlart", "Summen je Zahlart",
                        {text("ZAHLART_TYP", 25), text("ZAHLART_NAME", 60), number("Z_ZAHLART_BETRAG", 2)}));
    all.push_back(table("cash_per_currency.csv", "Z_Waehrungen", "Bargeld je Währung",
                        {text("ZAHLART_WAEH", 3), number("ZAHLART_BETRAG_WAEH", 2)}));
    // Single records module (Einzelaufzeichnungsmodul).
    all.push_back(table("transactions.csv", "Bonkopf", "Belegköpfe",
                        {text("BON_ID", 40),        number("BON_NR", 0),     text("BON_TYP", 30),
                         text("BON_NAME", 60),      text("TERMINAL_ID", 50), flag("BON_STORNO"),
                         text("BON_START", 30),     text("BON_ENDE", 30),    text("BEDIENER_ID", 50),
                         text("BEDIENER_NAME", 50), number("UMS_BRUTTO", 2), text("KUNDE_NAME", 50),
                         text("KUNDE_ID", 50),      text("KUNDE_TYP", 50),   text("KUNDE_STRASSE", 60),
                         text("KUNDE_PLZ", 10),     text("KUNDE_ORT", 62),   text("KUNDE_LAND", 3),
                         text("KUNDE_USTID", 15),   text("BON_NOTIZ", 255)}));
    all.push_back(
        table("datapayment.csv", "Bonkopf_Zahlarten", "Zahlarten der Belege",
              {text("BON_ID", 40), text("ZAHLART_TYP", 25), text("ZAHLART_NAME", 60),
               text("ZAHLWAEH_CODE", 3), number("ZAHLWAEH_BETRAG", 2), number("BASISWAEH_BETRAG", 2)}));
    // MENGE and FAKTOR carry three decimals to match the thousandths that quantity() prints.
    // STK_BR carries Amount's full five decimals.
    all.push_back(table("lines.csv", "Bonpos", "Belegpositionen",
                        {text("BON_ID", 40), text("POS_ZEILE", 50), text("GUTSCHEIN_NR", 50),
                         text("ARTIKELTEXT", 255), text("POS_TERMINAL_ID", 50), text("GV_TYP", 30),
                         text("GV_NAME", 40), flag("INHAUS"), flag("P_STORNO"), number("AGENTUR_ID", 0),
                         text("ART_NR", 50), text("GTIN", 50), text("WARENGR_ID", 40), text("WARENGR", 50),
                         number("MENGE", 3), number("FAKTOR", 3), text("EINHEIT", 50), number("STK_BR", 5)}));
    all.push_back(
        table("itemamounts.csv", "Bonpos_Preisfindung", "Preisfindung der Positionen",
              {text("BON_ID", 40), text("POS_ZEILE", 50), text("TYP", 20), number("UST_SCHLUESSEL", 0),
               number("PF_BRUTTO", 5), number("PF_NETTO", 5), number("PF_UST", 5)}));
    all.push_back(
        table("subitems.csv", "Bonpos_Zusatzinfo", "Zusatzangaben zu Positionen",
              {text("BON_ID", 40), text("POS_ZEILE", 50), text("ZI_ART_NR", 50), text("ZI_GTIN", 50),
               text("ZI_NAME", 60), text("ZI_WARENGR_ID", 40), text("ZI_WARENGR", 50), number("ZI_MENGE", 3),
               number("ZI_FAKTOR", 3), text("ZI_EINHEIT", 50), number("ZI_UST_SCHLUESSEL", 0),
               number("ZI_BASISPREIS_BRUTTO", 5), number("ZI_BASISPREIS_NETTO", 5),
               number("ZI_BASISPREIS_UST", 5)}));
    // TSE_TA_START and TSE_TA_ENDE are text columns. The writer puts UTC times there, with
    // milliseconds and a trailing Z, unlike the local times in BON_START and BON_ENDE.
    all.push_back(
        table("transactions_tse.csv", "TSE_Transaktionen", "Transaktionen der TSE",
              {text("BON_ID", 40), number("TSE_ID", 0), number("TSE_TANR", 0), text("TSE_TA_START", 30),
               text("TSE_TA_ENDE", 30), text("TSE_TA_VORGANGSART", 30), number("TSE_TA_SIGZ", 0),
               text("TSE_TA_SIG", 512), text("TSE_TA_FEHLER", 200), text("TSE_VORGANGSDATEN", 1000)}));
    // Five decimals let net and VAT add up to gross exactly, because the writer computes VAT as
    // gross minus net.
    all.push_back(table("transactions_vat.csv", "Bonkopf_USt", "Belegsummen je USt-Schlüssel",
                        {text("BON_ID", 40), number("UST_SCHLUESSEL", 0), number("BON_BRUTTO", 5),
                         number("BON_NETTO", 5), number("BON_UST", 5)}));
    all.push_back(table("lines_vat.csv", "Bonpos_USt", "Positionsbeträge je USt-Schlüssel",
                        {text("BON_ID", 40), text("POS_ZEILE", 50), number("UST_SCHLUESSEL", 0),
                         number("POS_BRUTTO", 5), number("POS_NETTO", 5), number("POS_UST", 5)}));
    all.push_back(table("allocation_groups.csv", "Bonkopf_AbrKreis", "Abrechnungskreise der Belege",
                        {text("BON_ID", 40), text("ABRECHNUNGSKREIS", 50)}));
    all.push_back(table("references.csv", "Bon_Referenzen", "Verweise der Belege",
                        {text("BON_ID", 40), text("POS_ZEILE", 50), text("REF_TYP", 20), text("REF_NAME", 40),
                         text("REF_DATUM", 30), text("REF_Z_KASSE_ID", 50), number("REF_Z_NR", 0),
                         text("REF_BON_ID", 40)}));
    return all;
}

} // namespace

const std::vector<Table>& exportTables() {
    // The table list is built on the first call and never changed afterwards. CsvTable keeps
    // references into this vector, and they stay valid for the program's whole run. Initialising a
    // function-local static is thread-safe since C++11.
    static const std::vector<Table> tables = build();
    return tables;
}

const Table& exportTable(const QString& file) {
    // This is a linear search by file name, such as "lines.csv". An unknown name throws
    // std::logic_error instead of returning an empty table.
    for (const Table& t : exportTables())
        if (t.file == file)
            return t;
    throw std::logic_error("unknown export table");
}

} // namespace backend::dsfinvk
