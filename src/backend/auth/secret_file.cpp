#include "secret_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace backend {

namespace {
constexpr char kFileName[] = "secret.key";
constexpr qsizetype kSecretBytes = 64;
} // namespace

QByteArray loadOrCreateSecret(const QString& dataDir) {
    const QByteArray path = QFile::encodeName(QDir(dataDir).filePath(QString::fromLatin1(kFileName)));
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        QByteArray secret(kSecretBytes, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()), kSecretBytes / 4);
        const QByteArray text = secret.toHex() + '\n';
        const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!written || !synced) {
            ::unlink(path.constData());
            throw std::runtime_error("cannot write the token secret");
        }
        return secret;
    }
    if (errno != EEXIST)
        throw std::runtime_error(std::string("cannot create the token secret: ") + std::strerror(errno));

    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        throw std::runtime_error("cannot read the token secret");
    // Anyone else able to read the secret could sign tokens: tighten the mode before using it.
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0600) != 0)
        throw std::runtime_error("the token secret is readable by others and its mode cannot be fixed");
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the token secret");
    const QByteArray secret = QByteArray::fromHex(file.readAll().trimmed());
    if (secret.size() < 32)
        throw std::runtime_error("the token secret is damaged");
    return secret;
}

} // namespace backend
