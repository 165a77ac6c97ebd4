# The shop's own routes: fiscal device, payments by card with their bookings and invoices, reminders.
target_sources(fennaquist_backend_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/bookings/money.h ${CMAKE_CURRENT_LIST_DIR}/bookings/money.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bookings/shop_time.h ${CMAKE_CURRENT_LIST_DIR}/bookings/shop_time.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bookings/cart_pricing.h ${CMAKE_CURRENT_LIST_DIR}/bookings/cart_pricing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bookings/group_account.h ${CMAKE_CURRENT_LIST_DIR}/bookings/group_account.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bookings/purchase_booking.h ${CMAKE_CURRENT_LIST_DIR}/bookings/purchase_booking.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bookings/daily_closing.h ${CMAKE_CURRENT_LIST_DIR}/bookings/daily_closing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bookings/closing_schedule.h ${CMAKE_CURRENT_LIST_DIR}/bookings/closing_schedule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devices/tss_device.h ${CMAKE_CURRENT_LIST_DIR}/devices/tss_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devices/tss_key.h ${CMAKE_CURRENT_LIST_DIR}/devices/tss_key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoices/shop_profile.h ${CMAKE_CURRENT_LIST_DIR}/invoices/shop_profile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_document.h ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_document.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_content.h ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_content.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoices/pdf_writer.h ${CMAKE_CURRENT_LIST_DIR}/invoices/pdf_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_layout.h ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_pdf.h ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_pdf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoices/closing_report.h ${CMAKE_CURRENT_LIST_DIR}/invoices/closing_report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_renderer.h ${CMAKE_CURRENT_LIST_DIR}/invoices/invoice_renderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reminders/group_reminders.h ${CMAKE_CURRENT_LIST_DIR}/reminders/group_reminders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/purchase_request.h ${CMAKE_CURRENT_LIST_DIR}/routes/purchase_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/tss_routes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/closing_routes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/payment_routes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/reminder_routes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/shop_routes.cpp
)
# Invoice PDFs are written by the server's own writer in the PDF standard fonts; an invoice with text
# those fonts cannot show, the statements and the daily closing are laid out with Qt's text engine
# (QPdfWriter + QTextDocument), so the server runs as a QGuiApplication on the "offscreen" platform.
target_link_libraries(fennaquist_backend_core PUBLIC Qt6::Gui OpenSSL::Crypto)
