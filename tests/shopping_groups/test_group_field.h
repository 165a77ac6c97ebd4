#pragma once

// A stand-in for the service desk's group lookup field in the wizards' tests: Enter looks the typed
// customer number up on the backend (through `pb`) and hands the group on, as the real field does for
// customer numbers, which it never restricts.

#include "common/api.h"
#include "pocketbase/record_service.h"
#include "service/group_picker.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPointer>

namespace fqtest {

class TestGroupField final : public QLineEdit {
public:
    TestGroupField(bool allowShoppingGroupMembers,
                   std::function<void(pocketbase::RecordModel)> onGroupSelected)
        : m_allowShoppingGroupMembers(allowShoppingGroupMembers)
        , m_onGroupSelected(std::move(onGroupSelected)) {
        setObjectName(QStringLiteral("groupLookupField"));
        connect(this, &QLineEdit::returnPressed, this, [this] { lookup(text().trimmed()); });
    }

    bool allowsShoppingGroupMembers() const { return m_allowShoppingGroupMembers; }

private:
    QCoro::Task<void> lookup(QString number) {
        QPointer<TestGroupField> self(this);
        try {
            const QString filter = QStringLiteral("customer_number = '%1'").arg(number);
            const pocketbase::RecordModel group =
                co_await api::backend().collection(QStringLiteral("groups")).getFirstListItem(filter);
            if (!self)
                co_return;
            clear();
            m_onGroupSelected(group);
        } catch (const std::exception&) {
        }
    }

    bool m_allowShoppingGroupMembers;
    std::function<void(pocketbase::RecordModel)> m_onGroupSelected;
};

inline GroupFieldFactory testGroupField() {
    return [](bool allow, std::function<void(pocketbase::RecordModel)> onGroupSelected) -> QWidget* {
        return new TestGroupField(allow, std::move(onGroupSelected));
    };
}

} // namespace fqtest
