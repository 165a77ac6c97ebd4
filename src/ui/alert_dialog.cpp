#include "alert_dialog.h"

#include "button.h"
#include "icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

AlertDialog::AlertDialog(const QString& title, QWidget* parent)
    : QFrame(parent)
    , m_layout(new QVBoxLayout(this))
    , m_title(new QLabel(title, this))
    , m_actions(new QHBoxLayout) {
    Theme::setSurface(this, Surface::Dialog);
    m_layout->setContentsMargins(24, 24, 24, 20);
    m_layout->setSpacing(16);
    Theme::setTextStyle(m_title, TextStyle::Headline);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_layout->addWidget(m_title);
    m_actions->setSpacing(8);
    m_actions->addStretch(1);
    m_layout->addSpacing(8);
    m_layout->addLayout(m_actions);
}

QString AlertDialog::title() const {
    return m_title->text();
}

void AlertDialog::setTitle(const QString& title) {
    m_title->setText(title);
}

void AlertDialog::setContent(QWidget* content) {
    delete m_content;
    m_content = content;
    if (m_content)
        m_layout->insertWidget(1, m_content);
}

int AlertDialog::addPage(QWidget* page) {
    Q_ASSERT(page);
    if (m_pages.isEmpty()) {
        auto* pages = new QWidget;
        auto* layout = new QVBoxLayout(pages);
        layout->setContentsMargins(0, 0, 0, 0);
        setContent(pages);
    }
    static_cast<QVBoxLayout*>(m_content->layout())->addWidget(page);
    m_pages.append(page);
    page->setVisible(m_pages.size() - 1 == m_currentPage);
    return static_cast<int>(m_pages.size() - 1);
}

void AlertDialog::showPage(int index) {
    Q_ASSERT(index >= 0 && index < m_pages.size());
    m_currentPage = index;
    for (qsizetype i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == index);
}

QWidget* AlertDialog::iconLine(char16_t icon, int iconSize, const QColor& color, QLabel* text) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new IconLabel(icon, iconSize, color, line), 0, Qt::AlignTop);
    text->setParent(line);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text, 1);
    return line;
}

Button* AlertDialog::addActionButton(const QString& text, ButtonVariant variant) {
    auto* button = new Button(text, variant, this);
    m_actions->addWidget(button);
    m_buttons.append(button);
    return button;
}

QSize AlertDialog::sizeHint() const {
    const QSize hint = QFrame::sizeHint();
    return {qBound(kMinWidth, hint.width(), kMaxWidth), hint.height()};
}

} // namespace ui
