#include "migrations.h"

namespace backend {

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list{
        {1, QStringLiteral("collections of the shop"),
         [](Database&) {
         }},
    };
    return list;
}

} // namespace backend
