#include "common/action_key.h"

#include <QUuid>

QString ActionKey::forInput(const QVariant& input) {
    if (m_key.isEmpty() || input != m_input) {
        m_input = input;
        m_key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return m_key;
}

void ActionKey::finish() {
    m_key.clear();
    m_input = QVariant();
}
