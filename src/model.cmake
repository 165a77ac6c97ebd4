# Record models, barcode rules, the cart and the idempotency keys of actions: plain logic of the client,
# free of widgets.
add_library(fennaquist_model STATIC
    ${CMAKE_CURRENT_LIST_DIR}/common/types.h ${CMAKE_CURRENT_LIST_DIR}/common/types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/barcode.h ${CMAKE_CURRENT_LIST_DIR}/common/barcode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/action_key.h ${CMAKE_CURRENT_LIST_DIR}/common/action_key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/money.h ${CMAKE_CURRENT_LIST_DIR}/common/money.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/input_limits.h ${CMAKE_CURRENT_LIST_DIR}/common/input_limits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/till/cart.h ${CMAKE_CURRENT_LIST_DIR}/till/cart.cpp
)
target_include_directories(fennaquist_model PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(fennaquist_model
    PUBLIC pocketbase
    PRIVATE fennaquist_build_flags)
