# fq_test_http: a scripted HTTP/1.1 server on QTcpServer for wire-exact client tests.
add_library(fq_test_http STATIC
    ${CMAKE_CURRENT_LIST_DIR}/scripted_http_server.h
    ${CMAKE_CURRENT_LIST_DIR}/scripted_http_server.cpp)
target_include_directories(fq_test_http PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(fq_test_http
    PUBLIC Qt6::Network Qt6::Test
    PRIVATE fennaquist_build_flags)

# fq_test_raw: a plain TCP client for input no HTTP client sends, from any loopback address.
add_library(fq_test_raw STATIC
    ${CMAKE_CURRENT_LIST_DIR}/raw_connection.h
    ${CMAKE_CURRENT_LIST_DIR}/raw_connection.cpp)
target_include_directories(fq_test_raw PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(fq_test_raw PUBLIC Qt6::Network PRIVATE fennaquist_build_flags)
