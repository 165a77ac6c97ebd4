# Card terminal and its pairing, payment at the terminal, invoice downloads and parked carts.
target_sources(fennaquist_backend_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/devices/card_terminal.h ${CMAKE_CURRENT_LIST_DIR}/devices/card_terminal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devices/terminal_pairing.h ${CMAKE_CURRENT_LIST_DIR}/devices/terminal_pairing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/invoice_link.h
    ${CMAKE_CURRENT_LIST_DIR}/routes/invoice_routes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/sumup_routes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/parked_cart_routes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/ec_payment_routes.cpp)
