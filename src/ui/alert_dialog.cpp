#include "alert_dialog.h"

#include "button.h"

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

void AlertDialog::setContent(QWidget* content) {
    delete m_content;
    m_content = content;
    if (m_content)
        m_layout->insertWidget(1, m_content);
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
