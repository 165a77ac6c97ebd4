#pragma once

#include <QPointer>
#include <QWidget>

namespace ui {

class ModalHost;
class Navigator;
class ToastHost;

// The services of one window, found from any widget inside it (the way a widget finds its
// navigator): the screen, pages pushed over it, the modal host over both and the toasts on top.
// It also sets the text scale whenever the window crosses the width breakpoint.
class WindowServices final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowServices)

public:
    explicit WindowServices(QWidget* parent = nullptr);

    // The nearest WindowServices that holds context (context included), or null.
    static WindowServices* of(const QWidget* context);

    // Replaces the screen. The old screen is hidden at once and deleted later, so a screen may
    // replace itself from its own code.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    ModalHost* modalHost() const { return m_modalHost; }
    Navigator* navigator() const { return m_navigator; }
    ToastHost* toasts() const { return m_toasts; }

    // Closes every dialog and page without a result (their screen is gone).
    void closeAll();
    // Keeps the modal host above the pages and the toasts above everything.
    void raiseOverlays();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutLayers();
    void updateTextScale();

    QPointer<QWidget> m_content;
    Navigator* m_navigator;
    ModalHost* m_modalHost;
    ToastHost* m_toasts;
};

} // namespace ui
