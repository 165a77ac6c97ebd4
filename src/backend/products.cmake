# Products and stock: the back office's product, deposit-link and stock routes.
target_sources(fennaquist_backend_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/routes/product_body.h ${CMAKE_CURRENT_LIST_DIR}/routes/product_body.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/product_routes.cpp)
