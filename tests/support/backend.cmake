# fq_test_backend: starts a real fennaquist-backend on a free loopback port in a temporary folder.
add_library(fq_test_backend STATIC
    ${CMAKE_CURRENT_LIST_DIR}/test_backend.h
    ${CMAKE_CURRENT_LIST_DIR}/test_backend.cpp)
target_include_directories(fq_test_backend PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(fq_test_backend PUBLIC Qt6::Core Qt6::Test PRIVATE fennaquist_build_flags)
