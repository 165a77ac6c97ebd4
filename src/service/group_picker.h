#pragma once

#include "pocketbase/record_model.h"

#include <QWidget>
#include <functional>

// Makes the service desk's group lookup field for a wizard: allowShoppingGroupMembers says whether
// groups already in a shopping group can be found, onGroupSelected receives each picked group record.
// The service screen passes the real lookup field; the wizards never build one themselves.
using GroupFieldFactory = std::function<QWidget*(
    bool allowShoppingGroupMembers, std::function<void(pocketbase::RecordModel)> onGroupSelected)>;
