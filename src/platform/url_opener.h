#pragma once

#include <QList>
#include <QUrl>

namespace platform {

// Hands a web address to the desktop's default handler (the browser shows a downloaded invoice).
class UrlOpener {
public:
    UrlOpener() = default;
    virtual ~UrlOpener() = default;
    Q_DISABLE_COPY_MOVE(UrlOpener)

    // False when the desktop could not open it.
    virtual bool open(const QUrl& url) = 0;
};

// QDesktopServices::openUrl.
class DesktopUrlOpener final : public UrlOpener {
public:
    DesktopUrlOpener() = default;
    bool open(const QUrl& url) override;
};

// Test double: records every address, in order.
class RecordingUrlOpener final : public UrlOpener {
public:
    RecordingUrlOpener() = default;
    bool open(const QUrl& url) override {
        m_opened.append(url);
        return true;
    }
    const QList<QUrl>& opened() const { return m_opened; }

private:
    QList<QUrl> m_opened;
};

} // namespace platform
