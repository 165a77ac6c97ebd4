#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

class QTemporaryDir;

// Files handed to the desktop's PDF viewer, such as a statement opened at the desk. The viewer reads
// a file after the request to open it has returned, so it cannot be removed right away; instead the
// files live in a folder of their own under the temporary folder, and that folder goes, with every
// file in it, when this object goes (the desk screen closing).
class ViewerFiles final {
public:
    ViewerFiles();
    ~ViewerFiles();
    Q_DISABLE_COPY_MOVE(ViewerFiles)

    // Writes the bytes under fileName (a bare name; an earlier file of that name is replaced) and
    // returns the file's path; empty when the folder or the file cannot be written.
    QString write(const QString& fileName, const QByteArray& bytes);
    // The folder; empty before the first write.
    QString folder() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};
