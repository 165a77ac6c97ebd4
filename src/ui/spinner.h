#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace ui {

// A small circular progress indicator that turns while it is visible.
class Spinner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Spinner)

public:
    explicit Spinner(int size, QWidget* parent = nullptr);

    void setColor(QColor color);
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_color;
    QVariantAnimation* m_animation;
    int m_angle = 0;
};

} // namespace ui
