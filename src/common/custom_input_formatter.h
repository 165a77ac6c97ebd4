#pragma once

#include <QString>
#include <QValidator>
#include <memory>

class QLineEdit;

// The text of a field and its cursor (a collapsed selection; -1 for "at the end").
struct TextEditingValue {
    QString text;
    int cursor = -1;

    friend bool operator==(const TextEditingValue&, const TextEditingValue&) = default;
};

// An input filter: given the text before an edit and the proposed text, what the field shows.
class TextInputFormatter {
public:
    TextInputFormatter() = default;
    virtual ~TextInputFormatter() = default;
    Q_DISABLE_COPY_MOVE(TextInputFormatter)

    virtual TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                              const TextEditingValue& newValue) const = 0;
};

// Weights: digits with at most one "." or "," and at most three digits after it.
class DecimalTextInputFormatter final : public TextInputFormatter {
public:
    DecimalTextInputFormatter() = default;
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;
};

// Euro amounts: digits with at most one "." or "," and at most two digits after it.
class PriceTextInputFormatter final : public TextInputFormatter {
public:
    PriceTextInputFormatter() = default;
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;
};

// Dates typed as digits: at most eight, shown as dd.MM.yyyy while typing; the cursor goes to the end.
class DateInputFormatter final : public TextInputFormatter {
public:
    DateInputFormatter() = default;
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;
};

// Runs a formatter on every edit of a QLineEdit. An edit the formatter refuses (it answers with
// the text and cursor from before) is undone as a whole; any other answer replaces the edit.
class InputFormatterValidator final : public QValidator {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InputFormatterValidator)

public:
    InputFormatterValidator(std::unique_ptr<TextInputFormatter> formatter, QLineEdit* edit);

    State validate(QString& input, int& pos) const override;

private:
    std::unique_ptr<TextInputFormatter> m_formatter;
    QLineEdit* m_edit;
    QString m_lastText;
    int m_lastCursor = 0;
};

// Installs the formatter on the field (the field owns it).
void setInputFormatter(QLineEdit* edit, std::unique_ptr<TextInputFormatter> formatter);
