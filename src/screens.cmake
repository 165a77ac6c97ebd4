# fq_screens: the screens of the till, payments, service desk, products and reminders, on fq_domain
# and fq_ui. One block per subsystem; in each block the services and rules go to fq_domain (no
# widgets), the widgets to fq_screens, and what the operating system provides to fq_platform.
fq_add_layer(fq_screens
    SOURCES
    # the logout question, asked by the till and by the shell's side navigation
    ${CMAKE_CURRENT_LIST_DIR}/app/logout_confirm_dialog.h ${CMAKE_CURRENT_LIST_DIR}/app/logout_confirm_dialog.cpp
    LINKS fq_domain fq_ui fq_platform Qt6::Widgets)

# Backend helper operations: product and card lookups, payment requests.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/common/api.h ${CMAKE_CURRENT_LIST_DIR}/common/api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/failure_text.h ${CMAKE_CURRENT_LIST_DIR}/common/failure_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/shop_settings.h ${CMAKE_CURRENT_LIST_DIR}/common/shop_settings.cpp
)

# Payments and fiscal recording.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/payments/tss_service.h ${CMAKE_CURRENT_LIST_DIR}/payments/tss_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payments/payment_service.h ${CMAKE_CURRENT_LIST_DIR}/payments/payment_service.cpp
)

# Products: the lookup field (the till's input too) and its result list.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/products/scan_order_queue.h ${CMAKE_CURRENT_LIST_DIR}/products/scan_order_queue.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/products/product_result_list.h ${CMAKE_CURRENT_LIST_DIR}/products/product_result_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products/product_lookup_field.h ${CMAKE_CURRENT_LIST_DIR}/products/product_lookup_field.cpp
)

# Payment by payment card: confirmation, result and the group's due reminders.
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/payments/payment_dialog.h ${CMAKE_CURRENT_LIST_DIR}/payments/payment_dialog.cpp
)

# Till: the till screen with its cart list, input row and total, and the weight and price dialog.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/till/sale.h ${CMAKE_CURRENT_LIST_DIR}/till/sale.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/till/cart_list_model.h ${CMAKE_CURRENT_LIST_DIR}/till/cart_list_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/cart_item_delegate.h ${CMAKE_CURRENT_LIST_DIR}/till/cart_item_delegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/cart_view.h ${CMAKE_CURRENT_LIST_DIR}/till/cart_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/weight_input_dialog.h ${CMAKE_CURRENT_LIST_DIR}/till/weight_input_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/amount_editor.h ${CMAKE_CURRENT_LIST_DIR}/till/amount_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/till_display.h ${CMAKE_CURRENT_LIST_DIR}/till/till_display.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/point_of_sale.h ${CMAKE_CURRENT_LIST_DIR}/till/point_of_sale.cpp
)

# Card-terminal pairing with the home shell's start-up check, the print service, and the one way an
# invoice is downloaded and printed (after a terminal payment, from the desk's history).
target_sources(fq_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/platform/print_service.h ${CMAKE_CURRENT_LIST_DIR}/platform/print_service.cpp
)
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/common/invoice_printing.h ${CMAKE_CURRENT_LIST_DIR}/common/invoice_printing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payments/sumup_reader_service.h ${CMAKE_CURRENT_LIST_DIR}/payments/sumup_reader_service.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/payments/sumup_pairing_dialog.h ${CMAKE_CURRENT_LIST_DIR}/payments/sumup_pairing_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payments/terminal_check.h ${CMAKE_CURRENT_LIST_DIR}/payments/terminal_check.cpp
)
# Private: the print service's header needs neither, so nothing above it sees widgets through it.
target_link_libraries(fq_platform PRIVATE Qt6::PrintSupport Qt6::Pdf)

# Payment at the card terminal, and parked carts with their two dialogs.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/till/parked_cart_service.h ${CMAKE_CURRENT_LIST_DIR}/till/parked_cart_service.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/payments/sumup_payment_dialog.h ${CMAKE_CURRENT_LIST_DIR}/payments/sumup_payment_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/save_cart_dialog.h ${CMAKE_CURRENT_LIST_DIR}/till/save_cart_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/load_cart_dialog.h ${CMAKE_CURRENT_LIST_DIR}/till/load_cart_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/parked_carts.h ${CMAKE_CURRENT_LIST_DIR}/till/parked_carts.cpp
)

# Products and stock: the back office's product screen with the overview and stock booking, the
# product editor with its deposit links, and the service behind them.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/products/product_rules.h ${CMAKE_CURRENT_LIST_DIR}/products/product_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products/product_service.h ${CMAKE_CURRENT_LIST_DIR}/products/product_service.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/products/stock_adjustment_dialog.h ${CMAKE_CURRENT_LIST_DIR}/products/stock_adjustment_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products/stock_movement_list.h ${CMAKE_CURRENT_LIST_DIR}/products/stock_movement_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products/product_overview_view.h ${CMAKE_CURRENT_LIST_DIR}/products/product_overview_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products/vat_selector.h ${CMAKE_CURRENT_LIST_DIR}/products/vat_selector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products/deposit_edit_form.h ${CMAKE_CURRENT_LIST_DIR}/products/deposit_edit_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products/product_edit_screen.h ${CMAKE_CURRENT_LIST_DIR}/products/product_edit_screen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products/product_screen.h ${CMAKE_CURRENT_LIST_DIR}/products/product_screen.cpp
)

