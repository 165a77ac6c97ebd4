#pragma once

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace fqtest {

// The width a line edit has for its hint text, worked out as the line edit paints it: the style's
// contents rectangle, less the text margins and the 2 px the line edit keeps on each side.
inline int hintRoom(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

// The line edit shows its whole hint: the text it draws is not cut off with an ellipsis.
inline bool hintShownWhole(const QLineEdit* edit) {
    const QString hint = edit->placeholderText();
    return QFontMetrics(edit->font()).elidedText(hint, Qt::ElideRight, hintRoom(edit)) == hint;
}

} // namespace fqtest
