/*
 * Filters QLineEdit edits through a TextInputFormatter. The validator remembers the field's text
 * and cursor from before each edit and hands them to its formatter together with the proposed
 * text. It then undoes the edit or replaces it with the formatter's answer. The number formatters
 * accept or refuse an edit whole; the date formatter rebuilds the text from its digits.
 */
#include "custom_input_formatter.h"

#include <QLineEdit>
#include <QRegularExpression>

namespace {

// An empty field is always allowed, so the user can clear it. Other text must match the pattern
// and hold at most one separator once commas count as points; otherwise the old value comes back,
// which the validator takes as a refusal.
TextEditingValue acceptNumber(const QRegularExpression& pattern, const TextEditingValue& oldValue,
                              const TextEditingValue& newValue) {
    if (newValue.text.isEmpty())
        return newValue;
    QString points = newValue.text;
    points.replace(QLatin1Char(','), QLatin1Char('.'));
    if (pattern.match(newValue.text).hasMatch() && points.count(QLatin1Char('.')) < 2)
        return newValue;
    return oldValue;
}

} // namespace

TextEditingValue DecimalTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                             const TextEditingValue& newValue) const {
    static const QRegularExpression pattern(QStringLiteral("^\\d*[.,]?\\d{0,3}$"));
    return acceptNumber(pattern, oldValue, newValue);
}

TextEditingValue PriceTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                           const TextEditingValue& newValue) const {
    static const QRegularExpression pattern(QStringLiteral("^\\d*[.,]?\\d{0,2}$"));
    return acceptNumber(pattern, oldValue, newValue);
}

TextEditingValue DateInputFormatter::formatEditUpdate(const TextEditingValue&,
                                                      const TextEditingValue& newValue) const {
    QString digits;
    for (const QChar c : newValue.text) {
        // ASCII digits only: other numerals would not parse as a date later.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    // Digits beyond the eighth are dropped.
    digits.truncate(8);
    QString result;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        result += digits[i];
        const bool last = i == digits.size() - 1;
        // A dot follows the second and fourth digit only when another digit comes after it: "1203"
        // becomes "12.03", "120" becomes "12.0", and "12" stays "12".
        if ((i == 1 || i == 3) && !last)
            result += QLatin1Char('.');
    }
    return {result, static_cast<int>(result.size())};
}

InputFormatterValidator::InputFormatterValidator(std::unique_ptr<TextInputFormatter> formatter,
                                                 QLineEdit* edit)
    : QValidator(edit)
    , m_formatter(std::move(formatter))
    , m_edit(edit)
    , m_lastText(edit->text())
    , m_lastCursor(edit->cursorPosition()) {
    // The value before each edit: whatever the field showed when the edit began.
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_lastText = text;
        m_lastCursor = m_edit->cursorPosition();
    });
    // Only cursor moves without a text change are recorded, so an edit's own cursor move does not
    // overwrite the position from before it.
    connect(edit, &QLineEdit::cursorPositionChanged, this, [this](int, int position) {
        if (m_edit->text() == m_lastText)
            m_lastCursor = position;
    });
}

QValidator::State InputFormatterValidator::validate(QString& input, int& pos) const {
    // Unchanged text, such as text the validator has just set itself, needs no formatting.
    if (input == m_lastText)
        return Acceptable;
    const TextEditingValue before{m_lastText, m_lastCursor};
    const TextEditingValue proposed{input, pos};
    const TextEditingValue result = m_formatter->formatEditUpdate(before, proposed);
    if (result == before)
        return Invalid; // the line edit undoes the edit
    input = result.text;
    // A cursor of -1 from the formatter means the end; any other position is clamped into the new
    // text.
    pos = result.cursor < 0 ? static_cast<int>(result.text.size())
                            : qBound(0, result.cursor, static_cast<int>(result.text.size()));
    return Acceptable;
}

void setInputFormatter(QLineEdit* edit, std::unique_ptr<TextInputFormatter> formatter) {
    // The line edit is the validator's parent, so the field owns and deletes it.
    edit->setValidator(new InputFormatterValidator(std::move(formatter), edit));
}
