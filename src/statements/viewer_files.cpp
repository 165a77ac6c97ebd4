#include "viewer_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

ViewerFiles::ViewerFiles() = default;

ViewerFiles::~ViewerFiles() = default; // QTemporaryDir removes the folder and its files

QString ViewerFiles::write(const QString& fileName, const QByteArray& bytes) {
    if (fileName.isEmpty() || QFileInfo(fileName).fileName() != fileName)
        return {};
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("fennaquist-XXXXXX")));
        if (!m_dir->isValid()) {
            m_dir.reset();
            return {};
        }
    }
    QSaveFile file(m_dir->filePath(fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return {};
    return file.fileName();
}

QString ViewerFiles::folder() const {
    return m_dir ? m_dir->path() : QString();
}
