# Text from the maker's servers: UTF-8 when valid, else GBK (server_text.h).
add_library(qorvin_server_text STATIC ${CMAKE_CURRENT_LIST_DIR}/server_text.cpp)
target_link_libraries(qorvin_server_text PUBLIC qorvin_base)
