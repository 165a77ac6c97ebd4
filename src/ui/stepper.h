#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QBoxLayout;
class QLabel;

namespace ui {

// The headers of a wizard's steps with the current step's body. Horizontal: the headers in a row and
// the body below them; vertical: the headers in a column with the body under the current one. A header
// is marked active when its step is the current one or an earlier one. Headers do not react to clicks:
// the wizard's own buttons move between the steps.
class Stepper final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Stepper)

public:
    // Windows wider than this many logical pixels get the horizontal layout.
    static constexpr int kVerticalUpTo = 899;
    static Qt::Orientation orientationForWidth(int windowWidth);

    explicit Stepper(const QStringList& titles, QWidget* parent = nullptr);

    // The widget shown with the current step; the stepper takes ownership and never rebuilds it.
    void setBody(QWidget* body);

    void setCurrentStep(int index);
    int currentStep() const { return m_current; }
    void setOrientation(Qt::Orientation orientation);
    Qt::Orientation orientation() const { return m_orientation; }

    int stepCount() const { return static_cast<int>(m_headers.size()); }
    QString stepTitle(int index) const;
    bool isStepActive(int index) const { return index <= m_current; }
    QWidget* header(int index) const { return m_headers.value(index); }

private:
    void relayout();
    void renderHeaders();

    QList<QWidget*> m_headers;
    QList<QLabel*> m_numbers;
    QList<QLabel*> m_titles;
    QWidget* m_body = nullptr;
    QBoxLayout* m_layout;
    int m_current = 0;
    Qt::Orientation m_orientation = Qt::Horizontal;
};

} // namespace ui
