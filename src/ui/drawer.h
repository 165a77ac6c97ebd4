#pragma once

#include <QPointer>
#include <QWidget>

namespace ui {

// A navigation drawer that slides over its parent from the left edge, above a dimmed scrim.
// A click on the scrim or Escape closes it.
class Drawer final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Drawer)

public:
    static constexpr int kWidth = 304;

    explicit Drawer(QWidget* parent);

    // The drawer's content (it takes ownership); the previous content is deleted.
    void setContent(QWidget* content);
    // Gives the content back to the caller (unparented) without deleting it.
    QWidget* takeContent();
    QWidget* content() const { return m_content; }
    QWidget* panel() const { return m_panel; }

    void open();
    void close();
    bool isOpen() const { return m_open; }

Q_SIGNALS:
    void openChanged(bool open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutPanel();

    QWidget* m_panel;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_previousFocus;
    bool m_open = false;
};

} // namespace ui
