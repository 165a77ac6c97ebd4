# Shopping groups: forming one from several groups and taking further groups in.
target_sources(fennaquist_backend_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/routes/email_list.h ${CMAKE_CURRENT_LIST_DIR}/routes/email_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/shopping_group_routes.cpp)
