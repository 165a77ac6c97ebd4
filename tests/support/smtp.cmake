# fq_test_smtp: a local SMTP sink (python3-aiosmtpd) on a free loopback port that keeps every message.
add_library(fq_test_smtp STATIC
    ${CMAKE_CURRENT_LIST_DIR}/smtp_sink.h
    ${CMAKE_CURRENT_LIST_DIR}/smtp_sink.cpp)
target_include_directories(fq_test_smtp PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(fq_test_smtp PUBLIC Qt6::Core Qt6::Test PRIVATE fennaquist_build_flags)
