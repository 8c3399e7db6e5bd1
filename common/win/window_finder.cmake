# Finding a window by title among top-level and message-only windows (window_finder.h).
add_library(qorvin_window_finder STATIC ${CMAKE_CURRENT_LIST_DIR}/window_finder.cpp)
target_link_libraries(qorvin_window_finder PUBLIC qorvin_base user32)