# Service desk: group lookup and overview, top-up and card issuing, invoice addresses, and the
# desktop's opener for downloaded invoices.
target_sources(fq_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/platform/url_opener.h ${CMAKE_CURRENT_LIST_DIR}/platform/url_opener.cpp
)
target_link_libraries(fq_platform PRIVATE Qt6::Gui)
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/service/group_overview.h ${CMAKE_CURRENT_LIST_DIR}/service/group_overview.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/group_service.h ${CMAKE_CURRENT_LIST_DIR}/service/group_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payments/topup_service.h ${CMAKE_CURRENT_LIST_DIR}/payments/topup_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payments/topup_flow.h ${CMAKE_CURRENT_LIST_DIR}/payments/topup_flow.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/service/group_lookup_field.h ${CMAKE_CURRENT_LIST_DIR}/service/group_lookup_field.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/group_history_model.h ${CMAKE_CURRENT_LIST_DIR}/service/group_history_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/email_input_dialog.h ${CMAKE_CURRENT_LIST_DIR}/service/email_input_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/group_emails_editor.h ${CMAKE_CURRENT_LIST_DIR}/service/group_emails_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/group_overview_view.h ${CMAKE_CURRENT_LIST_DIR}/service/group_overview_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payments/add_card_dialog.h ${CMAKE_CURRENT_LIST_DIR}/payments/add_card_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payments/add_balance_dialog.h ${CMAKE_CURRENT_LIST_DIR}/payments/add_balance_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/service_screen.h ${CMAKE_CURRENT_LIST_DIR}/service/service_screen.cpp
)

# Shared pieces of the services, the clock, and the wizards' and the reminder editor's shared widgets.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/common/service_support.h ${CMAKE_CURRENT_LIST_DIR}/common/service_support.cpp
)
target_sources(fq_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/platform/clock.h ${CMAKE_CURRENT_LIST_DIR}/platform/clock.cpp
)
target_sources(fq_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ui/stepper.h ${CMAKE_CURRENT_LIST_DIR}/ui/stepper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/wizard_frame.h ${CMAKE_CURRENT_LIST_DIR}/ui/wizard_frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/chip.h ${CMAKE_CURRENT_LIST_DIR}/ui/chip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/date_picker_dialog.h ${CMAKE_CURRENT_LIST_DIR}/ui/date_picker_dialog.cpp
)

# Group reminders: the service, their rules, the list and its inline editor.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/reminders/reminder_service.h ${CMAKE_CURRENT_LIST_DIR}/reminders/reminder_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reminders/reminder_rules.h ${CMAKE_CURRENT_LIST_DIR}/reminders/reminder_rules.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/reminders/edit_reminder_view.h ${CMAKE_CURRENT_LIST_DIR}/reminders/edit_reminder_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reminders/group_reminder_view.h ${CMAKE_CURRENT_LIST_DIR}/reminders/group_reminder_view.cpp
)

# Shopping groups: the service and the two wizards.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/service/email_candidates.h ${CMAKE_CURRENT_LIST_DIR}/service/email_candidates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/shopping_group_service.h ${CMAKE_CURRENT_LIST_DIR}/service/shopping_group_service.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/service/group_picker.h
    ${CMAKE_CURRENT_LIST_DIR}/service/shopping_group_parts.h ${CMAKE_CURRENT_LIST_DIR}/service/shopping_group_parts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/create_shopping_group_view.h ${CMAKE_CURRENT_LIST_DIR}/service/create_shopping_group_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/expand_shopping_group_view.h ${CMAKE_CURRENT_LIST_DIR}/service/expand_shopping_group_view.cpp
)

# Closing: the back office's daily closings with their details and Z-Bon, and the tax-audit export
# into a file the user picks; the service behind them. The turnover per hour is a Qt Charts bar chart
# (common/turnover_chart, the one the report's turnover per day is drawn with too). Both screens tell a
# failed call the same way (common/call_failure).
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/closing/closing_service.h ${CMAKE_CURRENT_LIST_DIR}/closing/closing_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/closing/export_file_writer.h ${CMAKE_CURRENT_LIST_DIR}/closing/export_file_writer.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/common/turnover_chart.h ${CMAKE_CURRENT_LIST_DIR}/common/turnover_chart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/call_failure.h ${CMAKE_CURRENT_LIST_DIR}/common/call_failure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/closing/closing_list_model.h ${CMAKE_CURRENT_LIST_DIR}/closing/closing_list_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/closing/closing_confirm_dialog.h ${CMAKE_CURRENT_LIST_DIR}/closing/closing_confirm_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/closing/closing_details_view.h ${CMAKE_CURRENT_LIST_DIR}/closing/closing_details_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/closing/closing_screen.h ${CMAKE_CURRENT_LIST_DIR}/closing/closing_screen.cpp
)
target_link_libraries(fq_screens PUBLIC Qt6::Charts)

# End of camp: the group statements (Abrechnung) and the sales report's CSV export.
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/statements/statement_service.h ${CMAKE_CURRENT_LIST_DIR}/statements/statement_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report/csv_table.h ${CMAKE_CURRENT_LIST_DIR}/report/csv_table.cpp
)
target_sources(fq_domain PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/report/report_service.h ${CMAKE_CURRENT_LIST_DIR}/report/report_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/statements/statement_files.h ${CMAKE_CURRENT_LIST_DIR}/statements/statement_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/statements/viewer_files.h ${CMAKE_CURRENT_LIST_DIR}/statements/viewer_files.cpp
)
target_sources(fq_screens PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/report/report_screen.h ${CMAKE_CURRENT_LIST_DIR}/report/report_screen.cpp
)
