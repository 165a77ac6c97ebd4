#pragma once

#include <QByteArray>
#include <QString>

namespace backend {

// The token signing secret of a data folder: created at first start from the system's random source,
// readable and writable by the owner only (0600). Throws std::runtime_error when it cannot be read
// or created.
QByteArray loadOrCreateSecret(const QString& dataDir);

} // namespace backend
