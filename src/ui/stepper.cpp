#include "stepper.h"

#include "theme.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>

namespace ui {

namespace {

constexpr int kNumberSize = 24;

QString numberStyle(bool active) {
    return QStringLiteral("QLabel { border-radius: %1px; background: %2; color: %3; }")
        .arg(kNumberSize / 2)
        .arg(QColor(active ? colors::primary : colors::outlineVariant).name(),
             QColor(active ? colors::onPrimary : colors::onSurfaceVariant).name());
}

} // namespace

Qt::Orientation Stepper::orientationForWidth(int windowWidth) {
    return windowWidth > kVerticalUpTo ? Qt::Horizontal : Qt::Vertical;
}

Stepper::Stepper(const QStringList& titles, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::TopToBottom, this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* header = new QWidget(this);
        header->setObjectName(QStringLiteral("stepHeader"));
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(8);
        auto* number = new QLabel(QString::number(i + 1), header);
        number->setFixedSize(kNumberSize, kNumberSize);
        number->setAlignment(Qt::AlignCenter);
        auto* title = new QLabel(titles[i], header);
        title->setTextFormat(Qt::PlainText);
        row->addWidget(number);
        row->addWidget(title);
        row->addStretch(1);
        m_headers.append(header);
        m_numbers.append(number);
        m_titles.append(title);
    }
    relayout();
    renderHeaders();
}

QString Stepper::stepTitle(int index) const {
    return index >= 0 && index < m_titles.size() ? m_titles[index]->text() : QString();
}

void Stepper::setBody(QWidget* body) {
    delete m_body;
    m_body = body;
    if (m_body)
        m_body->setParent(this);
    relayout();
}

void Stepper::setCurrentStep(int index) {
    const int bounded = qBound(0, index, qMax(0, stepCount() - 1));
    if (bounded == m_current)
        return;
    m_current = bounded;
    renderHeaders();
    if (m_orientation == Qt::Vertical)
        relayout();
}

void Stepper::setOrientation(Qt::Orientation orientation) {
    if (orientation == m_orientation)
        return;
    m_orientation = orientation;
    relayout();
}

// Only the order of the items changes: the headers and the body keep their parent, so the widget that
// has the focus keeps it.
void Stepper::relayout() {
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* innerItem = inner->takeAt(0))
                delete innerItem;
        }
        delete item;
    }
    if (m_orientation == Qt::Horizontal) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        for (QWidget* header : std::as_const(m_headers))
            row->addWidget(header);
        row->addStretch(1);
        m_layout->addLayout(row);
        if (m_body) {
            m_layout->addSpacing(16);
            m_layout->addWidget(m_body);
        }
    } else {
        for (int i = 0; i < stepCount(); ++i) {
            m_layout->addWidget(m_headers[i]);
            if (i == m_current && m_body)
                m_layout->addWidget(m_body);
        }
    }
    m_layout->addStretch(1);
    if (m_body)
        m_body->show();
}

void Stepper::renderHeaders() {
    for (int i = 0; i < stepCount(); ++i) {
        const bool active = isStepActive(i);
        m_numbers[i]->setStyleSheet(numberStyle(active));
        m_headers[i]->setProperty("active", active);
        Theme::setTextStyle(m_titles[i], i == m_current ? TextStyle::TitleSmall : TextStyle::Body);
        m_titles[i]->setEnabled(active);
    }
}

} // namespace ui
