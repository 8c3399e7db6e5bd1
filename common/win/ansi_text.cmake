# Wide and ANSI text conversions in the thread's code page (ansi_text.h).
add_library(qorvin_ansi_text STATIC ${CMAKE_CURRENT_LIST_DIR}/ansi_text.cpp)
target_link_libraries(qorvin_ansi_text PUBLIC qorvin_base)
