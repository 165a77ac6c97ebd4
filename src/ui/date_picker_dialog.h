#pragma once

#include "alert_dialog.h"

#include <QDate>

class QCalendarWidget;

namespace ui {

// A calendar in German (weeks from Monday) for picking one date between first and last, opening on
// initial. Laid out for a narrow, tall place. Closes with the chosen QDate ("OK", Enter or a double
// click on a day), or with nothing ("Abbrechen").
class DatePickerDialog final : public AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DatePickerDialog)

public:
    static constexpr int kWidth = 400;

    DatePickerDialog(QDate first, QDate last, QDate initial, QWidget* parent = nullptr);

    QCalendarWidget* calendar() const { return m_calendar; }
    Button* okButton() const { return m_ok; }
    Button* cancelButton() const { return m_cancel; }

private:
    void choose();

    QCalendarWidget* m_calendar;
    Button* m_cancel;
    Button* m_ok;
};

} // namespace ui
