#include "chip.h"

#include "button.h"
#include "icons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace ui {

Chip::Chip(const QString& text, QWidget* parent)
    : QFrame(parent)
    , m_star(new IconLabel(icons::star, kStarSize, QColor(colors::primary), this))
    , m_text(new QLabel(text, this)) {
    setObjectName(QStringLiteral("chip"));
    setStyleSheet(QStringLiteral("QFrame#chip { border: 1px solid %1; border-radius: 8px; background: %2; }")
                      .arg(QColor(colors::outlineVariant).name(), QColor(colors::surfaceContainer).name()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(6);
    m_text->setTextFormat(Qt::PlainText);
    m_star->hide();
    layout->addWidget(m_star);
    layout->addWidget(m_text);
}

QString Chip::text() const {
    return m_text->text();
}

void Chip::setStarred(bool starred) {
    m_star->setVisible(starred);
}

bool Chip::isStarred() const {
    return m_star->isVisibleTo(this);
}

void Chip::setDeletable(const QString& toolTip) {
    if (m_delete)
        return;
    m_delete = new IconButton(icons::cancel, toolTip, this);
    layout()->addWidget(m_delete);
    connect(m_delete, &QToolButton::clicked, this, &Chip::deleteRequested);
}

} // namespace ui
