#include "date_picker_dialog.h"

#include "button.h"
#include "dialogs.h"

#include <QCalendarWidget>

namespace ui {

DatePickerDialog::DatePickerDialog(QDate first, QDate last, QDate initial, QWidget* parent)
    : AlertDialog(QStringLiteral("Datum wählen"), parent)
    , m_calendar(new QCalendarWidget) {
    m_calendar->setLocale(QLocale(QLocale::German, QLocale::Germany));
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setDateRange(first, last);
    m_calendar->setSelectedDate(initial);
    m_calendar->setMinimumWidth(kWidth - 48);
    setContent(m_calendar);
    m_cancel = addActionButton(QStringLiteral("Abbrechen"));
    m_ok = addActionButton(QStringLiteral("OK"), ButtonVariant::Filled);
    connect(m_cancel, &QPushButton::clicked, this, [this] { dismissDialog(this); });
    connect(m_ok, &QPushButton::clicked, this, &DatePickerDialog::choose);
    connect(m_calendar, &QCalendarWidget::activated, this, &DatePickerDialog::choose);
    setFocusProxy(m_calendar);
}

void DatePickerDialog::choose() {
    closeDialog(this, m_calendar->selectedDate());
}

} // namespace ui
