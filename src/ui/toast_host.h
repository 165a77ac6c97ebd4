#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace ui {

class IconLabel;

enum class ToastKind {
    Plain, // the ordinary message bar: success notes and a few messages
    Error, // red bar with an error icon
};

// The transient message bar at the bottom of the window. A new message replaces the one on
// screen; each stays for kDuration. It never takes the focus or a click.
class ToastHost final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToastHost)

public:
    static constexpr int kDurationMs = 4000;
    static constexpr int kMaxWidth = 720;
    static constexpr int kMargin = 16;

    explicit ToastHost(QWidget* parent = nullptr);

    static ToastHost* of(const QWidget* context);

    void showToast(ToastKind kind, const QString& text);
    void hideToast();

    bool isShowing() const;
    QString text() const;
    ToastKind kind() const { return m_kind; }
    int remainingMs() const;
    // How long the shown message stays.
    int durationMs() const;

    // Places the bar at the bottom of area (the window's content rectangle), above the widget to keep
    // clear when that is shown there.
    void place(const QRect& area);
    // A widget toasts never cover (the till's total): while it is visible a toast sits above it.
    // Kept until the widget goes or another one is set.
    void keepClear(QWidget* widget);

Q_SIGNALS:
    void toastShown(const QString& text, ui::ToastKind kind);

private:
    QWidget* m_bar;
    IconLabel* m_icon;
    QLabel* m_text;
    QTimer* m_timer;
    ToastKind m_kind = ToastKind::Plain;
    QRect m_area;
    QPointer<QWidget> m_keepClear;
};

} // namespace ui
